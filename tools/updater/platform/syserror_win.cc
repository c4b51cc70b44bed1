#include "platform/syserror.h"

#include "base/format.h"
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
  if (text.empty()) text = Lookup(code, 0);
  if (text.empty()) text = "winapi error #" + std::to_string(code);
  return text;
}

Error FromCode(uint32_t code) { return Error::System(code, MessageText(code)); }

Error Last() { return FromCode(GetLastError()); }

Error PathError(std::string_view op, std::string_view path, const Error& cause) {
  return Errorf("%s %s: %w", op, path, cause);
}

Error PathError(std::string_view op, std::string_view path, uint32_t code) {
  return PathError(op, path, FromCode(code));
}

Error LinkError(std::string_view op, std::string_view from, std::string_view to, uint32_t code) {
  return Errorf("%s %s %s: %w", op, from, to, FromCode(code));
}

const Error& InvalidArgument() {
  static const Error err("invalid argument");
  return err;
}

}  // namespace qu::sys
