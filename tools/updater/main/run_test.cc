// The sequence with stand-in stages: order, journal lines, exit codes and
// clean-up for every way out.
#include "main/run.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <stdexcept>

#include "archive/errors.h"
#include "platform/win32.h"
#include "testing/temp_dir.h"

namespace qu {
namespace {

const char* kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class FakeStages final : public Stages {
 public:
  void ChangeDirectory(std::string_view dir) override {
    calls.push_back("chdir " + std::string(dir));
  }
  void ReclaimLeftovers(std::string_view target, Log& log) override {
    reclaimedFor = target;
    for (const std::string& line : reclaimLines) logf(log, "%s", line);
  }
  Status WaitForExit(int64_t pid, Duration wait) override {
    calls.push_back(Sprintf("wait %d %v", pid, wait));
    maybeThrow("wait");
    return result(waitErr);
  }
  Status VerifyDigest(std::string_view archive, std::string_view) override {
    calls.push_back("digest " + std::string(archive));
    return result(digestErr);
  }
  Status Scan(int64_t budget) override {
    calls.push_back(Sprintf("scan %d", budget));
    maybeThrow("scan");
    return result(scanErr);
  }
  StageExtraction Extract(std::string_view, int64_t budget) override {
    calls.push_back(Sprintf("extract %d", budget));
    return {freshPath, result(extractErr)};
  }
  // Throws `thrower` when the stage named `throwIn` is called.
  void maybeThrow(std::string_view stage) {
    if (stage == throwIn) thrower();
  }
  Expected<bool> LockInstallation(std::string_view target, Duration wait, Log& log) override {
    calls.push_back(Sprintf("lock %s %v", target, wait));
    if (lockBusy) logf(log, "lock line");
    if (lockErr) return *lockErr;
    return !lockTimesOut;
  }
  void DisentangleSelf(std::string_view, Log& log, std::optional<ParkedExe>& parked) override {
    calls.push_back("exile");
    if (parkAs) parked = *parkAs;
    maybeThrow("exile");
    logf(log, "exile line");
  }
  Status Swap(std::string_view fresh, std::string_view, Duration retry, Log&,
              OldTree& where) override {
    calls.push_back(Sprintf("swap %s %v", fresh, retry));
    where = swapLeaves ? *swapLeaves : swapErr ? OldTree::kAtTarget : OldTree::kReplaced;
    maybeThrow("swap");
    return result(swapErr);
  }
  void RestoreSelf(const ParkedExe& parked, std::string_view movedTo, Log& log) override {
    calls.push_back(Sprintf("restore %s into \"%s\"", parked.to, movedTo));
    maybeThrow("restore");
    logf(log, "restore line");
  }
  Status Relaunch(std::string_view program, std::string_view dir) override {
    calls.push_back(Sprintf("relaunch %s in %s", program, dir));
    maybeThrow("relaunch");
    return result(relaunchErr);
  }
  void RemoveTree(std::string_view path) override {
    calls.push_back("remove " + std::string(path));
    maybeThrow("remove");
  }

  static Status result(const std::optional<Error>& e) { return e ? Status(*e) : Ok(); }

  std::vector<std::string> calls;
  std::string reclaimedFor;               // the target the reclaim was asked for
  std::vector<std::string> reclaimLines;  // what the reclaim writes
  std::optional<Error> waitErr, digestErr, scanErr, extractErr, lockErr, swapErr, relaunchErr;
  bool lockBusy = false, lockTimesOut = false;  // another relay holds the lock
  std::string freshPath = "C:\\Apps\\.quarnel-nouveau-42";
  std::optional<ParkedExe> parkAs;    // what the move aside parks, if anything
  std::optional<OldTree> swapLeaves;  // where the swap leaves the old tree
  std::string throwIn;
  void (*thrower)() = nullptr;
};

// The messages of the journal file, without their date and time.
std::vector<std::string> journalMessages(const std::string& path) {
  std::vector<std::string> out;
  std::string text = testing::ReadFile(path);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    EXPECT_GE(line.size(), 20u) << line;
    out.push_back(line.substr(20));
    start = end + 1;
  }
  return out;
}

struct Outcome {
  const char* name;
  void (*arrange)(FakeStages&);
  int code;
  std::vector<std::string> tail;  // journal lines after "processus 7 termine"
  bool removesFresh;
};

TEST(Run, EachOutcome) {
  Error invalid = Errorf("%w : corrompue", errArchiveInvalid());
  Outcome cases[] = {
      {"ok",
       [](FakeStages&) {},
       0,
       {"exile line", "mise a jour en place : C:\\Apps\\Prog", "relance : C:\\Apps\\Prog\\app.exe"},
       true},
      {"relaunch fails",
       [](FakeStages& s) { s.relaunchErr = Error("fork/exec x: boom"); },
       0,
       {"exile line", "mise a jour en place : C:\\Apps\\Prog",
        "relance de C:\\Apps\\Prog\\app.exe : fork/exec x: boom"},
       true},
      {"digest",
       [](FakeStages& s) { s.digestErr = Errorf("%w : empreinte x", errArchiveInvalid()); },
       2,
       {"archive refusee : archive invalide : empreinte x"},
       false},
      {"scan",
       [](FakeStages& s) { s.scanErr = Errorf("%w : 0 entree(s)", errArchiveInvalid()); },
       2,
       {"archive refusee : archive invalide : 0 entree(s)"},
       false},
      {"extract refused",
       [](FakeStages& s) { s.extractErr = Errorf("%w : a : bad", errArchiveInvalid()); },
       2,
       {"extraction : archive invalide : a : bad"},
       true},
      {"extract fs",
       [](FakeStages& s) { s.extractErr = Error("open x: disk full"); },
       3,
       {"extraction : open x: disk full"},
       true},
      {"extract no dir",
       [](FakeStages& s) {
         s.extractErr = Error("mkdir x: denied");
         s.freshPath.clear();
       },
       3,
       {"extraction : mkdir x: denied"},
       false},
      {"swap",
       [](FakeStages& s) { s.swapErr = Error("rename a b: busy"); },
       3,
       {"exile line", "remplacement impossible : rename a b: busy"},
       true},
      {"another relay, then this one",
       [](FakeStages& s) { s.lockBusy = true; },
       0,
       {"lock line", "exile line", "mise a jour en place : C:\\Apps\\Prog",
        "relance : C:\\Apps\\Prog\\app.exe"},
       true},
      {"another relay outlives the wait",
       [](FakeStages& s) {
         s.lockBusy = true;
         s.lockTimesOut = true;
       },
       4,
       {"lock line", "attente de l'autre relais : toujours actif apres 2m0s"},
       true},
      {"no lock to be had",
       [](FakeStages& s) { s.lockErr = Error("verrou de l'installation : mutex x: denied"); },
       3,
       {"remplacement impossible : verrou de l'installation : mutex x: denied"},
       true},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::string log = dir.Sub("j\\journal.log");
    FakeStages stages;
    c.arrange(stages);
    int code = run({"--pid", "7", "--archive", "C:\\u.zip", "--sha256", kSha, "--target",
                    "C:\\Apps\\Prog", "--relaunch", "C:\\Apps\\Prog\\app.exe", "--log", log},
                   stages);
    EXPECT_EQ(code, c.code);
    std::vector<std::string> want = {
        "demarrage : pid=7 archive=C:\\u.zip cible=C:\\Apps\\Prog "
        "relance=\"C:\\\\Apps\\\\Prog\\\\app.exe\"",
        "processus 7 termine"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(journalMessages(log), want);
    EXPECT_EQ(stages.calls.front(), "chdir C:\\Apps");
    bool removed = stages.calls.back() == "remove " + stages.freshPath;
    EXPECT_EQ(removed, c.removesFresh);
  }
}

// What dead runs left is reclaimed before the wait, whatever the wait
// gives: its lines stand between the start line and the wait's.
TEST(Run, LeftoversReclaimedBeforeTheWait) {
  for (bool waitFails : {false, true}) {
    SCOPED_TRACE(waitFails);
    testing::TempDir dir;
    std::string log = dir.Sub("journal.log");
    FakeStages stages;
    stages.reclaimLines = {"reclaim line"};
    if (waitFails) stages.waitErr = Error("toujours vivant apres 1s");
    int code = run({"--pid", "7", "--archive", "C:\\u.zip", "--sha256", kSha, "--target",
                    "C:\\Apps\\Prog", "--log", log},
                   stages);
    EXPECT_EQ(code, waitFails ? 4 : 0);
    EXPECT_EQ(stages.reclaimedFor, "C:\\Apps\\Prog");
    std::vector<std::string> lines = journalMessages(log);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "reclaim line");
    EXPECT_EQ(lines[2], waitFails ? "attente du processus 7 : toujours vivant apres 1s"
                                  : "processus 7 termine");
  }
}

// An exception that escapes a stage ends the run like a failure: one line,
// the clean-up in its order, exit code 3 (0 once the new tree is in place).
TEST(Run, ExceptionFromAStage) {
  const std::string noMemory = std::bad_alloc().what();
  struct Case {
    const char* stage;
    void (*thrower)();
    int code;
    std::string line;
    bool removesFresh;
  } cases[] = {
      {"wait", [] { throw std::bad_alloc(); }, 3, "erreur interne : " + noMemory, false},
      {"scan", [] { throw std::length_error("vector::reserve"); }, 3,
       "erreur interne : vector::reserve", false},
      {"exile", [] { throw 42; }, 3, "erreur interne : exception inconnue", true},
      {"swap", [] { throw std::bad_alloc(); }, 3, "erreur interne : " + noMemory, true},
      {"relaunch", [] { throw std::runtime_error("boom"); }, 0, "erreur interne : boom", true},
      // The removal's own failure is swallowed; the journal still closes.
      {"remove", [] { throw std::bad_alloc(); }, 0, "relance : C:\\Apps\\Prog\\app.exe", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    testing::TempDir dir;
    std::string log = dir.Sub("journal.log");
    FakeStages stages;
    stages.throwIn = c.stage;
    stages.thrower = c.thrower;
    int code = run({"--pid", "7", "--archive", "C:\\u.zip", "--sha256", kSha, "--target",
                    "C:\\Apps\\Prog", "--relaunch", "C:\\Apps\\Prog\\app.exe", "--log", log},
                   stages);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(journalMessages(log).back(), c.line);
    bool removed = stages.calls.back() == "remove " + stages.freshPath;
    EXPECT_EQ(removed, c.removesFresh);
  }
}

// A relay parked out of the installation goes back into the old tree on
// every way out that leaves it (at the target, or at TARGET.old after a
// refused move back), once, before the line that tells the outcome.
TEST(Run, ParkedRelayGoesBackWhenTheOldInstallationStays) {
  const std::string back = "restore C:\\Apps\\quarnel_updater-5.stale into \"\"";
  const std::string intoOld =
      "restore C:\\Apps\\quarnel_updater-5.stale into \"C:\\Apps\\Prog.old\"";
  const std::string noMemory = std::bad_alloc().what();
  struct Case {
    const char* name;
    void (*arrange)(FakeStages&);
    int code;
    std::string restore;            // the restore call, or "" for none
    std::vector<std::string> tail;  // the journal's last lines
  } cases[] = {
      {"swap fails, old tree back in place",
       [](FakeStages& s) { s.swapErr = Error("rename a b: busy"); },
       3,
       back,
       {"exile line", "restore line", "remplacement impossible : rename a b: busy"}},
      {"swap fails, old tree left at TARGET.old",
       [](FakeStages& s) {
         s.swapErr = Error("rename a b: busy");
         s.swapLeaves = OldTree::kAtOldPath;
       },
       3,
       intoOld,
       {"exile line", "restore line", "remplacement impossible : rename a b: busy"}},
      {"exception after the park",
       [](FakeStages& s) {
         s.throwIn = "exile";
         s.thrower = [] { throw std::bad_alloc(); };
       },
       3,
       back,
       {"restore line", "erreur interne : " + noMemory}},
      {"exception in the swap, old tree at TARGET.old",
       [](FakeStages& s) {
         s.throwIn = "swap";
         s.thrower = [] { throw std::runtime_error("boom"); };
         s.swapLeaves = OldTree::kAtOldPath;
       },
       3,
       intoOld,
       {"exile line", "restore line", "erreur interne : boom"}},
      {"exception in the swap after the new tree is in place",
       [](FakeStages& s) {
         s.throwIn = "swap";
         s.thrower = [] { throw std::runtime_error("boom"); };
         s.swapLeaves = OldTree::kReplaced;
       },
       3,
       "",
       {"exile line", "erreur interne : boom"}},
      {"the restore itself throws: tried once",
       [](FakeStages& s) {
         s.swapErr = Error("rename a b: busy");
         s.throwIn = "restore";
         s.thrower = [] { throw std::bad_alloc(); };
       },
       3,
       back,
       {"exile line", "erreur interne : " + noMemory}},
      {"success",
       [](FakeStages&) {},
       0,
       "",
       {"exile line", "mise a jour en place : C:\\Apps\\Prog"}},
      {"exception in the relaunch",
       [](FakeStages& s) {
         s.throwIn = "relaunch";
         s.thrower = [] { throw std::runtime_error("boom"); };
       },
       0,
       "",
       {"mise a jour en place : C:\\Apps\\Prog", "erreur interne : boom"}},
  };
  for (bool parked : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (parked ? ", relay parked" : ", relay not parked"));
      testing::TempDir dir;
      std::string log = dir.Sub("journal.log");
      FakeStages stages;
      if (parked) {
        stages.parkAs = ParkedExe{"C:\\Apps\\Prog\\bin\\quarnel_updater.exe",
                                  "C:\\Apps\\quarnel_updater-5.stale", "bin\\quarnel_updater.exe"};
      }
      c.arrange(stages);
      std::vector<std::string> args = {"--pid",    "7",  "--archive", "C:\\u.zip",
                                       "--sha256", kSha, "--target",  "C:\\Apps\\Prog",
                                       "--log",    log};
      if (std::string(c.name) == "exception in the relaunch") {
        args.insert(args.end(), {"--relaunch", "C:\\Apps\\Prog\\app.exe"});
      }
      EXPECT_EQ(run(args, stages), c.code);
      std::vector<std::string> restores;
      for (const std::string& call : stages.calls) {
        if (call.starts_with("restore ")) restores.push_back(call);
      }
      EXPECT_EQ(restores, parked && !c.restore.empty() ? std::vector<std::string>{c.restore}
                                                       : std::vector<std::string>{});
      // The fresh directory is still removed last.
      EXPECT_EQ(stages.calls.back(), "remove " + stages.freshPath);
      if (!parked) continue;
      std::vector<std::string> lines = journalMessages(log);
      ASSERT_GE(lines.size(), c.tail.size());
      EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<ptrdiff_t>(c.tail.size()),
                                         lines.end()),
                c.tail);
    }
  }
}

