#include "proc_windows/disentangle_self.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/format.h"
#include "base/winpath.h"
#include "platform/fs.h"
#include "platform/handle.h"
#include "platform/syserror.h"
#include "platform/win32.h"
#include "testing/fake_fs.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/windows_only.h"

namespace qu {
namespace {

using testing::Exists;
using testing::MakeDirs;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr uint32_t kPid = 4242;

// The relay as if running from `exe`, with the process id kPid.
void DisentangleAs(const Expected<std::string>& exe, std::string_view target, Log& log,
                   fs::FileSystem& fs = fs::System()) {
  disentangleSelf(target, log, fs, exe, kPid);
}

std::string ExiledLine(const std::string& parked) {
  return "exe du relais exile en " + parked + " le temps de la bascule";
}

TEST(ParkedName, ExactPatternWithLetterCase) {
  for (const char* yes : {"quarnel_updater-1.stale", "quarnel_updater-.stale",
                          "quarnel_updater-a.b-c.stale", "quarnel_updater-.stale.stale"}) {
    EXPECT_TRUE(isDisentangledName(yes)) << yes;
  }
  for (const char* no : {"Quarnel_updater-1.stale", "quarnel_updater-1.STALE",
                         "quarnel_updater-1.stal", "quarnel_updater-1.stale.txt",
                         "xquarnel_updater-1.stale", "quarnel_updater.stale", "QUARNE~1.STA", ""}) {
    EXPECT_FALSE(isDisentangledName(no)) << no;
  }
}

class SelfExileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target = dir.Sub("App");
    MakeDirs(target + "\\bin");
    WriteFile(target + "\\version.txt", "old");
    parked = dir.Sub("quarnel_updater-4242.stale");
  }
  TempDir dir;
  std::string target, parked;
  RecordingLog log;
};

