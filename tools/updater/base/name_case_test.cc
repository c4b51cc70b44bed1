#include "base/name_case.h"

#include <gtest/gtest.h>

namespace qu::namecase {
namespace {

TEST(NameCase, UpcaseUnits) {
  struct Case {
    char16_t in, out;
  } cases[] = {
      {u'a', u'A'},
      {u'z', u'Z'},
      {u'A', u'A'},
      {u'0', u'0'},
      {u'_', u'_'},
      {u'\u00E9', u'\u00C9'},  // é
      {u'\u00C9', u'\u00C9'},
      {u'\u00DF', u'\u00DF'},  // ß has no simple upper case
      {u'\u00FF', u'\u0178'},  // ÿ leaves Latin-1
      {u'\u03B1', u'\u0391'},
      {u'\u03C3', u'\u03A3'},  // α, σ
      // Letters without a case partner of their own, and cases given after
      // Unicode 5.1, keep their names on NTFS.
      {u'\u03C2', u'\u03C2'},  // final sigma
      {u'\u00B5', u'\u00B5'},  // micro sign
      {u'\u0131', u'\u0131'},  // dotless i
      {u'\u017F', u'\u017F'},  // long s
      {u'\u01C5', u'\u01C5'},  // title-case Dz
      {u'\u10D0', u'\u10D0'},  // Georgian an (Mtavruli came in Unicode 11)
      {u'\uAB70', u'\uAB70'},  // Cherokee small a (Unicode 8)
      {u'\u0436', u'\u0416'},
      {u'\u0451', u'\u0401'},  // ж, ё
      {char16_t{0xD83D}, char16_t{0xD83D}},
      {char16_t{0xDE00}, char16_t{0xDE00}},  // surrogates
      {u'\u4E2D', u'\u4E2D'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(Upcase(c.in)), static_cast<int>(c.out)) << static_cast<int>(c.in);
  }
}

TEST(NameCase, FoldNames) {
  EXPECT_EQ(Fold("RuntimeConfig.class"), "RUNTIMECONFIG.CLASS");
  EXPECT_EQ(Fold("\xC3\xA9t\xC3\xA9.txt"), "\xC3\x89T\xC3\x89.TXT");  // été
  EXPECT_EQ(Fold("stra\xC3\x9F"
                 "e"),
            "STRA\xC3\x9F"
            "E");                                                           // straße keeps ß
  EXPECT_EQ(Fold("\xCE\xB1\xCE\xB2\xCE\xB3"), "\xCE\x91\xCE\x92\xCE\x93");  // αβγ
  EXPECT_EQ(Fold("\xD0\xB4\xD0\xBE\xD0\xBC"), "\xD0\x94\xD0\x9E\xD0\x9C");  // дом
  // U+1F600 and U+10428 (Deseret small letter) lie outside the BMP: unchanged.
  EXPECT_EQ(Fold("a\xF0\x9F\x98\x80"), "A\xF0\x9F\x98\x80");
  EXPECT_EQ(Fold("\xF0\x90\x90\xA8"), "\xF0\x90\x90\xA8");
  // Invalid bytes and encoded surrogates pass through.
  EXPECT_EQ(Fold("a\xFF"
                 "b"),
            "A\xFF"
            "B");
  EXPECT_EQ(Fold("\xED\xA0\xBDx"), "\xED\xA0\xBDX");
  EXPECT_EQ(Fold(""), "");
}

TEST(NameCase, SameName) {
  EXPECT_TRUE(SameName("\xC3\x89.txt", "\xC3\xA9.TXT"));  // É.txt, é.TXT
  EXPECT_TRUE(SameName("META-INF/LICENSE", "meta-inf/license"));
  EXPECT_TRUE(SameName("\xCE\xA3", "\xCF\x83"));   // Σ, σ
  EXPECT_FALSE(SameName("\xCE\xA3", "\xCF\x82"));  // Σ, ς
  EXPECT_FALSE(SameName("s", "\xC5\xBF"));         // s, ſ
  EXPECT_FALSE(SameName("I", "\xC4\xB1"));         // I, ı
  EXPECT_FALSE(
      SameName("stra\xC3\x9F"
               "e",
               "STRASSE"));
  EXPECT_FALSE(SameName("e.txt", "\xC3\xA9.txt"));                 // no accent stripping
  EXPECT_FALSE(SameName("\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"));  // Deseret pair differs
}

}  // namespace
}  // namespace qu::namecase
