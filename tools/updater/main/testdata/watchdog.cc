// qu_watchdog HELPER MS GAP_MS TOTAL_MS: a watchdog outside the installation
// that starts HELPER (a qu_helper, which lives MS milliseconds) again GAP_MS
// after each one ends, for TOTAL_MS in all.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) return 2;
  const std::wstring helper = argv[1];
  const std::wstring ms = argv[2];
  const DWORD gap = std::wcstoul(argv[3], nullptr, 10);
  const ULONGLONG end = GetTickCount64() + std::wcstoul(argv[4], nullptr, 10);
  while (GetTickCount64() < end) {
    std::wstring cmd = L"\"" + helper + L"\" " + ms;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(helper.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi)) {
      return 3;
    }
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    if (gap) Sleep(gap);
  }
  return 0;
}
