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
    // A console shows UTF-16 faithfully whatever its code page.  It may take
    // less than asked: the rest is written after.
    std::wstring w = win::Wide(bytes);
    writeAll(std::wstring_view(w), 1u << 15, [h](const wchar_t* p, size_t n) -> size_t {
      DWORD done = 0;
      if (!WriteConsoleW(h, p, static_cast<DWORD>(n), &done, nullptr)) return 0;
      return done;
    });
    return;
  }
  // A file or pipe receives the UTF-8 bytes, in one call when possible.
  writeAll(bytes, 1u << 30, [h](const char* p, size_t n) -> size_t {
    DWORD done = 0;
    if (!WriteFile(h, p, static_cast<DWORD>(n), &done, nullptr)) return 0;
    return done;
  });
}

}  // namespace qu
