/*
 * Helpers for the Windows process tests: they locate helper executables beside the running test
 * binary, start one and keep only its process handle, and measure elapsed milliseconds.
 */
#include "proc_windows/proc_test_util_win.h"

#include <gtest/gtest.h>

#include "base/winpath.h"
#include "platform/clock.h"
#include "platform/win32.h"
#include "testing/process.h"

namespace qu::proctest {

std::string HelperPath(std::string_view name) {
  wchar_t buf[32768];
  // n is the number of characters copied, so the path is taken without its terminator.
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  return winpath::Join(winpath::Dir(win::Narrow(std::wstring_view(buf, n))), name);
}

Started Start(const std::string& program, const std::string& args) {
  std::wstring cmdline = win::Wide("\"" + program + "\" " + args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  Started s;
  if (!testing::StartProcess(win::Wide(program).c_str(), cmdline.data(), FALSE, 0, &si, &pi)) {
    ADD_FAILURE() << "cannot start " << program << ": " << GetLastError();
    return s;
  }
  // The thread handle is unused and closed at once; UniqueHandle owns the process handle.
  CloseHandle(pi.hThread);
  s.pid = pi.dwProcessId;
  s.process = win::UniqueHandle(pi.hProcess);
  return s;
}

int64_t MillisSince(int64_t start_ns) { return (SystemClock().Now() - start_ns) / kMillisecond; }

}  // namespace qu::proctest
