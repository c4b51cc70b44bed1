#include <string>

#include "main/journal.h"
#include "platform/win32.h"

namespace qu {

void writeStderr(std::string_view bytes) {
  // Looked up at each call: the handle may be missing, closed or replaced.
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || bytes.empty()) return;
  DWORD mode;
  if (GetConsoleMode(h, &mode)) {
    // A console shows UTF-16 faithfully whatever its code page.
    std::wstring w = win::Wide(bytes);
    DWORD done = 0;
    (void)WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
    return;
  }
  // A file or pipe receives the UTF-8 bytes, in one call when possible.
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    if (!WriteFile(h, bytes.data(), chunk, &done, nullptr) || done == 0) return;
    bytes.remove_prefix(done);
  }
}

}  // namespace qu
