/*
 * NTFS-style case folding. Upcase maps one UTF-16 unit, by arithmetic for ASCII and by binary
 * search in a table otherwise. FoldedBytes walks a UTF-8 name and hands out the folded bytes of
 * one character at a time from a small buffer. Fold and SameName both drive FoldedBytes, so they
 * fold alike.
 */
#include "base/name_case.h"

#include <algorithm>
#include <iterator>

#include "base/utf8.h"

namespace qu::namecase {
namespace {

struct Mapping {
  char16_t from, to;
};

constexpr Mapping kUpcase[] = {
#include "base/upcase_table.inc"
};

}  // namespace

char16_t Upcase(char16_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 'a' + 'A') : c;
  // lower_bound needs the table sorted by `from`.
  auto it = std::lower_bound(std::begin(kUpcase), std::end(kUpcase), c,
                             [](const Mapping& m, char16_t v) { return m.from < v; });
  return it != std::end(kUpcase) && it->from == c ? it->to : c;
}

int FoldedBytes::Next() {
  // Bytes still buffered from the previous character are returned before decoding more.
  if (pendingAt_ < pendingLen_) return static_cast<unsigned char>(pending_[pendingAt_++]);
  if (at_ >= name_.size()) return -1;
  auto b = static_cast<unsigned char>(name_[at_]);
  if (b < 0x80) {
    ++at_;
    return b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b;
  }
  size_t width = 1;
  char32_t c = utf8::Decode(name_.substr(at_), &width);
  std::string_view bytes = name_.substr(at_, width);
  std::string folded;  // at most 3 bytes: no allocation
  // Invalid sequences and code points beyond the BMP keep their original width bytes.
  if (c != utf8::kInvalid && c < 0x10000) {
    utf8::Append(folded, Upcase(static_cast<char16_t>(c)));
    bytes = folded;
  }
  at_ += width;
  pendingLen_ = std::min(bytes.size(), sizeof pending_);
  std::copy_n(bytes.begin(), pendingLen_, pending_);
  // The first byte is returned now; the rest wait in pending_.
  pendingAt_ = 1;
  return static_cast<unsigned char>(pending_[0]);
}

std::string Fold(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  FoldedBytes folded(name);
  for (int b; (b = folded.Next()) >= 0;) out += static_cast<char>(b);
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  // Folded forms can differ in length from the names ("ı" folds to "I").
  FoldedBytes x(a), y(b);
  for (;;) {
    const int c = x.Next();
    if (c != y.Next()) return false;
    // A length difference shows up as -1 against a byte and fails the check above.
    if (c < 0) return true;
  }
}

}  // namespace qu::namecase
