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
  auto it = std::lower_bound(std::begin(kUpcase), std::end(kUpcase), c,
                             [](const Mapping& m, char16_t v) { return m.from < v; });
  return it != std::end(kUpcase) && it->from == c ? it->to : c;
}

std::string Fold(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
      out += b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : name[i];
      ++i;
      continue;
    }
    size_t width = 1;
    char32_t c = utf8::Decode(name.substr(i), &width);
    if (c == utf8::kInvalid || c >= 0x10000) {
      out.append(name.substr(i, width));
    } else {
      utf8::Append(out, Upcase(static_cast<char16_t>(c)));
    }
    i += width;
  }
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  // Folded forms can differ in length from the names ("ı" folds to "I").
  return Fold(a) == Fold(b);
}

}  // namespace qu::namecase
