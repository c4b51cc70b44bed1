/*
 * Table tests for entryPath and entryMode. The name table lists raw entry names with either the
 * cleaned name or the whole error message, grouped by rule, and also fixes the order of the
 * checks: backslash first, then traversal before the Windows rules. The mode table builds entries
 * from a "version made by" value, external attributes and a name, then checks the FormatMode
 * rendering, both predicates, and that no flag outside the host-derived ones is set.
 */
#include "archive/entry.h"

#include <gtest/gtest.h>

#include "archive/errors.h"

namespace qu {
namespace {

struct NameCase {
  std::string raw;
  std::string want;  // the cleaned name, or the whole error message
  bool ok;
};

// Each helper builds the exact refusal message for a raw name, quoted with Quote to match
// entryPath's %q.
std::string Traversal(std::string_view raw) {
  return "archive invalide : chemin traversant ou absolu " + Quote(raw);
}
std::string NotUtf8(std::string_view raw) {
  return "archive invalide : nom non UTF-8 " + Quote(raw);
}
std::string Windows(std::string_view raw) {
  return "archive invalide : nom interdit sous Windows " + Quote(raw);
}

TEST(EntryPath, Table) {
  // Traces through entryPath: for "a/b/../../c/" the trailing "/" goes, "a" and "b" are each
  // removed by a "..", and "c" remains. "a/../../b" keeps a leading ".." and becomes "../b", which
  // is refused; "a/.." cleans to ".", also refused. Reserved characters are searched in the raw
  // name, so "x/../a*" is refused though cleaning drops "x". Device names and trailing dots are
  // judged on cleaned elements, so "CON/../a" becomes "a" and passes. "dir./" loses its "/" and
  // then fails on the trailing dot.
  const NameCase cases[] = {
      // Accepted, and how they clean.
      {"a.txt", "a.txt", true},
      {"dir/", "dir", true},
      {"a//", "a", true},
      {"a/./b", "a/b", true},
      {"a//b", "a/b", true},
      {"a/../b", "b", true},
      {"a/b/../../c/", "c", true},
      {"\xc3\xa9t\xc3\xa9/caf\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9/caf\xc3\xa9.txt", true},
      // Look-alikes of Windows names that are plain files.
      {"com0.txt", "com0.txt", true},
      {"contact.txt", "contact.txt", true},
      {"a..b", "a..b", true},
      {"console.log", "console.log", true},
      {"lpt10", "lpt10", true},
      {"nul_/auxiliary", "nul_/auxiliary", true},
      {".hidden", ".hidden", true},
      {"x/CONx/y", "x/CONx/y", true},
      {"a b/c", "a b/c", true},
      // Backslash first, whatever else is wrong.
      {"..\\b", "archive invalide : antislash dans le nom \"..\\\\b\"", false},
      {"a\\b", "archive invalide : antislash dans le nom \"a\\\\b\"", false},
      {"C:\\x", "archive invalide : antislash dans le nom \"C:\\\\x\"", false},
      // Empty, absolute, climbing out, ".".
      {"", Traversal(""), false},
      {"/b", Traversal("/b"), false},
      {".", Traversal("."), false},
      {"./", Traversal("./"), false},
      {"a/..", Traversal("a/.."), false},
      {"../b", Traversal("../b"), false},
      {"a/../../b", Traversal("a/../../b"), false},
      {"/", Traversal("/"), false},
      {"//", Traversal("//"), false},
      // Not UTF-8 (a name stored in an old DOS code page): said as such.
      {"\xff\xfe.txt", NotUtf8("\xff\xfe.txt"), false},
      {"caf\x82.txt", NotUtf8("caf\x82.txt"), false},
      {"d/caf\x82/x", NotUtf8("d/caf\x82/x"), false},
      // Windows would take these for something else than a plain file.
      {"C:/x", Windows("C:/x"), false},
      {"a:b", Windows("a:b"), false},
      {"file.txt:stream", Windows("file.txt:stream"), false},
      {"CON", Windows("CON"), false},
      {"con.txt", Windows("con.txt"), false},
      {"dir/Nul.tar.gz", Windows("dir/Nul.tar.gz"), false},
      {"PRN/x", Windows("PRN/x"), false},
      {"aux", Windows("aux"), false},
      {"COM1", Windows("COM1"), false},
      {"lpt9.log", Windows("lpt9.log"), false},
      {"COM\xc2\xb9", Windows("COM\xc2\xb9"), false},
      {"lpt\xc2\xb3.txt", Windows("lpt\xc2\xb3.txt"), false},
      {"CONIN$", Windows("CONIN$"), false},
      {"conout$.x", Windows("conout$.x"), false},
      {"CON .txt", Windows("CON .txt"), false},
      {"nul ", Windows("nul "), false},
      {"a./b", Windows("a./b"), false},
      {"dir./", Windows("dir./"), false},
      {"b ", Windows("b "), false},
      {"a/...", Windows("a/..."), false},
      // Characters no Windows name can hold, in any element.
      {"a*b.txt", Windows("a*b.txt"), false},
      {"a?b.txt", Windows("a?b.txt"), false},
      {"a\"b.txt", Windows("a\"b.txt"), false},
      {"a<b.txt", Windows("a<b.txt"), false},
      {"a|b.txt", Windows("a|b.txt"), false},
      {"dir>x/f", Windows("dir>x/f"), false},
      {"x/../a*", Windows("x/../a*"), false},
      {"tab\there", Windows("tab\there"), false},
      {"new\nline", Windows("new\nline"), false},
      {std::string("nul\0byte", 8), Windows(std::string_view("nul\0byte", 8)), false},
      // The traversal rules come before the Windows ones.
      {"../CON", Traversal("../CON"), false},
      {"/C:", Traversal("/C:"), false},
      // Windows names in elements that cleaning drops never reach the disk.
      {"CON/../a", "a", true},
  };
  for (const NameCase& c : cases) {
    // The name is quoted so that control characters and the embedded NUL are readable in a
    // failure.
    SCOPED_TRACE(Quote(c.raw));
    auto got = entryPath(c.raw);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      // On an unexpected success, the cleaned name that came back is printed.
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), c.want);
      // Every refusal must carry errArchiveInvalid in its chain, beyond matching the text.
      EXPECT_TRUE(got.error().Is(errArchiveInvalid()));
    }
  }
}

