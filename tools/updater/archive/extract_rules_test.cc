#include "archive/extract_rules.h"

#include <gtest/gtest.h>

namespace qu {
namespace {

TEST(ExtractRules, FreshPrefixBesideTarget) {
  struct Case {
    const char* target;
    const char* prefix;
  };
  const Case cases[] = {
      {"C:\\Apps\\Quarnel", "C:\\Apps\\.quarnel-nouveau-"},
      {"C:/Apps/Quarnel", "C:\\Apps\\.quarnel-nouveau-"},
      {"C:\\Apps\\..\\Tools\\Quarnel", "C:\\Tools\\.quarnel-nouveau-"},
      {"C:\\Quarnel", "C:\\.quarnel-nouveau-"},
      {"C:\\", "C:\\.quarnel-nouveau-"},
      {"\\\\server\\share\\app", "\\\\server\\share\\.quarnel-nouveau-"},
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

TEST(ExtractRules, PermissionTable) {
  struct Case {
    uint32_t mode;
    uint32_t perm;
  };
  const Case cases[] = {
      {0755, 0755}, {0500, 0744},
      {0444, 0644}, {0666, 0666},  // Unix and MS-DOS entries
      {0, 0644},                   // other hosts
      {0200, 0200}, {0777 | mode::kSetuid | mode::kSticky, 0777},
  };
  for (const Case& c : cases) EXPECT_EQ(filePerm(FileMode{c.mode}), c.perm) << std::oct << c.mode;
}

}  // namespace
}  // namespace qu
