// The application stand-in: starts the relay with its own process id, as an
// application about to exit would, and exits at once.
//
//   qu_standin RELAY [ARGS...]   runs: RELAY --pid <own id> ARGS...
//
// When QU_STANDIN_HANDLE_FILE names a file and QU_STANDIN_PARENT_PID a
// process, a handle to the relay is duplicated into that process and its
// value written to the file, so a test can wait for the relay and read its
// exit code even though the stand-in is long gone.
#include <cstdio>
#include <string>

#include "platform/win32.h"

namespace {

std::wstring quoteArg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

std::wstring getenv(const wchar_t* name) {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(name, buf, 1024);
  return (n == 0 || n >= 1024) ? std::wstring() : std::wstring(buf, n);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fwprintf(stderr, L"usage: qu_standin RELAY [ARGS...]\n");
    return 2;
  }
  std::wstring cmd = quoteArg(argv[1]) + L" --pid " + std::to_wstring(GetCurrentProcessId());
  for (int i = 2; i < argc; ++i) cmd += L" " + quoteArg(argv[i]);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[1], cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    fwprintf(stderr, L"qu_standin: cannot start the relay (%lu)\n", GetLastError());
    return 3;
  }
  std::wstring handleFile = getenv(L"QU_STANDIN_HANDLE_FILE");
  std::wstring parentPid = getenv(L"QU_STANDIN_PARENT_PID");
  if (!handleFile.empty() && !parentPid.empty()) {
    HANDLE parent = OpenProcess(PROCESS_DUP_HANDLE, FALSE, std::stoul(parentPid));
    HANDLE dup = nullptr;
    if (parent && DuplicateHandle(GetCurrentProcess(), pi.hProcess, parent, &dup,
                                  SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
      std::string value = std::to_string(reinterpret_cast<uintptr_t>(dup));
      HANDLE f = CreateFileW(handleFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      DWORD put = 0;
      if (f != INVALID_HANDLE_VALUE) {
        WriteFile(f, value.data(), static_cast<DWORD>(value.size()), &put, nullptr);
        CloseHandle(f);
      }
    }
    if (parent) CloseHandle(parent);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}