TEST(Run, WaitExceededTouchesNothingElse) {
  testing::TempDir dir;
  FakeStages stages;
  stages.waitErr = Error("toujours vivant apres 2m0s");
  int code = run({"--pid=9", "--archive", "C:\\u.zip", "--sha256", kSha, "--target", "C:\\P",
                  "--log", dir.Sub("j.log")},
                 stages);
  EXPECT_EQ(code, 4);
  EXPECT_EQ(stages.calls, (std::vector<std::string>{"chdir C:\\", "wait 9 2m0s"}));
  EXPECT_EQ(journalMessages(dir.Sub("j.log")).back(),
            "attente du processus 9 : toujours vivant apres 2m0s");
}

TEST(Run, SettingsAreReadAtTheirStep) {
  testing::TempDir dir;
  FakeStages stages;
  SetEnvironmentVariableA("QUARNEL_UPDATER_WAIT_SECONDS", "5");
  SetEnvironmentVariableA("QUARNEL_UPDATER_MAX_UNPACKED_BYTES", "1000");
  SetEnvironmentVariableA("QUARNEL_UPDATER_RETRY_SECONDS", "0");
  int code =
      run({"--pid=9", "--archive", "C:\\u.zip", "--sha256", kSha, "--target", "C:\\P\\"}, stages);
  SetEnvironmentVariableA("QUARNEL_UPDATER_WAIT_SECONDS", nullptr);
  SetEnvironmentVariableA("QUARNEL_UPDATER_MAX_UNPACKED_BYTES", nullptr);
  SetEnvironmentVariableA("QUARNEL_UPDATER_RETRY_SECONDS", nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(stages.calls,
            (std::vector<std::string>{"chdir C:\\", "wait 9 5s", "digest C:\\u.zip", "scan 1000",
                                      "extract 1000", "lock C:\\P 5s", "exile",
                                      "swap C:\\Apps\\.quarnel-nouveau-42 0s",
                                      "remove C:\\Apps\\.quarnel-nouveau-42"}));
}

TEST(Run, ArgumentErrorRunsNoStageAndMakesNoJournal) {
  testing::TempDir dir;
  FakeStages stages;
  int code = run({"--log", dir.Sub("j.log"), "--bogus"}, stages);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(stages.calls.empty());
  EXPECT_FALSE(testing::Exists(dir.Sub("j.log")));
}

}  // namespace
}  // namespace qu
