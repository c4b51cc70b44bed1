/*
 * Checks the lexical Windows path rules against tables of spellings: mixed slashes, drive, share
 * and device volumes, letter case, trailing dots and spaces, and device names. Each loop streams
 * the row's input into the failure message, so a failing row names itself. One test also follows
 * Dir upward until it stops changing, and checks where that walk ends.
 */
#include "base/winpath.h"

#include <gtest/gtest.h>

namespace qu::winpath {
namespace {

TEST(WinPath, IsAbs) {
  for (const char* p :
       {"C:\\app", "C:/app", "\\\\srv\\share\\app", "\\\\?\\C:\\app", "//x", "?:\\"})
    EXPECT_TRUE(IsAbs(p)) << p;
  // A drive without a separator is relative to that drive's current directory, and a single
  // leading separator is rooted but not absolute.
  for (const char* p : {"C:", "C:dir", "\\app", "app\\bin", "", "C"}) EXPECT_FALSE(IsAbs(p)) << p;
}

TEST(WinPath, VolumeRoot) {
  for (const char* p :
       {"C:\\", "C:/", "C:\\\\", "\\\\srv\\share", "\\\\srv\\share\\", "\\\\?\\C:\\"})
    EXPECT_TRUE(IsVolumeRoot(p)) << p;
  for (const char* p : {"C:\\app", "\\\\srv\\share\\app", "C:", "app"})
    EXPECT_FALSE(IsVolumeRoot(p)) << p;
}

TEST(WinPath, TrimTrailingSeparators) {
  EXPECT_EQ(TrimTrailingSeparators("C:\\App\\"), "C:\\App");
  EXPECT_EQ(TrimTrailingSeparators("C:\\App//"), "C:\\App");
  EXPECT_EQ(TrimTrailingSeparators("C:\\App"), "C:\\App");
  EXPECT_EQ(TrimTrailingSeparators("C:\\"), "C:\\");
  EXPECT_EQ(TrimTrailingSeparators("C:\\\\"), "C:\\");
  // A share root loses its separator: the volume is 11 bytes, end stays at 12 = v + 1, and v > 2
  // takes that byte off.
  EXPECT_EQ(TrimTrailingSeparators("\\\\srv\\share\\"), "\\\\srv\\share");
}

TEST(WinPath, CleanDirBaseJoin) {
  EXPECT_EQ(Clean("C:/a/./b/../c//d/"), "C:\\a\\c\\d");
  EXPECT_EQ(Clean("C:\\..\\a"), "C:\\a");
  // Without a root, a .. with nothing left to cancel is kept: a is pushed, the first .. pops it,
  // the second .. is pushed, then b.
  EXPECT_EQ(Clean("a/../../b"), "..\\b");
  EXPECT_EQ(Clean(""), ".");
  EXPECT_EQ(Clean("C:"), "C:.");
  EXPECT_EQ(Clean("\\\\srv\\share\\x\\..\\y"), "\\\\srv\\share\\y");
  EXPECT_EQ(Dir("C:\\Apps\\Prog"), "C:\\Apps");
  EXPECT_EQ(Dir("C:\\Prog"), "C:\\");
  EXPECT_EQ(Dir("C:\\"), "C:\\");
  EXPECT_EQ(Dir("C:/Apps/Prog"), "C:\\Apps");
  // Dir of a child of a share keeps one separator after the share, while Dir of the bare share
  // writes none; each is its own Dir.
  EXPECT_EQ(Dir("\\\\srv\\share\\app"), "\\\\srv\\share\\");
  EXPECT_EQ(Dir("\\\\srv\\share"), "\\\\srv\\share");
  EXPECT_EQ(Base("C:\\Apps\\Prog"), "Prog");
  EXPECT_EQ(Join("C:\\Apps", "a/b"), "C:\\Apps\\a\\b");
}

// A volume written with "/" is the same volume: Dir and Clean write it with
// backslashes, so that walking up reaches a root where Dir(p) == Clean(p)
// (the stop test of every walk up the parents).
TEST(WinPath, SlashWrittenVolumes) {
  // Each row holds the input, its Dir, and the root that repeated Dir settles on.
  struct {
    const char *path, *dir, *root;
  } cases[] = {
      {"//host/share/j.log", "\\\\host\\share\\", "\\\\host\\share\\"},
      {"\\\\host/share/j.log", "\\\\host\\share\\", "\\\\host\\share\\"},
      {"//host\\share/logs/x", "\\\\host\\share\\logs", "\\\\host\\share\\"},
      {"//?/Q:/logs/j.log", "\\\\?\\Q:\\logs", "\\\\?\\Q:\\"},
      {"\\\\?/Q:\\logs/j.log", "\\\\?\\Q:\\logs", "\\\\?\\Q:\\"},
      {"//?/UNC/srv/share/x/y", "\\\\?\\UNC\\srv\\share\\x", "\\\\?\\UNC\\srv\\share\\"},
      {"//./pipe/x", "\\\\.\\pipe\\", "\\\\.\\pipe\\"},
      {"//host/share", "\\\\host\\share", "\\\\host\\share"},
      {"C:/a/b", "C:\\a", "C:\\"},
      // What follows a volume is never read as a share of its own.
      {"C:\\\\x\\y\\z", "C:\\x\\y", "C:\\"},
      {"C:\\/App\\sub\\..\\.", "C:\\App", "C:\\"},
      // Nor does a relative path become a drive path.
      {"./C:/x/j", ".\\C:\\x", "."},
      {"/.//:/x", "\\:", "\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Dir(c.path), c.dir) << c.path;
    std::string p = c.path;
    size_t steps = 0;
    // The step bound turns a Dir that never settles into a wrong-root failure instead of an
    // endless loop.
    while (Dir(p) != p && steps <= std::string_view(c.path).size()) {
      p = Dir(p);
      ++steps;
    }
    EXPECT_EQ(p, c.root) << c.path;
    EXPECT_EQ(Dir(p), Clean(p)) << c.path;
    EXPECT_EQ(Clean(c.path).find('/'), std::string::npos) << c.path;
  }
}

TEST(WinPath, Rel) {
  struct {
    // Each row holds base, target and the expected result; the ..data row checks that a name
    // merely starting with two dots is not taken for .. .
    const char *base, *targ, *want;
  } ok[] = {
      {"C:\\App", "C:\\App\\relay.exe", "relay.exe"},
      {"C:\\App", "c:\\app\\bin\\relay.exe", "bin\\relay.exe"},
      {"C:\\App", "C:\\Temp\\relay.exe", "..\\Temp\\relay.exe"},
      {"C:\\App", "C:\\", ".."},
      {"C:\\App", "C:\\App\\..data\\r.exe", "..data\\r.exe"},
      {"C:\\App", "C:\\App", "."},
      {"//srv/share/App", "\\\\srv\\share\\App\\r.exe", "r.exe"},
      // A share root with and without its trailing separator (this walk once
      // never ended).
      {"//srv/share", "\\\\srv\\share\\", "."},
      {"\\\\srv\\share", "\\\\srv\\share\\App", "App"},
  };
  for (const auto& c : ok) {
    auto r = Rel(c.base, c.targ);
    ASSERT_TRUE(r) << c.base << " " << c.targ;
    EXPECT_EQ(*r, c.want);
  }
  EXPECT_FALSE(Rel("C:\\App", "D:\\App\\relay.exe"));
  // A rooted base and an unrooted target fail, since their leading separators differ.
  EXPECT_FALSE(Rel("C:\\App", "app"));
}

TEST(WinPath, ExtendedLength) {
  std::string longDir = "C:\\" + std::string(250, 'a');
  EXPECT_EQ(ExtendedLength("C:\\short"), "C:\\short");
  // The long path is cleaned before it is prefixed, so /b/./c becomes \b\c.
  EXPECT_EQ(ExtendedLength(longDir + "/b/./c"), "\\\\?\\" + longDir + "\\b\\c");
  std::string unc = "\\\\srv\\share\\" + std::string(250, 'b');
  EXPECT_EQ(ExtendedLength(unc), "\\\\?\\UNC\\srv\\share\\" + std::string(250, 'b'));
  std::string already = "\\\\?\\" + longDir;
  EXPECT_EQ(ExtendedLength(already), already);
  std::string rel(300, 'r');
  EXPECT_EQ(ExtendedLength(rel), rel);
}

TEST(WinPath, WithoutDevicePrefix) {
  EXPECT_EQ(WithoutDevicePrefix("\\\\?\\C:\\a"), "C:\\a");
  EXPECT_EQ(WithoutDevicePrefix("\\\\.\\C:\\a"), "C:\\a");
  EXPECT_EQ(WithoutDevicePrefix("\\\\?\\UNC\\srv\\share\\a"), "\\\\srv\\share\\a");
  EXPECT_EQ(WithoutDevicePrefix("\\\\?\\unc\\srv\\share"), "\\\\srv\\share");
  EXPECT_EQ(WithoutDevicePrefix("\\\\srv\\share\\a"), "\\\\srv\\share\\a");
  EXPECT_EQ(WithoutDevicePrefix("C:\\a"), "C:\\a");
}

TEST(WinPath, ReservedNames) {
  // The explicit length keeps the NUL bytes inside the loop, where a plain C string would end.
  for (char c : std::string_view(":<>\"|?*\x01\x1f\0", 11))
    EXPECT_TRUE(IsReservedChar(c)) << int(c);
  // 0x7F and the high byte 0xC3 are not reserved: IsReservedChar compares the unsigned byte, so a
  // negative char is not taken for a control character.
  for (char c : std::string_view("aZ09 .-_~$#%&'()+,;=@[]^`{}!\x7f\xc3")) {
    EXPECT_FALSE(IsReservedChar(c)) << int(c);
  }
  // A space before the dot and a colon after the name still open the device.
  for (const char* e :
       {"CON", "con.txt", "Nul.tar.gz", "aux", "COM1", "lpt9.log", "CON .txt", "nul ", "CONIN$",
        "conout$.x", "COM\xc2\xb9", "lpt\xc2\xb3.txt", "NUL:", "com1:", "nul:x"}) {
    EXPECT_TRUE(IsDeviceName(e)) << e;
  }
  for (const char* e :
       {"com0", "lpt10", "console", "contact.txt", "nul_", "xcon", "", "COM\xc2\xb4"}) {
    // com0 and lpt10 fail the one-digit test; console and contact.txt have stems longer than any
    // fixed name.
    EXPECT_FALSE(IsDeviceName(e)) << e;
  }
  for (const char* e : {"a.", "a ", "...", "a. "}) EXPECT_TRUE(EndsInDotOrSpace(e)) << e;
  for (const char* e : {"a", ".a", " a", ""}) EXPECT_FALSE(EndsInDotOrSpace(e)) << e;
  for (const char* e : {".", "..", "...", ". ", " "}) EXPECT_TRUE(OnlyDotsAndSpaces(e)) << e;
  for (const char* e : {"", ".a", "a.", ". a"}) EXPECT_FALSE(OnlyDotsAndSpaces(e)) << e;
}

TEST(IsInside, LexicalCaseInsensitive) {
  struct {
    const char *path, *dir;
    // Rows include a .. that leaves the directory, which Comparable applies before comparing, and
    // dirs spelt with a trailing separator, dots or spaces.
    bool inside;
  } cases[] = {
      {"C:\\App\\x.log", "C:\\App", true},
      {"C:\\App", "C:\\App\\", true},
      {"c:\\app\\sub\\x.log", "C:\\APP", true},
      {"C:\\Apps\\x.log", "C:\\App", false},
      {"C:\\App.old\\x.log", "C:\\App", false},
      {"C:\\App\\..\\x.log", "C:\\App", false},
      {"C:\\Other\\..\\App\\x.log", "C:\\App", true},
      {"\\\\?\\C:\\App\\x.log", "C:\\App", true},
      {"\\\\?\\UNC\\srv\\share\\App\\x", "\\\\srv\\share\\App", true},
      {"D:\\App\\x.log", "C:\\App", false},
      {"C:\\x.log", "C:\\", true},
      // Windows drops trailing dots and spaces from names.
      {"C:\\App.\\x.log", "C:\\App", true},
      {"C:\\App \\x.log", "C:\\App", true},
      {"C:\\App\\x.log", "C:\\App. .", true},
      {"C:\\App\\x.log", "C:\\App.old", false},
      // Letters fold as NTFS folds them: one to one, no full mapping.
      {"C:\\\xcf\x89\\x.log", "C:\\\xce\xa9", true},
      {"C:\\Stra\xc3\x9f"
       "e\\x.log",
       "C:\\STRASSE", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsInside(c.path, c.dir), c.inside) << c.path << " in " << c.dir;
  }
}

}  // namespace
}  // namespace qu::winpath
