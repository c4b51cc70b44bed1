/*
 * Implements the relay's printf. FormatArgs walks the format text, takes one FormatArg per verb,
 * and renders it through RenderValue, which hands durations and modes to FormatDuration and
 * FormatMode. "%q" passes the rendering through Quote, which keeps printable UTF-8 as is and
 * escapes the rest. Mismatches between verbs and arguments are written into the output in "%!"
 * markers instead of failing.
 */
#include "base/format.h"

#include <algorithm>
#include <iterator>

#include "base/utf8.h"

namespace qu {
namespace {

struct Range {
  char32_t lo, hi;
};

// The ranges must be sorted by lo and must not overlap, because IsPrintable binary-searches them.
constexpr Range kPrintable[] = {
#include "base/printable_table.inc"
};

bool IsPrintable(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return true;
  // Latin-1 is decided here without the table: 0x7F through 0xA0 and 0xAD are not printable.
  if (c <= 0xFF) return c >= 0xA1 && c != 0xAD;
  // upper_bound finds the first range whose lo exceeds c, so the range before it has the largest
  // lo not above c. c is printable only if it also lies within that range's hi.
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), c,
                             [](char32_t v, const Range& r) { return v < r.lo; });
  return it != std::begin(kPrintable) && c <= std::prev(it)->hi;
}

// Writes the fraction of v (prec decimal digits) in front of what `out`
// holds, trailing zeros and a bare point dropped; returns v without them.
uint64_t PrependFraction(std::string& out, uint64_t v, int prec) {
  std::string frac;
  bool print = false;
  // Digits come off the low end, and leading zeros of the reversed fraction are skipped until a
  // nonzero digit appears. For example, v=1500000 and prec=6 give frac "5" and return 1.
  for (int i = 0; i < prec; ++i) {
    auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out.insert(0, "." + frac);
  return v;
}

void PrependInt(std::string& out, uint64_t v) { out.insert(0, std::to_string(v)); }

std::string RenderList(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ' ';
    out += list[i];
  }
  return out + "]";
}

std::string RenderValue(const FormatArg& a) {
  switch (a.kind()) {
    case FormatArg::Kind::kSigned:
      return std::to_string(a.i());
    case FormatArg::Kind::kUnsigned:
      return std::to_string(a.u());
    case FormatArg::Kind::kText:
      return std::string(a.text());
    case FormatArg::Kind::kList:
      return RenderList(a.list());
    case FormatArg::Kind::kError:
      return a.error().message();
    case FormatArg::Kind::kDuration:
      return FormatDuration(Duration{a.i()});
    case FormatArg::Kind::kMode:
      return FormatMode(FileMode{static_cast<uint32_t>(a.u())});
  }
  return {};
}

}  // namespace

void AppendHex(std::string& out, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out += kHex[(v >> (4 * i)) & 0xF];
}

// For example, 1500000 ns gives "1.5ms". 90 s gives "s" with no fraction, then "30s", then
// "1m30s"; hours are added only while the quotient stays nonzero.
std::string FormatDuration(Duration d) {
  uint64_t u = static_cast<uint64_t>(d.ns);
  bool neg = d.ns < 0;
  // Unsigned negation, so even the most negative int64 gets a correct magnitude.
  if (neg) u = 0 - u;
  std::string out;
  if (u < static_cast<uint64_t>(kSecond)) {
    int prec;
    if (u == 0) return "0s";
    if (u < static_cast<uint64_t>(kMicrosecond)) {
      prec = 0;
      out = "ns";
    } else if (u < static_cast<uint64_t>(kMillisecond)) {
      prec = 3;
      out = "\xC2\xB5s";
    } else {
      prec = 6;
      out = "ms";
    }
    u = PrependFraction(out, u, prec);
    PrependInt(out, u);
  } else {
    out = "s";
    u = PrependFraction(out, u, 9);
    PrependInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      PrependInt(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(0, "h");
        PrependInt(out, u);
      }
    }
  }
  if (neg) out.insert(0, "-");
  return out;
}

std::string FormatMode(FileMode m) {
  static constexpr char kFlags[] = "dalTLDpSugct?";
  std::string out;
  // Letter i stands for bit 31-i, so the loop covers bits 31 down to 19 in the order of the mode
  // constants. For example, kDir|0755 gives "drwxr-xr-x", and a mode with no kind bits gives
  // "-rw-r--r--".
  for (int i = 0; i < 13; ++i) {
    if (m.bits & (1u << (31 - i))) out += kFlags[i];
  }
  if (out.empty()) out = "-";
  static constexpr char kRwx[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) out += (m.bits & (1u << (8 - i))) ? kRwx[i] : '-';
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    size_t width;
    char32_t c = utf8::Decode(text, &width);
    // A byte that does not decode is shown as a two-digit hex escape of that byte.
    if (c == utf8::kInvalid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsPrintable(c)) {
      out.append(text.substr(0, width));
    } else {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            AppendHex(out, c, 2);
          } else if (c <= 0xFFFF) {
            out += "\\u";
            AppendHex(out, c, 4);
          } else {
            out += "\\U";
            AppendHex(out, c, 8);
          }
      }
    }
    // The text advances by the width Decode reported, so a printable multi-byte character is
    // copied whole.
    text.remove_prefix(width);
  }
  return out + "\"";
}

std::string FormatArgs(std::string_view format, const std::vector<FormatArg>& args,
                       std::vector<Error>* wrapped) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A lone '%' at the very end is copied literally, since there is no verb after it.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // A verb with no argument left renders as, for example, "%!s(MISSING)", and the scan
    // continues.
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& a = args[next++];
    using K = FormatArg::Kind;
    switch (verb) {
      case 'd':
        // A non-integer given to %d still appears, as in "%!d(x)" for the text "x".
        if (a.kind() == K::kSigned || a.kind() == K::kUnsigned) {
          out += RenderValue(a);
        } else {
          out += "%!d(" + RenderValue(a) + ")";
        }
        break;
      case 's':
      case 'v':
        out += RenderValue(a);
        break;
      case 'q':
        out += Quote(RenderValue(a));
        break;
      case 'w':
        out += RenderValue(a);
        // Only %w with an error argument adds to wrapped. %w with another kind renders like %v.
        if (a.kind() == K::kError && wrapped) wrapped->push_back(a.error());
        break;
      default:
        out += "%!";
        out += verb;
        out += "(" + RenderValue(a) + ")";
    }
  }
  // Unused arguments are flagged with a single marker, not listed.
  if (next < args.size()) out += "%!(EXTRA)";
  return out;
}

}  // namespace qu
