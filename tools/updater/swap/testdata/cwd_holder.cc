// qu_cwd_holder DIR MS MARKER: works in DIR for MS milliseconds, then exits.
// While it runs, DIR cannot be renamed (on Windows, neither can the
// directories above it; Wine locks DIR alone).  Once
// it holds DIR it creates the file MARKER, so that a test knows when the
// lock is in place.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  if (!SetCurrentDirectoryW(argv[1])) return 1;
  HANDLE marker = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(marker);
  Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
  return 0;
}
