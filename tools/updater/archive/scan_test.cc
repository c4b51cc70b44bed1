/*
 * Checks scanArchive against a table of built archives, each paired with the exact refusal text it
 * must produce or an empty text for acceptance. The cases cover name cleaning and duplicates,
 * Windows letter-case collisions, entry kinds, entry-count bounds, declared sizes near the 64-bit
 * limits, and malformed zip structure. Every refusal must also wrap errArchiveInvalid.
 */
#include "archive/scan.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "archive/errors.h"
#include "archive/testing/zip_writer.h"

namespace qu {
namespace {

using ziptest::ArchiveSpec;
using ziptest::FileSpec;

// 2^31 bytes, used as the budget by every case that does not set one.
constexpr int64_t kDefaultBudget = 2147483648;

// An entry with no content whose declared uncompressed size is `size`, which is all the size
// checks read.
FileSpec Declaring(std::string name, uint64_t size) {
  FileSpec f = ziptest::File(std::move(name), "");
  f.declared_uncompressed = size;
  // A 32-bit size field cannot carry 0xffffffff or more, so such sizes go into zip64 fields.
  if (size >= 0xffffffffu) f.zip64 = true;
  return f;
}

// Names f/0 … f/(n-1): all distinct, and all below one directory "f" that only needs to exist.
std::vector<FileSpec> Many(size_t n) {
  std::vector<FileSpec> v;
  v.reserve(n);
  for (size_t i = 0; i < n; ++i) v.push_back(ziptest::File("f/" + std::to_string(i), ""));
  return v;
}

struct Case {
  const char* what;
  std::string bytes;
  std::string want;  // empty: accepted
  int64_t budget = kDefaultBudget;
  EntryBound maxEntries = EntryBound();
};

std::vector<Case> Cases() {
  using ziptest::Build;
  using ziptest::Dir;
  using ziptest::File;
  using ziptest::HostEntry;
  using ziptest::UnixEntry;
  std::vector<Case> c;
  // The third argument of File appears only in cases expected to be accepted.
  c.push_back(
      {"files and directories", Build({Dir("d/"), File("d/a", "x"), File("b", "yy", 8)}), ""});
  // "dir/" and "dir" clean to one path, so the duplicate check fires before any Windows check.
  c.push_back({"dir/ then dir", Build({Dir("dir/"), File("dir", "")}),
               "archive invalide : entree \"dir\" en double"});
  // The refusal always names the later entry, whichever spelling comes first.
  c.push_back({"a/./b then a//b", Build({File("a/./b", ""), File("a//b", "")}),
               "archive invalide : entree \"a//b\" en double"});
  c.push_back({"a//b then a/./b", Build({File("a//b", ""), File("a/./b", "")}),
               "archive invalide : entree \"a/./b\" en double"});
  // Names Windows takes for one, letters folded as NTFS folds them.
  c.push_back({"file and file in another letter case",
               Build({File("RuntimeConfig.class", ""), File("Runtimeconfig.class", "")}),
               "archive invalide : entree \"Runtimeconfig.class\" confondue avec "
               "\"RuntimeConfig.class\" sous Windows"});
  c.push_back({"non-ASCII letters fold",
               Build({File("\xC3\x89.txt", ""), File("\xC3\xA9.txt", "")}),
               "archive invalide : entree \"\xC3\xA9.txt\" confondue avec \"\xC3\x89.txt\" "
               "sous Windows"});
  // The earlier node is a file, so any later entry with that name collides.
  c.push_back({"file then directory entry", Build({File("a/Lib", ""), Dir("a/lib/")}),
               "archive invalide : entree \"a/lib/\" confondue avec \"a/Lib\" sous Windows"});
  // A file cannot reuse a name already taken by a directory entry.
  c.push_back({"directory entry then file", Build({Dir("Data/"), File("data", "")}),
               "archive invalide : entree \"data\" confondue avec \"Data/\" sous Windows"});
  // "meta-inf/license" was made only as a parent of x, so the file is reported against that
  // parent.
  c.push_back({"file where an earlier entry needs a directory",
               Build({File("META-INF/license/x", ""), File("meta-inf/LICENSE", "")}),
               "archive invalide : entree \"meta-inf/LICENSE\" confondue avec le dossier de "
               "\"META-INF/license/x\" sous Windows"});
  c.push_back({"entry below a file", Build({File("a", ""), File("a/b", "")}),
               "archive invalide : entree \"a/b\" sous le fichier \"a\""});
  c.push_back({"entry below a file in another letter case",
               Build({File("META-INF/LICENSE", ""), File("META-INF/license/x", "")}),
               "archive invalide : entree \"META-INF/license/x\" sous le fichier "
               "\"META-INF/LICENSE\""});
  // Σ and σ fold together, so the directory entry's path runs through the earlier file.
  c.push_back({"directory entry below a file",
               Build({File("x/\xCE\xA3", ""), Dir("X/\xCF\x83/d/")}),
               "archive invalide : entree \"X/\xCF\x83/d/\" sous le fichier \"x/\xCE\xA3\""});
  // Directory names that fold together merge, whether they come from explicit directory entries or
  // only from parents of files.
  c.push_back(
      {"directories spelt in different letter case merge",
       Build({File("Dir/a.txt", ""), File("dir/b.txt", ""), Dir("Data/"), File("data/b.txt", ""),
              File("Assets/Img/x.png", ""), File("assets/IMG/y.png", ""), Dir("ASSETS/img/"),
              Dir("\xC3\x89/"), File("\xC3\xA9/f", "")}),
       ""});
  // ß and SS are expected to stay two distinct names.
  c.push_back({"sharp s and ss stay two names",
               Build({File("stra\xC3\x9F"
                           "e",
                           ""),
                      File("STRASSE", "")}),
               ""});
  c.push_back({"unix symlink", Build({File("a", ""), UnixEntry("link", 0120777)}),
               "archive invalide : entree non reguliere \"link\" (Lrwxrwxrwx)"});
  // The trailing slash makes this entry a directory, so the symlink mode bits do not refuse it.
  c.push_back({"unix symlink named as directory", Build({UnixEntry("link/", 0120777)}), ""});
  c.push_back({"unix fifo", Build({UnixEntry("fifo", 010644)}),
               "archive invalide : entree non reguliere \"fifo\" (prw-r--r--)"});
  c.push_back({"unix socket", Build({UnixEntry("sock", 0140755)}),
               "archive invalide : entree non reguliere \"sock\" (Srwxr-xr-x)"});
  // Extra permission bits still leave these regular files.
  c.push_back({"setuid, setgid and sticky files",
               Build({UnixEntry("u", 0104755), UnixEntry("g", 0102755), UnixEntry("t", 0101644)}),
               ""});
  c.push_back({"dos, vfat, host 11 and unknown hosts",
               Build({HostEntry("dos", 0, 0x21), HostEntry("dosdir", 0, 0x10),
                      HostEntry("vfat", 14, 0xffffffffu), HostEntry("h11", 11, 0x10),
                      HostEntry("h7", 7, 0120777u << 16), HostEntry("h30/", 30, 0)}),
               ""});
  c.push_back({"name refused by entryPath", Build({File("ok", ""), File("../evil", "")}),
               "archive invalide : chemin traversant ou absolu \"../evil\""});
  c.push_back({"backslash", Build({File("a\\b", "")}),
               "archive invalide : antislash dans le nom \"a\\\\b\""});
  c.push_back({"windows device", Build({File("sub/aux.h", "")}),
               "archive invalide : nom interdit sous Windows \"sub/aux.h\""});
  c.push_back({"wildcard in a directory element", Build({File("ok", ""), File("dir>x/a", "")}),
               "archive invalide : nom interdit sous Windows \"dir>x/a\""});
  // 10,000 is the default bound, so exactly that many are accepted.
  c.push_back({"10,000 entries", Build(Many(10000)), ""});
  c.push_back(
      {"10,001 entries", Build(Many(10001)), "archive invalide : 10001 entree(s), au plus 10000"});
  // Only 10,001 headers are kept; the message still counts them all.
  c.push_back(
      {"12,345 entries", Build(Many(12345)), "archive invalide : 12345 entree(s), au plus 10000"});
  // An empty archive is refused with a count of zero.
  c.push_back({"no entry", Build({}), "archive invalide : 0 entree(s)"});
  // The bound given: below the default, and above the headers the reader
  // used to keep.
  c.push_back({"51 entries, bound 50", Build(Many(51)),
               "archive invalide : 51 entree(s), au plus 50", kDefaultBudget, 50});
  c.push_back({"50 entries, bound 50", Build(Many(50)), "", kDefaultBudget, 50});
  // A bound above the default is honoured.
  c.push_back({"25,000 entries, bound 25,000", Build(Many(25000)), "", kDefaultBudget, 25000});
  c.push_back({"25,001 entries, bound 25,000", Build(Many(25001)),
               "archive invalide : 25001 entree(s), au plus 25000", kDefaultBudget, 25000});
  // A bound asked for but not taken: the default holds, and the refusal says
  // which text was not taken.
  c.push_back({"12,000 entries, \"12_000\" not taken", Build(Many(12000)),
               "archive invalide : 12000 entree(s), au plus 10000 "
               "(QUARNEL_UPDATER_MAX_ENTRIES=\"12_000\" non retenu : un entier de 1 a 1000000)",
               kDefaultBudget, EntryBound(10000, "12_000")});
  // When the count is within the default, a text that was not taken is not mentioned.
  c.push_back({"10,000 entries, \"1e6\" not taken", Build(Many(10000)), "", kDefaultBudget,
               EntryBound(10000, "1e6")});
  // The last name repeats the first, so the hash lookup must still find a match 24,999 entries
  // back.
  c.push_back({"a late duplicate among 25,000",
               [] {
                 auto files = Many(25000);
                 files.back().name = files.front().name;
                 return Build(files);
               }(),
               "archive invalide : entree \"f/0\" en double", kDefaultBudget, 25000});
  // A size equal to the budget passes, since only a size above it is refused.
  c.push_back({"size at the budget", Build({Declaring("big", 2147483648)}), ""});
  c.push_back({"size one above the budget", Build({Declaring("big", 2147483649)}),
               "archive invalide : \"big\" declare 2147483649 octets, borne 2147483648"});
  // Declared sizes of directory entries count against the budget too.
  c.push_back({"directory entries count too", Build({Declaring("d/", 2147483649)}),
               "archive invalide : \"d/\" declare 2147483649 octets, borne 2147483648"});
  // 1,073,741,824 + 1,073,741,825 = 2,147,483,649, one above the budget.
  c.push_back({"total one above the budget",
               Build({Declaring("a", 1073741824), Declaring("b", 1073741825)}),
               "archive invalide : 2147483649 octets declares au total, borne 2147483648"});
  // 100 + 50 = 150 already exceeds 120, so c is never added and 150 is the total reported.
  c.push_back({"total reported where it first goes over",
               Build({Declaring("a", 100), Declaring("b", 50), Declaring("c", 1000)}),
               "archive invalide : 150 octets declares au total, borne 120", 120});
  // Each size equals the budget, and their sum 2^64 − 2 still fits in 64 unsigned bits.
  c.push_back({"sizes near 2^63", Build({Declaring("a", INT64_MAX), Declaring("b", INT64_MAX)}),
               "archive invalide : 18446744073709551614 octets declares au total, borne "
               "9223372036854775807",
               INT64_MAX});
  // The single size is above the budget and is refused before it is ever added to the total.
  c.push_back({"size of 2^64-1", Build({Declaring("a", UINT64_MAX)}),
               "archive invalide : \"a\" declare 18446744073709551615 octets, borne "
               "9223372036854775807",
               INT64_MAX});
  {
    FileSpec f = Declaring("z64", 5);
    f.zip64 = true;
    ArchiveSpec s;
    s.zip64_end = true;
    c.push_back({"zip64 sizes and end record", Build({f, File("x", "abc", 8)}, s), ""});
  }
  {
    ArchiveSpec s;
    // A script prefix before the archive and zero padding after it must not break reading.
    s.before = "#!/bin/sh\nexit 0\n";
    s.after = std::string(300, '\0');
    c.push_back({"data before and junk after", Build({File("a", "1")}, s), ""});
  }
  {
    ArchiveSpec s;
    s.truncate_cd = 10;
    // Each central header is 46 fixed bytes plus its name (1 and 4 bytes); the declared size
    // matches the 10 bytes cut off.
    s.declared_cd_size = (46 + 1) + (46 + 4) - 10;
    c.push_back({"truncated central directory", Build({File("a", ""), File("bbbb", "")}, s),
                 "archive invalide : unexpected EOF"});
  }
  c.push_back({"not a zip file", "just some text", "archive invalide : zip: not a valid zip file"});
  {
    ArchiveSpec s;
    // The end record announces a 9-byte comment that is not there.
    s.declared_comment_length = 9;
    c.push_back({"comment length past the end", Build({File("a", "")}, s),
                 "archive invalide : zip: invalid comment length"});
  }
  return c;
}

TEST(ScanArchive, Table) {
  int n = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    // Only cases under 100,000 bytes are saved; n counts the saved files, not the cases.
    if (c.bytes.size() < 100000) ziptest::SaveSeed("scan" + std::to_string(n++) + ".zip", c.bytes);
    zip::MemorySource src(c.bytes.data(), c.bytes.size());
    Status st = scanArchive(src, c.budget, c.maxEntries);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.want);
      // Reader failures, too, must stay recognisable as errArchiveInvalid.
      EXPECT_TRUE(st.error().Is(errArchiveInvalid()));
    }
  }
}

TEST(ScanArchive, ReaderErrorsStayRecognisable) {
  // Starts with the zip end record signature, but the record is cut short.
  const std::string bytes = "PK\x05\x06 but nothing else";
  zip::MemorySource src(bytes.data(), bytes.size());
  Status st = scanArchive(src, kDefaultBudget);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(errArchiveInvalid()));
}

}  // namespace
}  // namespace qu
