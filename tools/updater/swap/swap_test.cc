/*
 * Tests swap, its handling of a leftover TARGET.old, and filesToAsk. Some tests use real
 * directories in a temporary folder; others use a fake file system whose hooks and injected
 * failures steer single operations. Real-disk tests hold a tree busy with a helper process or an
 * open file. Fake tests check where the installation ends up, which journal lines appear, which
 * steps are told, and which tree the holders query is asked about. Windows-only tests check the
 * platform behaviour that the retries and the junction case rely on.
 */
#include "swap/swap.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>

#include "base/winpath.h"
#include "platform/fs.h"
#include "platform/handle.h"
#include "platform/syserror.h"
#include "platform/win32.h"
#include "testing/fake_fs.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/ticking_clock.h"
#include "testing/windows_only.h"

namespace qu {
namespace {

using testing::Exists;
using testing::MakeDirs;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Must equal the error renameFresh returns for SwapFault::kSecondRename.
const std::string kSabotage = "seconde renomination sabotee (QUARNEL_UPDATER_TEST_FAIL_SWAP)";
// The journal line written each time a tree is renamed back to the target.
const std::string kPutBack = "ancienne version remise en place";

// The helper that locks a directory by working in it, built beside this
// test.
std::string HolderExe() {
  wchar_t self[MAX_PATH];
  // With a null module this gives the test executable's own path; n is its length in characters.
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return winpath::Join(winpath::Dir(win::Narrow(std::wstring_view(self, n))), "qu_cwd_holder.exe");
}

using testing::TickingClock;

class SwapTest : public ::testing::Test {
 protected:
  // Only the fresh tree exists at first; each test builds the target or a leftover TARGET.old
  // itself. old spells out what oldPath gives for target.
  void SetUp() override {
    target = dir.Sub("App");
    old = target + ".old";
    fresh = dir.Sub(".quarnel-nouveau-4242");
    MakeDirs(fresh + "\\bin");
    WriteFile(fresh + "\\version.txt", "new");
    WriteFile(fresh + "\\bin\\app.exe", "new exe");
  }

  // The sub directory lets a test see that nothing of the old tree survives at the target.
  void MakeTree(const std::string& path, const std::string& version) {
    MakeDirs(path + "\\sub");
    WriteFile(path + "\\version.txt", version);
    WriteFile(path + "\\sub\\data.txt", "data");
  }

  static std::string Version(const std::string& path) {
    std::string p = path + "\\version.txt";
    return Exists(p) ? ReadFile(p) : "<none>";
  }