TEST_F(SelfExileTest, RelayInsideTheInstallationIsParked) {
  struct Case {
    const char* name;
    std::string exe;       // relative to the temporary directory
    std::string targetAs;  // the target path as the command line gives it
  };
  const std::vector<Case> cases = {
      {"at the top", "App\\relay.exe", "App"},
      {"in a subfolder", "App\\bin\\relay.exe", "App"},
      {"target in another letter case", "App\\relay.exe", "APP"},
      {"target with a trailing element to clean", "App\\relay.exe", "App\\bin\\.."},
      {"a subfolder named with two leading dots", "App\\..data\\relay.exe", "App"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string exe = dir.Sub(c.exe);
    MakeDirs(winpath::Dir(exe));
    WriteFile(exe, "relay");
    RecordingLog lines;
    DisentangleAs(exe, dir.Sub(c.targetAs), lines);
    EXPECT_EQ(lines.lines, std::vector<std::string>{ExiledLine(parked)});
    EXPECT_FALSE(Exists(exe));
    EXPECT_EQ(ReadFile(parked), "relay");
    EXPECT_EQ(ReadFile(target + "\\version.txt"), "old");
    testing::DeleteTree(parked);
  }
}

TEST_F(SelfExileTest, RelayElsewhereOnlyCleansUp) {
  WriteFile(dir.Sub("quarnel_updater-17.stale"), "ended run");
  for (const char* where :
       {"relay.exe", "elsewhere\\relay.exe", "App2\\relay.exe", "App.old\\relay.exe"}) {
    SCOPED_TRACE(where);
    std::string exe = dir.Sub(where);
    MakeDirs(winpath::Dir(exe));
    WriteFile(exe, "relay");
    DisentangleAs(exe, target, log);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(Exists(exe));
    EXPECT_FALSE(Exists(parked));
  }
  EXPECT_FALSE(Exists(dir.Sub("quarnel_updater-17.stale")));
}

TEST_F(SelfExileTest, NothingMovesWhenAPathCannotBeResolved) {
  WriteFile(dir.Sub("quarnel_updater-17.stale"), "ended run");
  std::string exe = target + "\\relay.exe";
  WriteFile(exe, "relay");
  // The target does not exist, the executable does not exist, the
  // executable path is not available, the volumes differ.
  DisentangleAs(exe, dir.Sub("Missing"), log);
  DisentangleAs(target + "\\gone.exe", target, log);
  DisentangleAs(Error("no path"), target, log);
  // This test program lies on another volume than the temporary directory
  // under Wine (Z: against C:); skipped where both share one.
  auto self = executablePath();
  ASSERT_TRUE(self);
  if (!winpath::SameName(winpath::VolumeName(*self), winpath::VolumeName(target))) {
    DisentangleAs(*self, target, log);
    EXPECT_TRUE(Exists(*self));
  }
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(Exists(exe));
  EXPECT_FALSE(Exists(parked));
  // The clean-up ran all the same.
  EXPECT_FALSE(Exists(dir.Sub("quarnel_updater-17.stale")));
}

TEST_F(SelfExileTest, CleanUpDeletesOnlyExactMatchesThatAreFree) {
  const std::vector<std::string> deleted = {"quarnel_updater-17.stale", "quarnel_updater-.stale",
                                            "quarnel_updater-18.stale" /* read-only */,
                                            "quarnel_updater-19.stale" /* empty directory */,
                                            "quarnel_updater-28.stale" /* read-only, empty */};
  const std::vector<std::string> kept = {"Quarnel_updater-20.stale",
                                         "QUARNEL_UPDATER-21.STALE",
                                         "quarnel_updater-22.stale.txt",
                                         "quarnel_updater-23.stal",
                                         "quarnel_updater-24.stalex",
                                         "xquarnel_updater-25.stale",
                                         "quarnel_updater-26.stale" /* still running */,
                                         "quarnel_updater-27.stale" /* non-empty directory */};
  for (const std::string& n : deleted) WriteFile(dir.Sub(n), "x");
  for (const std::string& n : kept) WriteFile(dir.Sub(n), "x");
  ASSERT_TRUE(fs::Chmod(dir.Sub("quarnel_updater-18.stale"), 0444));
  testing::DeleteTree(dir.Sub("quarnel_updater-19.stale"));
  MakeDirs(dir.Sub("quarnel_updater-19.stale"));
  testing::DeleteTree(dir.Sub("quarnel_updater-28.stale"));
  MakeDirs(dir.Sub("quarnel_updater-28.stale"));
  ASSERT_TRUE(fs::System().SetAttributes(dir.Sub("quarnel_updater-28.stale"),
                                         fs::attr::kDirectory | fs::attr::kReadOnly));
  testing::DeleteTree(dir.Sub("quarnel_updater-27.stale"));
  MakeDirs(dir.Sub("quarnel_updater-27.stale"));
  WriteFile(dir.Sub("quarnel_updater-27.stale\\f"), "x");
  // A relay that still runs holds its image: it cannot be deleted.
  auto running = fs::File::OpenRead(dir.Sub("quarnel_updater-26.stale"));
  ASSERT_TRUE(running);

  DisentangleAs(dir.Sub("quarnel_updater-26.stale"), target, log);
  EXPECT_TRUE(log.lines.empty());
  for (const std::string& n : deleted) EXPECT_FALSE(Exists(dir.Sub(n))) << n;
  for (const std::string& n : kept) EXPECT_TRUE(Exists(dir.Sub(n))) << n;
}

TEST_F(SelfExileTest, ParkedNameInUseIsReplaced) {
  WriteFile(parked, "an earlier relay with the same id");
  ASSERT_TRUE(fs::Chmod(parked, 0444));
  WriteFile(target + "\\relay.exe", "relay");
  DisentangleAs(target + "\\relay.exe", target, log);
  EXPECT_EQ(log.lines, std::vector<std::string>{ExiledLine(parked)});
  EXPECT_EQ(ReadFile(parked), "relay");
}

TEST_F(SelfExileTest, FailedMoveIsOnlyReported) {
  std::string exe = target + "\\relay.exe";
  WriteFile(exe, "relay");
  auto busy = fs::File::OpenRead(exe);  // no delete sharing: the rename fails
  ASSERT_TRUE(busy);
  DisentangleAs(exe, target, log);
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"exil de l'exe du relais : rename " + exe + " " + parked +
                                     ": " + sys::MessageText(ERROR_SHARING_VIOLATION)});
  EXPECT_TRUE(Exists(exe));
  EXPECT_FALSE(Exists(parked));
}

// Links the test machine cannot make: a relay reached through a junction
// into the installation is inside it and is parked; one whose junction
// leads out stays.
TEST(SelfExileFake, LinksAreResolvedBeforeJudgingInsideOrOut) {
  testing::FakeFs fake;
  fake.AddFile("C:\\Apps\\App\\relay.exe", "relay");
  fake.AddFile("C:\\Tools\\relay.exe", "tool");
  fake.AddLink("C:\\Links\\ToApp", "C:\\Apps\\App");
  fake.AddLink("C:\\Apps\\App\\tools", "C:\\Tools");

  RecordingLog outside;
  DisentangleAs(std::string("C:\\Apps\\App\\tools\\relay.exe"), "C:\\Apps\\App", outside, fake);
  EXPECT_TRUE(outside.lines.empty());
  EXPECT_EQ(fake.Content("C:\\Tools\\relay.exe"), "tool");

  RecordingLog inside;
  DisentangleAs(std::string("C:\\Links\\ToApp\\relay.exe"), "C:\\Apps\\App", inside, fake);
  const std::string parked = "C:\\Apps\\quarnel_updater-4242.stale";
  EXPECT_EQ(inside.lines, std::vector<std::string>{ExiledLine(parked)});
  EXPECT_EQ(fake.Content(parked), "relay");
  EXPECT_FALSE(fake.Exists("C:\\Apps\\App\\relay.exe"));
}

