// qu_disentangle_probe TARGET LOGFILE: moves its own executable aside as the
// relay does before a swap, and writes the journal lines to LOGFILE.
#include <string>

#include "base/log.h"
#include "platform/win32.h"
#include "proc_windows/disentangle_self.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  qu::RecordingLog log;
  qu::disentangleSelf(qu::win::Narrow(argv[1]), log);
  std::string text;
  for (const std::string& line : log.lines) text += line + "\n";
  HANDLE out = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (out == INVALID_HANDLE_VALUE) return 1;
  DWORD put = 0;
  BOOL ok = WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  CloseHandle(out);
  return ok ? 0 : 1;
}