  TempDir dir;
  std::string target, old, fresh;
  RecordingLog log;
};

TEST_F(SwapTest, TargetPresentIsReplaced) {
  MakeTree(target, "old");
  Status st = swap(fresh, target, Duration{kSecond}, log);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(Version(target), "new");
  EXPECT_EQ(ReadFile(target + "\\bin\\app.exe"), "new exe");
  EXPECT_FALSE(Exists(target + "\\sub"));
  EXPECT_FALSE(Exists(old));
  EXPECT_FALSE(Exists(fresh));
  // No line means no rename was retried and nothing was put back.
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(SwapTest, TargetMissingGetsTheFreshTree) {
  Status st = swap(fresh, target, Duration{kSecond}, log);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(Version(target), "new");
  EXPECT_FALSE(Exists(old));
  EXPECT_FALSE(Exists(fresh));
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(SwapTest, TargetThatIsAFileIsReplacedAndDeleted) {
  // A read-only file at the target: it moves aside as TARGET.old, and removeTree still deletes it.
  WriteFile(target, "a file");
  ASSERT_TRUE(fs::Chmod(target, 0444));
  Status st = swap(fresh, target, Duration{kSecond}, log);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(Version(target), "new");
  EXPECT_FALSE(Exists(old));
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(SwapTest, LeftoverOldTreeIsRemovedFirst) {
  MakeTree(target, "old");
  MakeTree(old, "older");
  // A read-only file in the leftover, which clearOldPath must remove before any rename.
  WriteFile(old + "\\sub\\ro.txt", "x");
  ASSERT_TRUE(fs::Chmod(old + "\\sub\\ro.txt", 0444));
  Status st = swap(fresh, target, Duration{kSecond}, log);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(Version(target), "new");
  EXPECT_FALSE(Exists(old));
  // The target was present, so the leftover is deleted rather than put back, and no line is
  // written.
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(SwapTest, LeftoverThatCannotBeRemovedStopsBeforeAnyMove) {
  MakeTree(target, "old");
  MakeTree(old, "older");
  auto busy = fs::File::OpenRead(old + "\\sub\\data.txt");
  ASSERT_TRUE(busy);
  // clearOldPath calls removeTree once, without retries, so span 0 changes nothing here; the open
  // file keeps the removal failing.
  Status st = swap(fresh, target, Duration{0}, log);
  ASSERT_FALSE(st);
  // The expected text is the kCleanupFailed format, "menage de OLD : ", followed by the removal's
  // own message.
  EXPECT_EQ(st.error().message(), "menage de " + old + " : remove " + old + "\\sub\\data.txt: " +
                                      sys::MessageText(ERROR_SHARING_VIOLATION));
  // The removal error's text is embedded, not wrapped.
  EXPECT_FALSE(st.error().HasSystemCode(ERROR_SHARING_VIOLATION));
  // The failure comes before any rename, so target and fresh are as they were.
  EXPECT_EQ(Version(target), "old");
  EXPECT_EQ(Version(fresh), "new");
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(SwapTest, InterruptedSwapLeftoverIsPutBackNotDeleted) {
  MakeTree(old, "old");  // an earlier swap stopped after moving the target away
  // Target missing, TARGET.old present: clearOldPath renames it back, then the swap moves it aside
  // again and deletes it once the fresh tree is in place. That gives exactly one put-back line.
  Status st = swap(fresh, target, Duration{kSecond}, log);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(log.lines, std::vector<std::string>{kPutBack});
  EXPECT_EQ(Version(target), "new");
  EXPECT_FALSE(Exists(old));
  EXPECT_FALSE(Exists(fresh));
}

TEST_F(SwapTest, InterruptedSwapLeftoverStaysWhenItCannotBePutBack) {
  MakeTree(old, "old");
  // The helper keeps old busy, so the rename back to the target fails.
  testing::CwdHolder holder(HolderExe(), old, 60000, dir.Sub("held"));
  TickingClock ticking;
  Status st = swap(fresh, target, Duration{0}, log, fs::System(), ticking);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "rename " + old + " " + target + ": " + sys::MessageText(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(Version(old), "old");
  EXPECT_TRUE(Exists(old + "\\sub\\data.txt"));
  // The only copy stays at TARGET.old; clearOldPath failed, so nothing reached the target.
  EXPECT_FALSE(Exists(target));
  EXPECT_EQ(Version(fresh), "new");
}

TEST_F(SwapTest, FaultSwitchWithTargetPresentPutsTheOldTreeBack) {
  MakeTree(target, "old");
  // The target is renamed aside, the fault fails the move into place, and the old tree is renamed
  // back with one put-back line.
  Status st = swap(fresh, target, Duration{kSecond}, log, nullptr, SwapFault::kSecondRename);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), kSabotage);
  EXPECT_EQ(log.lines, std::vector<std::string>{kPutBack});
  EXPECT_EQ(Version(target), "old");
  EXPECT_TRUE(Exists(target + "\\sub\\data.txt"));
  EXPECT_FALSE(Exists(old));
  EXPECT_EQ(Version(fresh), "new");  // the sequence removes it afterwards
}

TEST_F(SwapTest, FaultSwitchWithTargetMissingMovesNothing) {
  // With no target to move aside, the fault's error is returned with no rollback and no line.
  Status st = swap(fresh, target, Duration{kSecond}, log, nullptr, SwapFault::kSecondRename);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), kSabotage);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(Exists(target));
  EXPECT_FALSE(Exists(old));
  EXPECT_EQ(Version(fresh), "new");
}

TEST_F(SwapTest, FaultSwitchAfterRecoveryKeepsTheInstallation) {
  MakeTree(old, "old");
  // Two put-back lines: one when clearOldPath restores the leftover, one when the faulted swap
  // moves it back again.
  Status st = swap(fresh, target, Duration{kSecond}, log, nullptr, SwapFault::kSecondRename);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), kSabotage);
  EXPECT_EQ(log.lines, (std::vector<std::string>{kPutBack, kPutBack}));
  EXPECT_EQ(Version(target), "old");
  EXPECT_FALSE(Exists(old));
}

TEST_F(SwapTest, LockedTargetIsRetriedUntilTheLockGoes) {
  MakeTree(target, "old");
  std::optional<testing::CwdHolder> holder;
  // Success is expected within the 10 s span, after at least one retried rename of target to old.
  holder.emplace(HolderExe(), target, 700, dir.Sub("held"));
  Status st = swap(fresh, target, Duration{10 * kSecond}, log);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(Version(target), "new");
  EXPECT_FALSE(Exists(old));
  ASSERT_FALSE(log.lines.empty());
  const std::string head = "renommage " + target + " -> " + old + " : rename " + target + " " +
                           old + ": " + sys::MessageText(ERROR_SHARING_VIOLATION) +
                           ", nouvel essai dans ";
  // Every retry line is about the target's move aside, and the first waits the initial 100 ms.
  for (const std::string& line : log.lines) EXPECT_TRUE(line.starts_with(head)) << line;
  EXPECT_EQ(log.lines[0], head + "100ms");
}

TEST_F(SwapTest, LockedTargetFailsForGoodWithTheInstallationUntouched) {
  MakeTree(target, "old");
  testing::CwdHolder holder(HolderExe(), target, 60000, dir.Sub("held"));
  TickingClock clock;
  // With span 0, the expected error comes with no journal line, so the rename was not retried.
  Status st = swap(fresh, target, Duration{0}, log, fs::System(), clock);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "rename " + target + " " + old + ": " + sys::MessageText(ERROR_SHARING_VIOLATION));
  // renameRetry returns the rename error unchanged, so its system code stays, unlike the cleanup
  // error above.
  EXPECT_TRUE(st.error().HasSystemCode(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(Version(target), "old");
  EXPECT_FALSE(Exists(old));
  EXPECT_EQ(Version(fresh), "new");
}

TEST_F(SwapTest, FreshTreeThatCannotMove) {
  // The fresh tree is held, so its move into place fails; the old tree, if
  // any, goes back.
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "target present" : "target missing");
    if (present) MakeTree(target, "old");
    // Each pass gets its own marker path.
    std::string marker = dir.Sub(present ? "held1" : "held2");
    testing::CwdHolder holder(HolderExe(), fresh, 60000, marker);
    TickingClock clock;
    RecordingLog lines;
    Status st = swap(fresh, target, Duration{0}, lines, fs::System(), clock);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "rename " + fresh + " " + target + ": " + sys::MessageText(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(lines.lines,
              present ? std::vector<std::string>{kPutBack} : std::vector<std::string>{});
    EXPECT_EQ(Version(target), present ? "old" : "<none>");
    EXPECT_FALSE(Exists(old));
    EXPECT_EQ(Version(fresh), "new");
    // Clears the target so that the next pass starts with it missing.
    testing::DeleteTree(target);
  }
}

TEST(SwapFake, FailedMoveBackNamesWhereTheInstallationIs) {
  testing::FakeFs fake;
  const std::string target = "C:\\Apps\\App", old = target + ".old",
                    fresh = "C:\\Apps\\.quarnel-nouveau-4242";
  fake.AddFile(target + "\\version.txt", "old");
  fake.AddFile(old + "\\sub\\data.txt", "older");  // an old leftover, removed first
  fake.AddFile(fresh + "\\version.txt", "new");
  // Something recreates the installation directory while the swap runs: the
  // move into place and the move back both meet a directory there.
  fake.SetHook(
      [&](testing::FakeFs::Op op, std::string_view from, std::string_view) -> std::optional<Error> {
        // The hook fires before the fake performs the operation, so the move of fresh meets an
        // existing directory. The move back meets the same directory, though the hook acts only on
        // renames from fresh.
        if (op == testing::FakeFs::Op::kRename && from == fresh) fake.AddDir(target);
        return std::nullopt;
      });
  TickingClock clock;
  RecordingLog log;
  // The leftover is removed, target goes to old (rename 1), fresh fails on the new directory
  // (rename 2), and the move back fails too (rename 3).
  Status st = swap(fresh, target, Duration{0}, log, fake, clock);
  ASSERT_FALSE(st);
  const std::string denied = sys::MessageText(ERROR_ACCESS_DENIED);
  EXPECT_EQ(st.error().message(), "rename " + fresh + " " + target + ": " + denied);
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"RETOUR ARRIERE IMPOSSIBLE, ancienne version dans " + old +
                                     " : rename " + old + " " + target + ": " + denied});
  // old now holds the former installation; the leftover's sub directory was removed before the
  // renames.
  EXPECT_EQ(fake.Content(old + "\\version.txt"), "old");
  EXPECT_FALSE(fake.Exists(old + "\\sub"));
  EXPECT_EQ(fake.Content(fresh + "\\version.txt"), "new");
  // Three renames in all, so span 0 gave no retries.
  EXPECT_EQ(fake.Calls(testing::FakeFs::Op::kRename), 3);
}

