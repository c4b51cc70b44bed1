/*
 * Checks the extraction path rules against fixed tables: the fresh prefix for drive, root and
 * share targets with either separator, destinations inside the fresh directory and their
 * extended-length form, and the permissions files are created with.
 */
#include "archive/extract_rules.h"

#include <gtest/gtest.h>

#include "base/winpath.h"

namespace qu {
namespace {

TEST(ExtractRules, FreshPrefixBesideTarget) {
  struct Case {
    const char* target;
    const char* prefix;
  };
  // A root target is its own parent, and ".." in the target is resolved before the prefix is
  // added.
  const Case cases[] = {
      {"C:\\Apps\\Quarnel", "C:\\Apps\\.quarnel-nouveau-"},
      {"C:/Apps/Quarnel", "C:\\Apps\\.quarnel-nouveau-"},
      {"C:\\Apps\\..\\Tools\\Quarnel", "C:\\Tools\\.quarnel-nouveau-"},
      {"C:\\Quarnel", "C:\\.quarnel-nouveau-"},
      {"C:\\", "C:\\.quarnel-nouveau-"},
      {"\\\\server\\share\\app", "\\\\server\\share\\.quarnel-nouveau-"},
      // A share written with "/" is the same share.
      {"//server/share/app", "\\\\server\\share\\.quarnel-nouveau-"},
      {"\\\\server/share\\app", "\\\\server\\share\\.quarnel-nouveau-"},
  };
  for (const Case& c : cases) EXPECT_EQ(freshPrefix(c.target), c.prefix) << c.target;
}

TEST(ExtractRules, DestinationInsideFresh) {
  EXPECT_EQ(entryDestination("C:\\A\\.quarnel-nouveau-7", "a/b/c.txt"),
            "C:\\A\\.quarnel-nouveau-7\\a\\b\\c.txt");
  EXPECT_EQ(entryDestination("C:\\A\\.quarnel-nouveau-7", "f"), "C:\\A\\.quarnel-nouveau-7\\f");
  // Only the entry's part is converted.
  EXPECT_EQ(entryDestination("C:/A/.quarnel-nouveau-7", "d/e"), "C:/A/.quarnel-nouveau-7\\d\\e");
}

// Destinations beyond the classic limit reach the system in the
// extended-length form, with backslashes only, whatever separators the
// target was given with.
TEST(ExtractRules, LongDestinationsTakeTheExtendedForm) {
  const std::string entry = std::string(120, 'a') + "/" + std::string(120, 'b') + "/c.txt";
  struct Case {
    const char* target;
    const char* start;
  };
  // The share case expects the UNC form of the extended prefix, with the server and share names
  // kept as given.
  const Case cases[] = {
      {"C:/Apps/Quarnel", "\\\\?\\C:\\Apps\\.quarnel-nouveau-42\\aaa"},
      {"C:\\Apps\\Quarnel", "\\\\?\\C:\\Apps\\.quarnel-nouveau-42\\aaa"},
      {"\\\\srv\\share\\Quarnel", "\\\\?\\UNC\\srv\\share\\.quarnel-nouveau-42\\aaa"},
  };
  for (const Case& c : cases) {
    // The path is built through freshPrefix and entryDestination together, so the whole chain from
    // target to system path is checked.
    std::string dest = entryDestination(freshPrefix(c.target) + "42", entry);
    std::string sys = winpath::ExtendedLength(dest);
    EXPECT_TRUE(sys.starts_with(c.start)) << sys;
    EXPECT_EQ(sys.find('/'), std::string::npos) << sys;
    EXPECT_TRUE(sys.ends_with("\\" + std::string(120, 'b') + "\\c.txt")) << sys;
  }
  // Short ones are left as they are.
  EXPECT_EQ(winpath::ExtendedLength(entryDestination("C:\\A\\.quarnel-nouveau-1", "x/y")),
            "C:\\A\\.quarnel-nouveau-1\\x\\y");
}

TEST(ExtractRules, PermissionTable) {
  struct Case {
    uint32_t mode;
    uint32_t perm;
  };
  // 0500 lacks owner write, so 0644 is or-ed in: 0500 | 0644 = 0744; 0200 has owner write and
  // stays as it is; setuid and sticky bits are masked off.
  const Case cases[] = {
      {0755, 0755}, {0500, 0744},
      {0444, 0644}, {0666, 0666},  // Unix and MS-DOS entries
      {0, 0644},                   // other hosts
      {0200, 0200}, {0777 | mode::kSetuid | mode::kSticky, 0777},
  };
  // std::oct makes a failing case print its mode in octal, as written in the table.
  for (const Case& c : cases) EXPECT_EQ(filePerm(FileMode{c.mode}), c.perm) << std::oct << c.mode;
}

}  // namespace
}  // namespace qu
