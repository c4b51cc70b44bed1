// The one header that includes <windows.h>.  Platform sources include this;
// portable code never does.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace qu::win {

inline std::wstring Wide(std::string_view s) {
  std::u16string u = utf16::FromUtf8(s);
  return std::wstring(u.begin(), u.end());
}

inline std::string Narrow(std::wstring_view w) {
  return utf16::ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

}  // namespace qu::win