// A failed update puts the parked relay back into the old installation:
// where it was when that installation is in place again, at its place in
// the tree when the installation was left at another path (TARGET.old).
class RestoreFake : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.AddFile("C:\\Apps\\App\\bin\\relay.exe", "relay");
    fake.AddFile("C:\\Apps\\App\\version.txt", "old");
    disentangleSelf("C:\\Apps\\App", exiled, fake, std::string("C:\\Apps\\App\\bin\\relay.exe"),
                    kPid, &parked);
    ASSERT_TRUE(parked);
  }
  testing::FakeFs fake;
  RecordingLog exiled, log;
  std::optional<DisentangledExe> parked;
  const std::string parkedPath = "C:\\Apps\\quarnel_updater-4242.stale";
};

TEST_F(RestoreFake, TheMoveAsideIsRecorded) {
  EXPECT_EQ(parked->from, "C:\\Apps\\App\\bin\\relay.exe");
  EXPECT_EQ(parked->to, parkedPath);
  EXPECT_EQ(parked->inside, "bin\\relay.exe");
  EXPECT_EQ(exiled.lines, std::vector<std::string>{ExiledLine(parkedPath)});

  // Nothing is recorded when nothing moved: a relay outside, a failed move.
  fake.AddFile("C:\\Tools\\relay.exe", "tool");
  std::optional<DisentangledExe> none;
  disentangleSelf("C:\\Apps\\App", log, fake, std::string("C:\\Tools\\relay.exe"), kPid, &none);
  EXPECT_FALSE(none);
  fake.AddFile("C:\\Apps\\App\\relay2.exe", "relay");
  fake.Fail(testing::FakeFs::Op::kRename, "", ERROR_ACCESS_DENIED);
  disentangleSelf("C:\\Apps\\App", log, fake, std::string("C:\\Apps\\App\\relay2.exe"), kPid,
                  &none);
  EXPECT_FALSE(none);
  EXPECT_EQ(fake.Content("C:\\Apps\\App\\relay2.exe"), "relay");
}

TEST_F(RestoreFake, BackWhereItWas) {
  undoDisentangle(*parked, "", log, fake);
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"exe du relais remis en C:\\Apps\\App\\bin\\relay.exe"});
  EXPECT_EQ(fake.Content("C:\\Apps\\App\\bin\\relay.exe"), "relay");
  EXPECT_FALSE(fake.Exists(parkedPath));
}

TEST_F(RestoreFake, IntoTheTreeLeftAtTheOldPath) {
  ASSERT_TRUE(fake.Rename("C:\\Apps\\App", "C:\\Apps\\App.old"));  // a refused move back
  undoDisentangle(*parked, "C:\\Apps\\App.old", log, fake);
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"exe du relais remis en C:\\Apps\\App.old\\bin\\relay.exe"});
  EXPECT_EQ(fake.Content("C:\\Apps\\App.old\\bin\\relay.exe"), "relay");
  EXPECT_EQ(fake.Content("C:\\Apps\\App.old\\version.txt"), "old");
  EXPECT_FALSE(fake.Exists(parkedPath));
  EXPECT_FALSE(fake.Exists("C:\\Apps\\App"));
}

TEST_F(RestoreFake, FailureIsOneLineAndTheFileStaysParked) {
  // The installation is not where the record says: the rename fails.
  ASSERT_TRUE(fake.Rename("C:\\Apps\\App", "C:\\Apps\\App.old"));
  undoDisentangle(*parked, "", log, fake);
  EXPECT_EQ(log.lines, std::vector<std::string>{"retour de l'exe du relais : rename " + parkedPath +
                                                " C:\\Apps\\App\\bin\\relay.exe: " +
                                                sys::MessageText(ERROR_PATH_NOT_FOUND)});
  EXPECT_EQ(fake.Content(parkedPath), "relay");
  EXPECT_EQ(fake.Calls(testing::FakeFs::Op::kRename), 3);  // park, the test's move, one try
}

