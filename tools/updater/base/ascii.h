// ASCII letter case: the fold used wherever Windows or the command line
// ignores the case of plain ASCII text (option names, device names,
// extensions, hexadecimal digits).  Names on disk fold as NTFS does
// instead: base/name_case.h.
#pragma once

#include <string>
#include <string_view>

namespace qu::ascii {

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// A drive letter: A-Z in either case, whatever the C library's locale.
inline bool IsLetter(char c) { return Lower(c) >= 'a' && Lower(c) <= 'z'; }

inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

inline std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

// Equal when only the letter case of ASCII letters differs.
inline bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace qu::ascii