// The swap says where the installation that stood at the target is on
// every way out, also when an exception cuts it short, so that a failed run
// can put back what it moved out of that tree.
const std::string kFakeTarget = "C:\\Apps\\App", kFakeOld = kFakeTarget + ".old",
                  kFakeFresh = "C:\\Apps\\.quarnel-nouveau-4242";

TEST(SwapFake, TellsWhereTheOldTreeStands) {
  using Op = testing::FakeFs::Op;
  struct Case {
    const char* name;
    bool targetPresent;
    // Captureless lambdas convert to this pointer; they reach the file-level paths without
    // capturing them.
    void (*arrange)(testing::FakeFs& fake);
    bool throws;
    OldTree where;
  } cases[] = {
      {"success", true, [](testing::FakeFs&) {}, false, OldTree::kReplaced},
      {"target missing, success", false, [](testing::FakeFs&) {}, false, OldTree::kReplaced},
      {"leftover that resists", true,
       [](testing::FakeFs& fake) {
         fake.AddFile(kFakeOld + "\\left.txt");
         fake.Fail(Op::kRemoveFile, kFakeOld + "\\left.txt", ERROR_SHARING_VIOLATION);
       },
       false, OldTree::kAtTarget},
      {"locked target", true,
       [](testing::FakeFs& fake) { fake.Fail(Op::kRename, kFakeTarget, ERROR_SHARING_VIOLATION); },
       false, OldTree::kAtTarget},
      {"fresh tree held, moved back", true,
       [](testing::FakeFs& fake) { fake.Fail(Op::kRename, kFakeFresh, ERROR_SHARING_VIOLATION); },
       false, OldTree::kAtTarget},
      {"fresh tree held, move back refused", true,
       [](testing::FakeFs& fake) {
         fake.Fail(Op::kRename, kFakeFresh, ERROR_SHARING_VIOLATION);
         fake.Fail(Op::kRename, kFakeOld, ERROR_SHARING_VIOLATION);
       },
       false, OldTree::kAtOldPath},
      {"exception at the move into place", true,
       [](testing::FakeFs& fake) {
         fake.SetHook([](Op op, std::string_view from, std::string_view) -> std::optional<Error> {
           // Thrown inside the fake's rename after the target was moved aside, so where must
           // already say kAtOldPath.
           if (op == Op::kRename && from == kFakeFresh) throw std::bad_alloc();
           return std::nullopt;
         });
       },
       true, OldTree::kAtOldPath},
      {"leftover put back, then the fresh tree held", false,
       [](testing::FakeFs& fake) {
         // Target missing: this leftover goes back to the target, is moved aside again, and
         // returns once the fresh tree fails to move.
         fake.AddFile(kFakeOld + "\\version.txt", "old");
         fake.Fail(Op::kRename, kFakeFresh, ERROR_SHARING_VIOLATION);
       },
       false, OldTree::kAtTarget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeFs fake;
    fake.AddDir("C:\\Apps");
    if (c.targetPresent) fake.AddFile(kFakeTarget + "\\version.txt", "old");
    fake.AddFile(kFakeFresh + "\\version.txt", "new");
    c.arrange(fake);
    TickingClock clock;
    RecordingLog log;
    OldTree where = OldTree::kReplaced;  // the swap sets it first thing
    // The steps are told once each: the renames' start with nothing left
    // at TARGET.old, the fresh tree in place before the old one goes.
    int renaming = 0, replaced = 0;
    auto present = [&](const std::string& p) { return fake.Stat(p).has_value(); };
    SwapSteps steps{[&] {
                      ++renaming;
                      EXPECT_FALSE(present(kFakeOld));
                      EXPECT_TRUE(present(kFakeFresh));
                    },
                    [&] {
                      ++replaced;
                      EXPECT_FALSE(present(kFakeFresh));
                      EXPECT_TRUE(present(kFakeTarget));
                      // TARGET.old exists here only when there was a target to move aside; its
                      // deletion comes after this step.
                      EXPECT_EQ(present(kFakeOld), c.targetPresent);
                    }};
    bool threw = false;
    // The result is ignored; only where, the steps and the exception are checked.
    try {
      (void)swap(kFakeFresh, kFakeTarget, Duration{0}, log, fake, clock, &where, {},
                 SwapFault::kNone, steps);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.throws);
    EXPECT_EQ(where, c.where);
    // Only the resisting leftover stops the swap before its first rename, so renaming is never
    // told in that case.
    EXPECT_EQ(renaming, std::string_view(c.name) == "leftover that resists" ? 0 : 1);
    // replaced is told exactly when the swap ends with the fresh tree in place.
    EXPECT_EQ(replaced, where == OldTree::kReplaced ? 1 : 0);
  }
}

// A rename or the removal of a leftover old tree that finally fails because
// the tree is in use names what uses it, asked about the tree that would
// not move; other failures, and an answer that names nobody, leave the
// error as it was.
TEST(SwapFake, NamesWhatHoldsTheTree) {
  using Op = testing::FakeFs::Op;
  const std::string denied = sys::MessageText(ERROR_ACCESS_DENIED);
  const std::string sharing = sys::MessageText(ERROR_SHARING_VIOLATION);
  // The suffix added when the holders function names processes, in the order it returns them.
  const std::string holders = " (utilise par app.exe pid 12, helper.exe pid 40)";
  struct Case {
    const char* name;
    void (*arrange)(testing::FakeFs& fake);
    std::string asked;  // the tree asked about, "" for no question
    std::string error;
  } cases[] = {
      {"target in use",
       [](testing::FakeFs& fake) { fake.Fail(Op::kRename, kFakeTarget, ERROR_ACCESS_DENIED); },
       kFakeTarget, "rename " + kFakeTarget + " " + kFakeOld + ": " + denied + holders},
      {"fresh tree in use",
       [](testing::FakeFs& fake) { fake.Fail(Op::kRename, kFakeFresh, ERROR_SHARING_VIOLATION); },
       kFakeFresh, "rename " + kFakeFresh + " " + kFakeTarget + ": " + sharing + holders},
      {"leftover old tree in use",
       [](testing::FakeFs& fake) {
         fake.AddFile(kFakeOld + "\\app.dll");
         fake.Fail(Op::kRemoveFile, kFakeOld + "\\app.dll", ERROR_LOCK_VIOLATION);
       },
       kFakeOld,
       "menage de " + kFakeOld + " : remove " + kFakeOld +
           "\\app.dll: " + sys::MessageText(ERROR_LOCK_VIOLATION) + holders},
      {"not a matter of use",
       [](testing::FakeFs& fake) { fake.Fail(Op::kRename, kFakeTarget, ERROR_DISK_FULL); }, "",
       "rename " + kFakeTarget + " " + kFakeOld + ": " + sys::MessageText(ERROR_DISK_FULL)},
  };
  for (bool named : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (named ? "" : ", nobody named"));
      testing::FakeFs fake;
      fake.AddFile(kFakeTarget + "\\version.txt", "old");
      fake.AddFile(kFakeFresh + "\\version.txt", "new");
      c.arrange(fake);
      std::vector<std::string> asked;
      // Records each tree asked about, and answers two processes or none according to named.
      HoldersOf who = [&](std::string_view tree) {
        asked.emplace_back(tree);
        return named ? std::vector<RunningProgram>{{12, "app.exe"}, {40, "helper.exe"}}
                     : std::vector<RunningProgram>{};
      };
      TickingClock clock;
      RecordingLog log;
      Status st = swap(kFakeFresh, kFakeTarget, Duration{0}, log, fake, clock, nullptr, who);
      ASSERT_FALSE(st);
      std::string want = c.error;
      // With nobody named, the expected message is the same error without the suffix.
      if (!named && want.ends_with(holders)) want.resize(want.size() - holders.size());
      EXPECT_EQ(st.error().message(), want);
      // Exactly one question, about the tree that would not move. A full disk is no matter of use,
      // so in that case nothing is asked.
      EXPECT_EQ(asked,
                c.asked.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.asked});
      // A rename's system code stays in the chain: callers still tell what
      // failed.
      if (want.starts_with("rename ")) {
        EXPECT_TRUE(st.error().SystemCode().has_value());
      }
    }
  }
}