// Reached through a junction, the relay goes back to its real place, which
// the installation's own path leads to as well.
TEST(RestoreFakeLinks, ThroughAJunction) {
  testing::FakeFs fake;
  fake.AddFile("C:\\Real\\App\\relay.exe", "relay");
  fake.AddLink("C:\\Apps\\App", "C:\\Real\\App");
  RecordingLog log;
  std::optional<DisentangledExe> parked;
  disentangleSelf("C:\\Apps\\App", log, fake, std::string("C:\\Apps\\App\\relay.exe"), kPid,
                  &parked);
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->from, "C:\\Real\\App\\relay.exe");
  EXPECT_EQ(parked->inside, "relay.exe");
  // The swap moved the junction itself to App.old and could not move it back.
  ASSERT_TRUE(fake.Rename("C:\\Apps\\App", "C:\\Apps\\App.old"));
  undoDisentangle(*parked, "C:\\Apps\\App.old", log, fake);
  EXPECT_EQ(fake.Content("C:\\Real\\App\\relay.exe"), "relay");
  EXPECT_EQ(log.lines.back(), "exe du relais remis en C:\\Apps\\App.old\\relay.exe");
}

TEST(SelfExile, ExecutablePathIsThisProgram) {
  auto exe = executablePath();
  ASSERT_TRUE(exe) << exe.error().message();
  EXPECT_TRUE(winpath::SameName(winpath::Base(*exe), "disentangle_self_tests.exe")) << *exe;
  EXPECT_TRUE(winpath::IsAbs(*exe));
  EXPECT_TRUE(Exists(*exe));
  auto resolved = resolveLinks(fs::System(), *exe);
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_TRUE(winpath::SameName(*resolved, winpath::Clean(*exe))) << *resolved;
  auto missing = resolveLinks(fs::System(), winpath::Join(winpath::Dir(*exe), "no\\such\\file"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(fs::IsNotExist(missing.error()));
}

// The real relay path: a program copied into the installation moves itself
// aside under its own process id.  (Wine cannot start a program whose path
// exceeds MAX_PATH, so the long-path buffer growth is not exercised here.)
TEST_F(SelfExileTest, RunningProgramParksItself) {
  auto self = executablePath();
  ASSERT_TRUE(self);
  std::string probe = winpath::Join(winpath::Dir(*self), "qu_disentangle_probe.exe");
  for (const std::string& where : {target + "\\bin", target + "\\deeper\\still"}) {
    SCOPED_TRACE(where);
    MakeDirs(where);
    std::string copy = where + "\\qu_disentangle_probe.exe";
    ASSERT_TRUE(CopyFileW(win::Wide(winpath::ExtendedLength(probe)).c_str(),
                          win::Wide(winpath::ExtendedLength(copy)).c_str(), FALSE));
    std::string out = dir.Sub("probe.log");
    std::wstring cmd = win::Wide("\"" + copy + "\" \"" + target + "\" \"" + out + "\"");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(testing::StartProcess(win::Wide(copy).c_str(), cmd.data(), FALSE, CREATE_NO_WINDOW,
                                      &si, &pi))
        << GetLastError();
    win::UniqueHandle process(pi.hProcess);
    CloseHandle(pi.hThread);
    ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u);
    std::string parkedHere = dir.Sub(Sprintf("quarnel_updater-%d.stale", pi.dwProcessId));
    EXPECT_EQ(ReadFile(out), ExiledLine(parkedHere) + "\n");
    EXPECT_FALSE(Exists(copy));
    EXPECT_TRUE(Exists(parkedHere));
    testing::DeleteTree(parkedHere);
  }
}

// The installation reached through a junction, the relay's file named by
// the junction's path or by the real one: both resolve into the
// installation, and the file is parked beside the target as given.
TEST_F(SelfExileTest, InstallationThroughAJunction) {
  QU_WINDOWS_ONLY("Wine makes no usable junction");
  std::string real = dir.Sub("real\\App");
  MakeDirs(real + "\\bin");
  std::string link = dir.Sub("Linked");
  ASSERT_EQ(testing::MakeJunction(link, real), 0ul);
  for (const std::string& exe : {link + "\\bin\\relay.exe", real + "\\bin\\relay.exe"}) {
    SCOPED_TRACE(exe);
    WriteFile(real + "\\bin\\relay.exe", "relay");
    RecordingLog lines;
    DisentangleAs(exe, link, lines);
    std::string parkedHere = dir.Sub("quarnel_updater-4242.stale");
    EXPECT_EQ(lines.lines, std::vector<std::string>{ExiledLine(parkedHere)});
    EXPECT_FALSE(Exists(real + "\\bin\\relay.exe"));
    EXPECT_EQ(ReadFile(parkedHere), "relay");
    EXPECT_FALSE(Exists(dir.Sub("real\\quarnel_updater-4242.stale")));
    testing::DeleteTree(parkedHere);
  }
}

}  // namespace
}  // namespace qu
