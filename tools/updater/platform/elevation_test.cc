// The elevation checks on the real system, under Wine: its processes are
// elevated, and so is the token linked to theirs, so the user's own
// directories count as changed by administrators only.
#include "platform/elevation.h"

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "testing/temp_dir.h"

namespace qu {
namespace {

TEST(Elevation, WineRunsElevated) { EXPECT_TRUE(win::RunsElevated()); }

TEST(Elevation, OnlyAdministratorsCanChangeAnInstallationOfTheElevatedUser) {
  testing::TempDir tmp;
  testing::MakeDirs(tmp.Sub("Apps/Prog"));
  EXPECT_TRUE(win::OnlyAdministratorsCanChange(tmp.Sub("Apps/Prog")));
  // Missing directories are skipped; the first one that exists counts.
  EXPECT_TRUE(win::OnlyAdministratorsCanChange(tmp.Sub("nowhere/Apps/Prog")));
}

// Only the installation, its parent and the directory holding the parent are
// judged: an installation a few levels below a directory anyone may write
// (Wine shows /tmp so, its sticky bit unseen) is not refused for it, while
// the same directory as the parent is.
TEST(Elevation, DirectoriesAboveTheParentsHolderAreNotJudged) {
  const std::string base = "Z:\\tmp\\qu-elevation-" + std::to_string(GetCurrentProcessId());
  testing::MakeDirs(base + "\\Apps\\Prog");
  EXPECT_TRUE(win::OnlyAdministratorsCanChange(base + "\\Apps\\Prog"));
  Status inTmp = win::OnlyAdministratorsCanChange("Z:\\tmp\\Prog");
  EXPECT_FALSE(inTmp);
  if (!inTmp) {
    EXPECT_EQ(inTmp.error().message(), "Z:\\tmp : modifiable sans droits d'administrateur");
  }
  RemoveDirectoryW(win::Wide(base + "\\Apps\\Prog").c_str());
  RemoveDirectoryW(win::Wide(base + "\\Apps").c_str());
  RemoveDirectoryW(win::Wide(base).c_str());
}

// Wine keeps no security descriptor of its own on files, so the judgement
// is shown on descriptors written out.
TEST(Elevation, WhoMayChangeADirectory) {
  const std::string ti = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  const std::string user = "S-1-5-21-1-2-3-1002";
  struct Case {
    const char* name;
    std::string sddl;
    std::string alsoTrusted;
    bool entries;
    bool others;
  } cases[] = {
      {"Program Files",
       "O:" + ti + "D:(A;;FA;;;" + ti +
           ")(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;AC)",
       "", true, false},
      // Users may make folders in a volume's root, but replace nothing.
      {"volume root above",
       "O:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;;0x4;;;AU)"
       "(A;OICIIO;SDGXGWGR;;;AU)",
       "", false, false},
      {"volume root as the parent",
       "O:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;;0x4;;;AU)", "", true, true},
      {"per-user", "O:" + user + "D:(A;OICI;FA;;;" + user + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", "",
       true, true},
      {"per-user, the user always an administrator",
       "O:" + user + "D:(A;OICI;FA;;;" + user + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", user, true,
       false},
      {"users add files", "O:BAD:(A;;FA;;;BA)(A;;0x2;;;BU)", "", true, true},
      {"users add files above", "O:BAD:(A;;FA;;;BA)(A;;0x2;;;BU)", "", false, false},
      {"users delete children above", "O:BAD:(A;;FA;;;BA)(A;;0x40;;;BU)", "", false, true},
      {"users may delete it", "O:BAD:(A;;FA;;;BA)(A;;SD;;;BU)", "", false, true},
      {"only denied", "O:BAD:(A;;FA;;;BA)(D;;FA;;;BU)", "", true, false},
      {"no list", "O:BA", "", false, true},
      {"owned by users", "O:BUD:(A;;FA;;;BA)", "", false, true},
  };
  for (const Case& c : cases) {
    auto got = win::OthersCanChangeSddl(c.sddl, c.alsoTrusted, c.entries);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.others) << c.name;
  }
}

}  // namespace
}  // namespace qu
