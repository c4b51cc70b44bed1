// The system's own message texts and the thread's last error.
#include "platform/syserror.h"

#include "platform/win32.h"

namespace qu::sys {
namespace {

std::string Lookup(uint32_t code, DWORD lang) {
  wchar_t buf[300];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, lang, buf, static_cast<DWORD>(std::size(buf)), nullptr);
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n')) --n;
  return win::Narrow(std::wstring_view(buf, n));
}

}  // namespace

std::string MessageText(uint32_t code) {
  std::string text = Lookup(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  // Language 0 lets the system pick its default language order when no US English text exists.
  if (text.empty()) text = Lookup(code, 0);
  if (text.empty()) text = "winapi error #" + std::to_string(code);
  return text;
}

Error Last() { return FromCode(GetLastError()); }

}  // namespace qu::sys
