/*
 * Table tests for the text helpers of base/format.h. FormatDuration turns a signed nanosecond
 * count into unit text, and FormatMode turns FileMode bits into flag letters followed by
 * permissions. Quote turns arbitrary bytes into a double-quoted, escaped string. Sprintf's verbs
 * are checked, and Errorf is checked for which argument it wraps. Each table loop streams the
 * row's input into a failed expectation, so a broken row can be told apart from the rest.
 */
#include "base/format.h"

#include <gtest/gtest.h>

namespace qu {
namespace {

// Under one second the largest fitting unit is used, with trailing fractional zeros trimmed: 1500
// gives "1.5" plus the sub-millisecond unit. From one second up the value splits into h, m and s,
// and the smaller units stay once a larger one appears (kHour gives "1h0m0s"). The INT64_MIN row
// ends in 808 while INT64_MAX ends in 807, so negative magnitudes must be formatted without
// overflowing on negation.
TEST(FormatDuration, Table) {
  struct {
    int64_t ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1500, "1.5\xC2\xB5s"},
      {1000, "1\xC2\xB5s"},
      {1001, "1.001\xC2\xB5s"},
      {999'999, "999.999\xC2\xB5s"},
      {kMillisecond, "1ms"},
      {1'000'001, "1.000001ms"},
      {999'999'999, "999.999999ms"},
      {400 * kMillisecond, "400ms"},
      {100 * kMillisecond, "100ms"},
      {200 * kMillisecond, "200ms"},
      {800 * kMillisecond, "800ms"},
      {1'600'000'000, "1.6s"},
      {3'200'000'000, "3.2s"},
      {10 * kSecond, "10s"},
      {61'500'000'000, "1m1.5s"},
      {kSecond, "1s"},
      {kSecond + 1, "1.000000001s"},
      {59 * kSecond + 999'999'999, "59.999999999s"},
      {kMinute, "1m0s"},
      {kHour + kMinute + kSecond, "1h1m1s"},
      {100 * kHour, "100h0m0s"},
      {120 * kSecond, "2m0s"},
      {kHour, "1h0m0s"},
      {kHour + 1, "1h0m0.000000001s"},
      {-1, "-1ns"},
      {-1500, "-1.5\xC2\xB5s"},
      {-999, "-999ns"},
      {-100 * kMillisecond, "-100ms"},
      {-1'600'000'000, "-1.6s"},
      {-120 * kSecond, "-2m0s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(Duration{c.ns}), c.want) << c.ns;
}

// After any type letters come nine permission characters, and with no type bit a single "-" takes
// the type's place. Several flags print several letters in a fixed order, as "Dc" for a character
// device or "ut" for setuid with sticky.
TEST(FormatMode, Table) {
  struct {
    uint32_t bits;
    const char* want;
  } cases[] = {
      {mode::kSymlink | 0777, "Lrwxrwxrwx"},
      {mode::kNamedPipe | 0644, "prw-r--r--"},
      {mode::kDevice | mode::kCharDevice | 0666, "Dcrw-rw-rw-"},
      {0644, "-rw-r--r--"},
      {0, "----------"},
      {mode::kDir | 0755, "drwxr-xr-x"},
      {mode::kSetuid | mode::kSticky | 0755, "utrwxr-xr-x"},
      {0xFFF80000u | 0777, "dalTLDpSugct?rwxrwxrwx"},
  };
  // The bits are printed in hex on failure, matching how the rows are written.
  for (const auto& c : cases) EXPECT_EQ(FormatMode(FileMode{c.bits}), c.want) << std::hex << c.bits;
}

TEST(Quote, Table) {
  struct {
    // A std::string rather than a C string, so the row holding a NUL byte keeps all three bytes.
    std::string in;
    const char* want;
  } cases[] = {
      {"", "\"\""},
      {"C:\\Program Files\\App\\app.exe", "\"C:\\\\Program Files\\\\App\\\\app.exe\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\xC3\x89"
       "diteur",
       "\"\xC3\x89"
       "diteur\""},
      {"a\x82z", "\"a\\x82z\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"\xC2\xA0\xC2\xAD\xC2\xA1", "\"\\u00a0\\u00ad\xC2\xA1\""},  // nbsp, soft hyphen, inverted !
      {"\xD0\x96\xE4\xB8\xAD", "\"\xD0\x96\xE4\xB8\xAD\""},        // Cyrillic, CJK letters
      {"\xE2\x80\xA8", "\"\\u2028\""},                             // line separator
      {"\xF3\xA0\x80\x81", "\"\\U000e0001\""},                     // tag, a format char
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},                // emoji: a symbol
      {"\xED\xA0\x80", "\"\\xed\\xa0\\x80\""},                     // encoded surrogate
      {"\xC0\xAF", "\"\\xc0\\xaf\""},                              // overlong
      {"\xE4\xB8", "\"\\xe4\\xb8\""},                              // cut short
      {"\xE4\xB8"
       "a",
       "\"\\xe4\\xb8a\""},
      {"\xF4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},  // above U+10FFFF
      {"\xFF\xFE", "\"\\xff\\xfe\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},        // a real U+FFFD
      {"\xC2\x80\xC2\x85", "\"\\u0080\\u0085\""},  // C1 controls
      {"\xC4\x80\xCE\xA9\xE1\xBA\x9E",
       "\"\xC4\x80\xCE\xA9\xE1\xBA\x9E\""},          // A macron, Omega, capital sharp s
      {"e\xCC\x81", "\"e\xCC\x81\""},                // combining acute: a mark
      {"\xE3\x80\x80", "\"\\u3000\""},               // ideographic space
      {"\xEF\xBB\xBF", "\"\\ufeff\""},               // byte-order mark
      {"\xF3\xB0\x80\x80", "\"\\U000f0000\""},       // private use
      {"\xF4\x8F\xBF\xBF", "\"\\U0010ffff\""},       // unassigned
      {"\xF0\x9D\x90\x80", "\"\xF0\x9D\x90\x80\""},  // mathematical bold A
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Format, Verbs) {
  std::vector<std::string> list{"foo", "bar"};
  std::vector<std::string> empty_item{""};
  EXPECT_EQ(Sprintf("%d|%d|%v", int64_t{-5}, uint64_t{18446744073709551615u}, 7),
            "-5|18446744073709551615|7");
  // %v of a string vector joins the items with single spaces inside brackets.
  EXPECT_EQ(Sprintf("arguments inattendus : %v", list), "arguments inattendus : [foo bar]");
  // A lone empty item prints as "[]", the same text as the empty vector two lines below, so the
  // output does not tell the two apart.
  EXPECT_EQ(Sprintf("%v", empty_item), "[]");
  // %q applies Quote, so the backslash is doubled inside the quotes.
  EXPECT_EQ(Sprintf("%s=%q", "a", "b\\c"), "a=\"b\\\\c\"");
  EXPECT_EQ(Sprintf("%v %v", Duration{120 * kSecond}, FileMode{0644}), "2m0s -rw-r--r--");
  EXPECT_EQ(Sprintf("100%%"), "100%");
  // A verb without an argument writes a marker into the text instead of failing.
  EXPECT_EQ(Sprintf("%d"), "%!d(MISSING)");
  EXPECT_EQ(Sprintf("%d %v %d", int32_t{-2147483647 - 1}, uint32_t{4294967295u}, INT64_MIN),
            "-2147483648 4294967295 -9223372036854775808");
  std::vector<std::string> with_empty{"a", "", "b"};
  // The empty middle item leaves two adjacent spaces.
  EXPECT_EQ(Sprintf("%v", with_empty), "[a  b]");
  EXPECT_EQ(Sprintf("%v", std::vector<std::string>{}), "[]");
  // %v of an Error prints its message.
  EXPECT_EQ(Sprintf("[%v]", Error("archive invalide")), "[archive invalide]");
  EXPECT_EQ(Sprintf("relance=%q", ""), "relance=\"\"");
}

// Only the %w argument becomes the wrapped error; %v contributes text alone. Is matches by
// identity, so an equal message is not enough.
TEST(Errorf, WrapsOnlyWithW) {
  Error sentinel("archive invalide");
  Error sys = Error::System(2, "File not found.");
  Error outer = Errorf("%w : %v", sentinel, sys);
  EXPECT_EQ(outer.message(), "archive invalide : File not found.");
  EXPECT_TRUE(outer.Is(sentinel));
  EXPECT_FALSE(outer.Is(sys));
  EXPECT_FALSE(outer.HasSystemCode(2));
  EXPECT_FALSE(outer.Is(Error("archive invalide")));  // identity, not text

  // Wrapping chains through nested Errorf calls, and HasSystemCode and SystemCode find the code
  // two levels down.
  Error deeper = Errorf("extraction : %w", Errorf("open x: %w", sys));
  EXPECT_TRUE(deeper.HasSystemCode(2));
  EXPECT_EQ(deeper.SystemCode(), 2u);
}

}  // namespace
}  // namespace qu
