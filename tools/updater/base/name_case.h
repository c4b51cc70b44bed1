// Letter case as NTFS sees it: a name is compared by upper-casing each UTF-16
// code unit through one fixed table: the table Windows writes since
// Windows 7, Unicode 5.1's simple upper-case mappings in the Basic
// Multilingual Plane that a lower-case mapping takes back (so "µ", "ı", "ſ"
// and final "ς" keep their names).  No locale, no full case mapping ("ß"
// stays "ß"), no normalisation, and a surrogate pair never changes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qu::namecase {

// The upper-case form of one UTF-16 code unit.
char16_t Upcase(char16_t c);

// The upper-case form of a UTF-8 name, code point by code point as Upcase
// does it.  Bytes that are not valid UTF-8 (and encoded surrogates) are kept
// as they are, so two names fold alike only when the file system would take
// them for one.
std::string Fold(std::string_view name);

// True when NTFS takes the two UTF-8 names for the same one.
bool SameName(std::string_view a, std::string_view b);

// The bytes of Fold(name) one at a time, without making the folded name:
// for hashing and comparing names where a copy of each would cost memory.
class FoldedBytes {
 public:
  explicit FoldedBytes(std::string_view name) : name_(name) {}
  // The next byte of the folded name, or -1 past its end.
  int Next();

 private:
  std::string_view name_;
  size_t at_ = 0;
  char pending_[4] = {};  // the rest of one folded character
  size_t pendingAt_ = 0, pendingLen_ = 0;
};

}  // namespace qu::namecase