// What is put to the system about a tree of many files: executables and
// DLLs first, at most the cap, links not followed, and no listing past the
// time allowed.
TEST(FilesToAsk, MappedFilesFirstWithinTheLimits) {
  testing::FakeFs fake;
  fake.AddFile("C:\\T\\readme.txt");
  fake.AddFile("C:\\T\\a\\data.bin");
  fake.AddFile("C:\\T\\a\\b\\plugin.DLL");
  fake.AddFile("C:\\T\\app.exe");
  fake.AddFile("C:\\Elsewhere\\other.dll");
  fake.AddLink("C:\\T\\link", "C:\\Elsewhere");
  TickingClock clock;
  // The link under C:\T is not followed, so other.dll beyond it is never listed.
  auto asked = filesToAsk(fake, clock, "C:\\T", {.files = 10, .listing = Duration{kSecond}});
  // Executables and DLLs come first, matched regardless of case (.DLL), then the rest; within each
  // group, a file of C:\T comes before a deeper one.
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], "C:\\T\\app.exe");
  EXPECT_EQ(asked[1], "C:\\T\\a\\b\\plugin.DLL");
  EXPECT_EQ(std::vector<std::string>(asked.begin() + 2, asked.end()),
            (std::vector<std::string>{"C:\\T\\readme.txt", "C:\\T\\a\\data.bin"}));
  // A cap of 2 keeps the two mapped files and drops the others.
  EXPECT_EQ(filesToAsk(fake, clock, "C:\\T", {.files = 2, .listing = Duration{kSecond}}),
            (std::vector<std::string>{"C:\\T\\app.exe", "C:\\T\\a\\b\\plugin.DLL"}));
  // No time to list: the first directory only, then nothing more.
  EXPECT_EQ(filesToAsk(fake, clock, "C:\\T", {.files = 10, .listing = Duration{0}}),
            (std::vector<std::string>{"C:\\T\\app.exe", "C:\\T\\readme.txt"}));
}

