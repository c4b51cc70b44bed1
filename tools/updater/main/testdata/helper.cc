// qu_helper MS [--load DLL] [--watch PATH --report FILE]: a program of the
// installation that outlives the application.  Loads DLL (keeping it mapped
// until it exits) when asked, creates FILE.ready once it is up, lives MS
// milliseconds, then writes to FILE "present" or "gone" for PATH as it is at
// its end: "present" shows that the installation was not swapped while it ran.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  DWORD ms = std::wcstoul(argv[1], nullptr, 10);
  const wchar_t *watch = nullptr, *report = nullptr;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::wstring_view opt = argv[i];
    if (opt == L"--load") {
      if (!LoadLibraryW(argv[i + 1])) return 3;
    } else if (opt == L"--watch") {
      watch = argv[i + 1];
    } else if (opt == L"--report") {
      report = argv[i + 1];
    } else {
      return 2;
    }
  }
  if (report) {
    std::wstring ready = std::wstring(report) + L".ready";
    CloseHandle(CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  }
  Sleep(ms);
  if (report && watch) {
    const char* seen = GetFileAttributesW(watch) == INVALID_FILE_ATTRIBUTES ? "gone" : "present";
    HANDLE f = CreateFileW(report, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    WriteFile(f, seen, static_cast<DWORD>(strlen(seen)), &put, nullptr);
    CloseHandle(f);
  }
  return 0;
}
