/*
 * Reads the process environment through the UTF-16 calls, converting names and values to and from
 * UTF-8.
 */
#include "platform/env.h"

#include "platform/win32.h"

namespace qu::env {

std::optional<std::string> Get(std::string_view name) {
  std::wstring wname = win::Wide(name);
  std::wstring buf(256, L'\0');
  for (;;) {
    // Cleared so that an empty variable, which also returns 0, reads as "" rather than as unset.
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buf.size()) {
      buf.resize(n);
      return win::Narrow(buf);
    }
    // Too small: n is the size needed including the terminator, e.g. 301 for a 300-character
    // value, which the next call fits.
    buf.resize(n);
  }
}

std::vector<std::string> All() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  // The block is NUL-terminated entries ended by an empty one.
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) out.push_back(win::Narrow(p));
  FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace qu::env
