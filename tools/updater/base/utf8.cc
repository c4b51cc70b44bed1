/*
 * Converts between UTF-8 and UTF-16. Decode reads one strictly checked UTF-8 character, and Valid
 * and FromUtf8 step through text with it. ToUtf8 joins surrogate pairs and hands each value to
 * Append. FromUtf8 lets an encoded surrogate through as a single unit, and ToUtf8 writes a lone
 * surrogate in three bytes, so such a name survives both directions.
 */
#include "base/utf8.h"

#include <string>

namespace qu::utf8 {

char32_t Decode(std::string_view s, size_t* width) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Bounds-checked, so a sequence cut short by the end of `s` is rejected rather than read past;
  // every failure returns with width still 1.
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  *width = 1;
  unsigned char c0 = b(0);
  if (c0 < 0x80) return c0;
  // C0 and C1 would spell values below 0x80 (overlong), so two-byte leads start at C2.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return kInvalid;
    *width = 2;
    return (char32_t(c0 & 0x1F) << 6) | (b(1) & 0x3F);
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return kInvalid;
    char32_t c = (char32_t(c0 & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    // E0 80 80 gives 0, an overlong form; ED A0 80 gives 0xD800, a surrogate.
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return kInvalid;
    *width = 3;
    return c;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return kInvalid;
    char32_t c = (char32_t(c0 & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
                 (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    // F4 90 80 80 gives 0x110000, past the last code point.
    if (c < 0x10000 || c > 0x10FFFF) return kInvalid;
    *width = 4;
    return c;
  }
  return kInvalid;
}

bool Valid(std::string_view s) {
  while (!s.empty()) {
    size_t w;
    if (Decode(s, &w) == kInvalid) return false;
    s.remove_prefix(w);
  }
  return true;
}

void Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace qu::utf8

namespace qu::utf16 {

std::u16string FromUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t w;
    char32_t c = utf8::Decode(s.substr(i), &w);
    if (c == utf8::kInvalid) {
      // An encoded surrogate: ED A0..BF 80..BF.
      auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
      if (i + 2 < s.size() && b(0) == 0xED && b(1) >= 0xA0 && b(1) <= 0xBF &&
          (b(2) & 0xC0) == 0x80) {
        // ED supplies the top bits 0xD, so ED A0 80 becomes the unit 0xD800, undoing what Append
        // writes for it.
        out += static_cast<char16_t>(0xD000 | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F));
        i += 3;
        continue;
      }
      out += u'\uFFFD';
      i += 1;
      continue;
    }
    if (c >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its top ten bits 0x3D give 0xD83D and its low ten bits
      // 0x200 give 0xDE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 | (c >> 10));
      out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += w;
  }
  return out;
}

std::string ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    utf8::Append(out, c);
  }
  return out;
}

}  // namespace qu::utf16