TEST_F(SwapTest, OldTreeThatResistsAfterSuccessIsOnlyReported) {
  MakeTree(target, "old");
  // Renaming a directory that holds an open file works here, deleting the
  // file does not.
  auto busy = fs::File::OpenRead(target + "\\sub\\data.txt");
  ASSERT_TRUE(busy);
  // The rename aside succeeds; deleting TARGET.old then fails on the open file, which is only
  // journaled and still leaves the swap a success.
  Status st = swap(fresh, target, Duration{kSecond}, log);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(Version(target), "new");
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"menage de " + old + " : remove " + old + "\\sub\\data.txt: " +
                                     sys::MessageText(ERROR_SHARING_VIOLATION)});
  EXPECT_TRUE(Exists(old + "\\sub\\data.txt"));
  // version.txt is gone, so the removal went on past the file it could not delete.
  EXPECT_FALSE(Exists(old + "\\version.txt"));
  // Closing the file lets the next swap's clearOldPath remove what was left.
  ASSERT_TRUE(busy->Close());

  // The next swap removes the remains first.
  MakeDirs(fresh);
  // The first fresh tree now stands at the target, so a new one is written for the second swap.
  WriteFile(fresh + "\\version.txt", "newer");
  RecordingLog next;
  ASSERT_TRUE(swap(fresh, target, Duration{kSecond}, next));
  EXPECT_EQ(Version(target), "newer");
  EXPECT_FALSE(Exists(old));
  // The leftover is removed silently, because the target is present and no rename was retried.
  EXPECT_TRUE(next.lines.empty());
}

