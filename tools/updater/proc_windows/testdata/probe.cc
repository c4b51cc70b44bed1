// Test helper: reports how it was started.  Writes, into the file named by
// the environment variable QU_PROBE_OUT (UTF-8, one item a line):
//   module=<its own file>
//   cwd=<current directory>
//   cmdline=<command line as received>
//   stdin=/stdout=/stderr=<usable|unusable>
//   env=<NAME=value>   (once per variable, in order)
// With QU_PROBE_LINGER_MS set, it stays alive that long after the report,
// so that a test can look at what it holds.  It also writes a line to its standard output and
// error, so that a test can tell where those lead. The file is written under a temporary name and
// renamed into place, so a reader never sees half of it.
#include <windows.h>

#include <string>

namespace {

std::string Utf8(const wchar_t* s, size_t n) {
  if (n == 0) return {};
  int len = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  return out;
}

// A standard handle the process can actually use: present and naming an
// object the system knows.
const char* Usable(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return "unusable";
  SetLastError(0);
  if (GetFileType(h) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return "unusable";
  return "usable";
}

}  // namespace

int wmain() {
  // Look at the standard handles before anything else opens a handle.
  std::string report = std::string("stdin=") + Usable(STD_INPUT_HANDLE) + "\n" +
                       "stdout=" + Usable(STD_OUTPUT_HANDLE) + "\n" +
                       "stderr=" + Usable(STD_ERROR_HANDLE) + "\n";

  static const char kHello[] = "probe-was-here\n";
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    DWORD put = 0;
    WriteFile(GetStdHandle(which), kHello, sizeof kHello - 1, &put, nullptr);
  }

  wchar_t module[32768];
  DWORD n = GetModuleFileNameW(nullptr, module, 32768);
  report += "module=" + Utf8(module, n) + "\n";

  wchar_t cwd[32768];
  n = GetCurrentDirectoryW(32768, cwd);
  report += "cwd=" + Utf8(cwd, n) + "\n";

  const wchar_t* cmdline = GetCommandLineW();
  report += "cmdline=" + Utf8(cmdline, wcslen(cmdline)) + "\n";

  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) {
    report += "env=" + Utf8(p, wcslen(p)) + "\n";
  }
  if (block) FreeEnvironmentStringsW(block);

  wchar_t out[32768];
  n = GetEnvironmentVariableW(L"QU_PROBE_OUT", out, 32768);
  if (n == 0 || n >= 32768) return 2;
  std::wstring final_path(out, n);
  std::wstring tmp = final_path + L".part";
  HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 3;
  DWORD put = 0;
  BOOL ok = WriteFile(f, report.data(), static_cast<DWORD>(report.size()), &put, nullptr);
  CloseHandle(f);
  if (!ok || !MoveFileExW(tmp.c_str(), final_path.c_str(), MOVEFILE_REPLACE_EXISTING)) return 4;
  wchar_t linger[32];
  n = GetEnvironmentVariableW(L"QU_PROBE_LINGER_MS", linger, 32);
  if (n > 0 && n < 32) Sleep(static_cast<DWORD>(wcstoul(linger, nullptr, 10)));
  return 0;
}
