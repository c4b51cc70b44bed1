// Strict UTF-8 decoding: overlong forms, surrogates and values above
// U+10FFFF are invalid, and an invalid sequence counts as one bad byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qu::utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the character at the start of `s` (which is not empty); sets
// `width` to the bytes it takes.  Returns kInvalid with width 1 for a byte
// that does not begin a valid sequence.
char32_t Decode(std::string_view s, size_t* width);

bool Valid(std::string_view s);

// Appends the UTF-8 form of `c` (a valid scalar value) to `out`.
void Append(std::string& out, char32_t c);

}  // namespace qu::utf8

namespace qu::utf16 {

// UTF-8 to UTF-16.  Encoded surrogates (WTF-8, which is how a Windows name
// holding a lone surrogate reaches us) pass through; any other invalid byte
// becomes U+FFFD.
std::u16string FromUtf8(std::string_view s);

// UTF-16 to UTF-8; a lone surrogate is kept in its 3-byte (WTF-8) form.
std::string ToUtf8(std::u16string_view s);

}  // namespace qu::utf16