// The swap's retries rest on this: Windows refuses to rename a directory
// while a file below it is open without delete sharing (Wine allows it,
// which is why the other tests lock with a working directory instead).
TEST(SwapWindows, DirectoryWithAnOpenFileBelowCannotBeRenamed) {
  QU_WINDOWS_ONLY("Wine renames a directory whose files are open");
  TempDir dir;
  MakeDirs(dir.Sub("App\\sub"));
  WriteFile(dir.Sub("App\\sub\\busy.txt"), "x");
  const std::wstring from = win::Wide(dir.Sub("App")), to = win::Wide(dir.Sub("App.old"));
  {
    // The enclosing block closes this handle before the second MoveFileExW.
    auto busy = fs::File::OpenRead(dir.Sub("App\\sub\\busy.txt"));  // no delete sharing
    ASSERT_TRUE(busy);
    EXPECT_FALSE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
    DWORD code = GetLastError();
    // Either code can come back; both are among those for which the swap asks who holds the tree.
    EXPECT_TRUE(code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) << code;
  }
  // With the handle closed, the same rename succeeds.
  EXPECT_TRUE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
}

TEST_F(SwapTest, OpenFileInTheInstallationIsRetriedThenLeftInPlace) {
  QU_WINDOWS_ONLY("Wine renames a directory whose files are open");
  MakeTree(target, "old");
  auto busy = fs::File::OpenRead(target + "\\sub\\data.txt");
  ASSERT_TRUE(busy);
  // The open file keeps the rename aside failing through the 1 s span, so the swap stops before
  // any tree moves.
  Status st = swap(fresh, target, Duration{kSecond}, log);
  ASSERT_FALSE(st);
  EXPECT_EQ(Version(target), "old");
  EXPECT_EQ(ReadFile(target + "\\sub\\data.txt"), "data");
  EXPECT_FALSE(Exists(old));
  EXPECT_EQ(Version(fresh), "new");
}

// An installation reached through a junction: the swap works on the path as
// given, so the junction itself moves aside and is removed as a link; the
// directory it led to is left as it was.
TEST_F(SwapTest, InstallationThroughAJunction) {
  QU_WINDOWS_ONLY("Wine makes no usable junction");
  std::string real = dir.Sub("elsewhere\\App");
  MakeTree(real, "old");
  // The junction stands at target and leads to the real tree.
  ASSERT_EQ(testing::MakeJunction(target, real), 0ul);
  ASSERT_EQ(Version(target), "old");

  Status st = swap(fresh, target, Duration{kSecond}, log);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(Version(target), "new");
  // The target is now the fresh directory itself, not a reparse point.
  EXPECT_EQ(GetFileAttributesW(win::Wide(target).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_FALSE(Exists(old));
  EXPECT_FALSE(Exists(fresh));
  // The junction was removed from TARGET.old as a link, so the tree it led to keeps its files.
  EXPECT_EQ(Version(real), "old");
  EXPECT_EQ(ReadFile(real + "\\sub\\data.txt"), "data");
}

}  // namespace
}  // namespace qu
