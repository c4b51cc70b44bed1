#include "testing/process.h"

namespace qu::testing {

BOOL StartProcess(const wchar_t* app, wchar_t* cmd, BOOL inherit, DWORD flags, STARTUPINFOW* si,
                  PROCESS_INFORMATION* pi) {
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(app, cmd, nullptr, nullptr, inherit, flags, nullptr, nullptr, si, pi)) {
      return TRUE;
    }
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == kAttempts) return FALSE;
    Sleep(100);
  }
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace qu::testing