struct ModeCase {
  const char* what;
  // The high byte is the host: 0x0314 gives 3 (Unix), 0x0014 gives 0 (DOS), 0x0e14 gives 14.
  uint16_t made_by;
  uint32_t attrs;
  std::string name;
  std::string rendered;  // FormatMode of the entry mode
  bool regular;
  bool dir;
};

TEST(EntryMode, Table) {
  // Unix attributes are an octal st_mode in the top 16 bits; 0100644 has type 0x8000, which
  // UnixKind maps to no kind flag, so only the permissions remain ("-rw-r--r--"). For DOS, 0x21
  // clears the write bits of 0666, giving 0444, and 0x11 turns 0777 into 0555. Host 0x0a is not
  // handled, so all its attributes are ignored and the mode is 0. A trailing "/" adds the
  // directory flag on top of any kind, so "l/" is both a symlink and a directory and is not
  // regular.
  const ModeCase cases[] = {
      {"unix file", 0x0314, 0100644u << 16, "f", "-rw-r--r--", true, false},
      {"unix exec", 0x0314, 0100755u << 16, "f", "-rwxr-xr-x", true, false},
      {"unix dir", 0x0314, 040755u << 16, "d/", "drwxr-xr-x", false, true},
      {"unix dir flag only", 0x0314, 040700u << 16, "d", "drwx------", false, true},
      {"unix symlink", 0x0314, 0120777u << 16, "l", "Lrwxrwxrwx", false, false},
      {"unix symlink named dir", 0x0314, 0120777u << 16, "l/", "dLrwxrwxrwx", false, true},
      {"unix fifo", 0x0314, 0010644u << 16, "p", "prw-r--r--", false, false},
      {"unix char dev", 0x0314, 0020644u << 16, "c", "Dcrw-r--r--", false, false},
      {"unix block dev", 0x0314, 0060644u << 16, "b", "Drw-r--r--", false, false},
      {"unix socket", 0x0314, 0140644u << 16, "s", "Srw-r--r--", false, false},
      {"unix type 0", 0x0314, 0000640u << 16, "z", "-rw-r-----", true, false},
      {"unix setuid", 0x0314, 0104755u << 16, "u", "urwxr-xr-x", true, false},
      {"unix setgid", 0x0314, 0102755u << 16, "g", "grwxr-xr-x", true, false},
      {"unix sticky", 0x0314, 0101755u << 16, "t", "trwxr-xr-x", true, false},
      {"osx file", 0x1314, 0100600u << 16, "f", "-rw-------", true, false},
      {"dos file", 0x0014, 0x20, "f", "-rw-rw-rw-", true, false},
      {"dos read-only", 0x0014, 0x21, "f", "-r--r--r--", true, false},
      {"dos dir", 0x0014, 0x10, "d", "drwxrwxrwx", false, true},
      {"dos read-only dir", 0x0014, 0x11, "d", "dr-xr-xr-x", false, true},
      {"vfat file", 0x0e14, 0x01, "f", "-r--r--r--", true, false},
      {"host 11 dir", 0x0b14, 0x10, "d", "drwxrwxrwx", false, true},
      {"dos with unix bits ignored", 0x0014, (0120777u << 16) | 0x20, "f", "-rw-rw-rw-", true,
       false},
      {"unknown host", 0x0a14, 0xffffffffu, "f", "----------", true, false},
      {"unknown host dir name", 0x0714, 0, "d/", "d---------", false, true},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Only name, version_made_by and external_attrs are set; entryMode reads nothing else.
    zip::Entry e;
    e.name = c.name;
    e.version_made_by = c.made_by;
    e.external_attrs = c.attrs;
    FileMode m = entryMode(e);
    EXPECT_EQ(FormatMode(m), c.rendered);
    EXPECT_EQ(isRegularMode(m), c.regular);
    EXPECT_EQ(isDirMode(m), c.dir);
    // Whatever the host and attributes, entryMode never sets the append, exclusive, temporary or
    // irregular bits.
    EXPECT_EQ(m.bits & (mode::kAppend | mode::kExclusive | mode::kTemporary | mode::kIrregular),
              0u);
  }
}

}  // namespace
}  // namespace qu
