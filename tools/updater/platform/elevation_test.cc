// The elevation checks on the real system.  What they find depends on how
// the tests were started: Wine runs every process elevated, Windows only
// those started from an elevated prompt.
#include "platform/elevation.h"

#include <gtest/gtest.h>

#include "platform/handle.h"
#include "platform/win32.h"
#include "testing/temp_dir.h"
#include "testing/windows_only.h"

#include <sddl.h>  // after windows.h, which it needs

namespace qu {
namespace {

constexpr const char* kChangeable = " : modifiable sans droits d'administrateur";

#define NEEDS_ELEVATION()                                                                    \
  if (!win::RunsElevated())                                                                  \
  GTEST_SKIP() << "needs an elevated prompt: the check is made only for an elevated relay, " \
                  "and only an administrator may make directories that administrators own"

// Whether the same user also runs without administrator rights: a split
// token, the linked half of which is not elevated.
bool SplitToken() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  win::UniqueHandle token(raw);
  TOKEN_ELEVATION_TYPE type{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevationType, &type, sizeof type, &size))
    return false;
  return type != TokenElevationTypeDefault;
}

// A new directory whose security descriptor is `sddl` and nothing inherited;
// 0 or the system error code.
DWORD MakeDirWithSddl(const std::string& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) {
    return GetLastError();
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const std::wstring w = win::Wide(path);
  DWORD code = CreateDirectoryW(w.c_str(), &sa) ? 0 : GetLastError();
  // Wine does not keep the rights for everyone of a list given at creation
  // (the directory then reads as the owner's alone); the same list set
  // afterwards keeps them.
  if (code == 0 && !SetFileSecurityW(w.c_str(), DACL_SECURITY_INFORMATION, sd)) {
    code = GetLastError();
  }
  LocalFree(sd);
  return code;
}

TEST(Elevation, WineRunsElevated) {
  if (!testing::UnderWine()) {
    GTEST_SKIP() << "Wine only: Wine runs every process elevated, Windows only those started "
                    "from an elevated prompt";
  }
  EXPECT_TRUE(win::RunsElevated());
}

// An installation among the user's own directories is the administrators'
// alone only when that user never runs without administrator rights: under
// Wine (every token elevated, the linked one too), or on Windows without a
// split token (User Account Control off, the built-in Administrator).
TEST(Elevation, AnInstallationInTheUsersOwnDirectory) {
  NEEDS_ELEVATION();
  testing::TempDir tmp;
  testing::MakeDirs(tmp.Sub("Apps/Prog"));
  Status prog = win::OnlyAdministratorsCanChange(tmp.Sub("Apps/Prog"));
  // Missing directories are skipped; the first one that exists counts.
  Status missing = win::OnlyAdministratorsCanChange(tmp.Sub("nowhere/Apps/Prog"));
  if (testing::UnderWine() || !SplitToken()) {
    EXPECT_TRUE(prog) << prog.error().message();
    EXPECT_TRUE(missing) << missing.error().message();
    return;
  }
  ASSERT_FALSE(prog);
  EXPECT_EQ(prog.error().message(), tmp.Sub("Apps\\Prog") + kChangeable);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), tmp.path() + kChangeable);
}

// Only the installation, its parent and the directory holding the parent are
// judged: an installation a few levels below a directory anyone may change
// is not refused for it, while the same directory as the parent is.
TEST(Elevation, DirectoriesAboveTheParentsHolderAreNotJudged) {
  NEEDS_ELEVATION();
  testing::TempDir tmp;
  const std::string open = tmp.Sub("open");
  ASSERT_EQ(MakeDirWithSddl(open, L"D:P(A;OICI;FA;;;WD)"), 0u);
  const std::string prog = open + "\\base\\Apps\\Prog";
  for (const std::string& dir : {open + "\\base", open + "\\base\\Apps", prog}) {
    ASSERT_EQ(MakeDirWithSddl(dir, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"), 0u) << dir;
  }
  Status below = win::OnlyAdministratorsCanChange(prog);
  EXPECT_TRUE(below) << below.error().message();
  Status asParent = win::OnlyAdministratorsCanChange(open + "\\Prog");
  ASSERT_FALSE(asParent);
  EXPECT_EQ(asParent.error().message(), open + kChangeable);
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
