// The sequence with stand-in stages: order, journal lines, exit codes and
// clean-up for every way out.
#include "main/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>

#include "archive/errors.h"
#include "platform/win32.h"
#include "quarnel_updater/outcome.h"
#include "testing/temp_dir.h"

namespace qu {
namespace {

const char* kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class FakeStages final : public Stages {
 public:
  Status CheckElevation(std::string_view target) override {
    checked = target;
    return result(elevationErr);
  }
  uint32_t ProcessId() override { return 4321; }
  // The others for the installation, as scripted below.
  class ScriptedRelays final : public Relays {
   public:
    explicit ScriptedRelays(FakeStages& s) : s_(s) {}
    void Prepared(bool ok) override { s_.told.push_back(ok); }
    Turn AwaitTurn(Duration wait, Log& log) override {
      s_.record(Sprintf("turn %v", wait));
      if (s_.turnLine) logf(log, "turn line");
      return s_.turn;
    }
    void Renaming() override { s_.record("renaming"); }
    void InPlace() override { s_.record("in place"); }
    bool MayRelaunch(Duration, Log& log) override {
      if (!s_.laterTookOver) return true;
      logf(log, "no relaunch line");
      return false;
    }
    bool ClaimRelaunchAfterFailure(Log& log) override {
      if (!s_.othersRunning) return true;
      logf(log, "no relaunch line");
      return false;
    }
    bool StartLeftToLater() override { return s_.startLeft; }
    bool ClaimRepair() override { return s_.repairNeeded; }
    bool IsRelay(uint32_t) override { return false; }
    bool Shared() override { return s_.shared; }

   private:
    FakeStages& s_;
  };
  Expected<std::unique_ptr<Relays>> JoinRelays(std::string_view target,
                                               const OnRegistered& registered) override {
    registered_ = std::string(target) + (calls.empty() ? " first" : " late");
    if (joinErr) return *joinErr;
    registered(othersAtStart);
    return std::unique_ptr<Relays>(std::make_unique<ScriptedRelays>(*this));
  }
  void RepairInstallation(std::string_view target, Duration, Log& log) override {
    record("repair " + std::string(target));
    logf(log, "repair line");
  }
  void ChangeDirectory(std::string_view dir) override { record("chdir " + std::string(dir)); }
  void ReclaimLeftovers(std::string_view target, Log& log) override {
    reclaimedFor = target;
    for (const std::string& line : reclaimLines) logf(log, "%s", line);
  }
  Clock& clock() override { return SystemClock(); }
  Status WaitForExit(int64_t pid, const WaitSpan& wait) override {
    record(Sprintf("wait %d %v", pid, wait.span));
    waitDeadline = wait.deadline;
    // The application ends only once the preparation has unpacked.
    if (waitForExtraction) {
      for (int i = 0; i < 5000 && !extracted.load(); ++i) Sleep(1);
    }
    maybeThrow("wait");
    return result(waitErr);
  }
  Status WaitForInstallationPrograms(std::string_view target, const WaitSpan& wait,
                                     Log& log) override {
    record(Sprintf("programs %s %v", target, wait.span));
    programsDeadline = wait.deadline;
    if (!programsLine.empty()) logf(log, "%s", programsLine);
    maybeThrow("programs");
    return result(programsErr);
  }
  Status VerifyDigest(std::string_view archive, std::string_view,
                      const std::atomic<bool>& stop) override {
    record("digest " + std::string(archive));
    // A long digest: it reads until told to stop.
    if (digestUntilStopped) {
      for (int i = 0; i < 5000 && !stop.load(); ++i) Sleep(1);
      return errStopped();
    }
    return result(digestErr);
  }
  Status Scan(int64_t budget, const EntryBound& maxEntries) override {
    record(Sprintf("scan %d", budget));
    scannedWithMax = maxEntries.max;
    maybeThrow("scan");
    return result(scanErr);
  }
  StageExtraction Extract(std::string_view, int64_t budget, const std::atomic<bool>&) override {
    record(Sprintf("extract %d", budget));
    extracted = true;
    return {freshPath, result(extractErr)};
  }
  void Background(bool on) override { record(on ? "background" : "foreground"); }
  // The preparation's stages run on a thread of their own.
  void record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  // Throws `thrower` when the stage named `throwIn` is called.
  void maybeThrow(std::string_view stage) {
    if (stage == throwIn) thrower();
  }
  void DisentangleSelf(std::string_view, Log& log,
                       std::optional<DisentangledExe>& parked) override {
    record("exile");
    if (parkAs) parked = *parkAs;
    maybeThrow("exile");
    logf(log, "exile line");
  }
  Status Swap(std::string_view fresh, std::string_view, Duration retry, Log& log,
              OldTree& where) override {
    record(Sprintf("swap %s %v", fresh, retry));
    where = swapLeaves ? *swapLeaves : swapErr ? OldTree::kAtTarget : OldTree::kReplaced;
    maybeThrow("swap");
    if (rollbackRefused) {
      logf(log, journal_lines::kRollbackImpossible, "C:\\Apps\\Prog.old", Error("busy"));
    }
    return result(swapErr);
  }
  void UndoDisentangle(const DisentangledExe& parked, std::string_view movedTo, Log& log) override {
    record(Sprintf("restore %s into \"%s\"", parked.to, movedTo));
    maybeThrow("restore");
    logf(log, "restore line");
  }
  Status Relaunch(std::string_view program, std::string_view dir) override {
    record(Sprintf("relaunch %s in %s", program, dir));
    maybeThrow("relaunch");
    return result(relaunchErr);
  }
  void RemoveTree(std::string_view path) override {
    record("remove " + std::string(path));
    maybeThrow("remove");
  }

  static Status result(const std::optional<Error>& e) { return e ? Status(*e) : Ok(); }

  uint64_t scannedWithMax = 0;                     // the entry bound the inspection was given
  int64_t waitDeadline = 0, programsDeadline = 0;  // the deadlines the waits were given
  bool digestUntilStopped = false, waitForExtraction = false;
  std::atomic<bool> extracted{false};
  std::mutex mu;
  std::vector<std::string> calls;
  std::string reclaimedFor;               // the target the reclaim was asked for
  std::vector<std::string> reclaimLines;  // what the reclaim writes
  std::string checked;
  std::string programsLine;  // what the wait for the installation's programs writes
  std::optional<Error> programsErr, elevationErr, waitErr, digestErr, scanErr, extractErr, swapErr,
      relaunchErr, joinErr;
  // What the relays' turn gives, and whether it writes a line.
  Turn turn;
  bool turnLine = false;
  std::string registered_;     // the target, and whether it came first
  bool othersAtStart = false;  // another relay ran when this one registered
  bool shared = false;         // another relay ran beside this one at some point
  bool othersRunning = false;  // another relay may still install, or has started the application
  bool laterTookOver = false;  // a later relay took over after this one's swap
  bool repairNeeded = false;   // a relay ended in the middle of its swap
  bool startLeft = false;      // an earlier relay left the start of the application to later ones
  std::vector<bool> told;      // what the preparation's end told the other relays
  std::string freshPath = "C:\\Apps\\.quarnel-nouveau-42";
  std::optional<DisentangledExe> parkAs;  // what the move aside parks, if anything
  std::optional<OldTree> swapLeaves;      // where the swap leaves the old tree
  std::string throwIn;
  void (*thrower)() = nullptr;
  bool rollbackRefused = false;
};

// The preparation runs beside the wait unless the settings say otherwise.
RelaySettings inOrderIf(bool on) {
  RelaySettings s;
  s.inOrder = on;
  return s;
}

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
      {"swap and rollback",
       [](FakeStages& s) {
         s.swapErr = Error("rename a b: busy");
         s.rollbackRefused = true;
       },
       3,
       {"exile line", "RETOUR ARRIERE IMPOSSIBLE, ancienne version dans C:\\Apps\\Prog.old : busy",
        "remplacement impossible : rename a b: busy"},
       true},
      {"another relay, then this one",
       [](FakeStages& s) { s.turnLine = true; },
       0,
       {"turn line", "exile line", "mise a jour en place : C:\\Apps\\Prog",
        "relance : C:\\Apps\\Prog\\app.exe"},
       true},
      {"another relay changed the installation meanwhile: its programs looked at again",
       [](FakeStages& s) {
         s.turn.lookAgain = true;
         s.programsLine = "programs line";
       },
       0,
       {"programs line", "programs line", "exile line", "mise a jour en place : C:\\Apps\\Prog",
        "relance : C:\\Apps\\Prog\\app.exe"},
       true},
      {"a later relay took over after the swap",
       [](FakeStages& s) { s.laterTookOver = true; },
       0,
       {"exile line", "mise a jour en place : C:\\Apps\\Prog", "no relaunch line"},
       true},
      {"another relay outlives the wait",
       [](FakeStages& s) {
         s.turnLine = true;
         s.turn = {Turn::kRelayHolds, 77};
       },
       4,
       {"turn line", "attente de l'autre relais : toujours actif apres 2m0s"},
       true},
      {"another program outlives the wait",
       [](FakeStages& s) {
         s.turnLine = true;
         s.turn = {Turn::kOtherHolds};
       },
       4,
       {"turn line",
        "verrou de l'installation tenu par un autre programme, toujours pris apres 2m0s"},
       true},
      {"superseded",
       [](FakeStages& s) {
         s.turnLine = true;
         s.turn = {Turn::kSuperseded, 77};
       },
       5,
       {"turn line", "remplace par un relais plus recent, rien n'est installe dans C:\\Apps\\Prog"},
       true},
      // Put right before the outcome's line, which stays the last.
      {"a relay ended in the middle of its swap",
       [](FakeStages& s) {
         s.turn = {Turn::kSuperseded, 77};
         s.repairNeeded = true;
       },
       5,
       {"relais arrete pendant la bascule de C:\\Apps\\Prog : remise en etat", "repair line",
        "remplace par un relais plus recent, rien n'est installe dans C:\\Apps\\Prog"},
       true},
  };
  // The same journal, exit code and clean-up with the preparation beside the
  // wait as with the stages in order.
  for (bool inOrder : {true, false})
    for (const Outcome& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(inOrder ? "in order" : "beside the wait");
      const RelaySettings settings = inOrderIf(inOrder);
      testing::TempDir dir;
      std::string log = dir.Sub("j\\journal.log");
      FakeStages stages;
      c.arrange(stages);
      int code = run({"--pid", "7", "--archive", "C:\\u.zip", "--sha256", kSha, "--target",
                      "C:\\Apps\\Prog", "--relaunch", "C:\\Apps\\Prog\\app.exe", "--log", log},
                     stages, settings);
      EXPECT_EQ(code, c.code);
      std::vector<std::string> want = {
          "demarrage : pid=7 archive=C:\\u.zip cible=C:\\Apps\\Prog "
          "relance=\"C:\\\\Apps\\\\Prog\\\\app.exe\"",
          "processus 7 termine"};
      want.insert(want.end(), c.tail.begin(), c.tail.end());
      EXPECT_EQ(journalMessages(log), want);
      // The application's reader tells the same exit code from the journal.
      EXPECT_EQ(quarnel_updater::ReadLastUpdate(win::Wide(log)).exitCode, c.code);
      EXPECT_EQ(stages.calls.front(), "chdir C:\\Apps");
      bool removed = stages.calls.back() == "remove " + stages.freshPath;
      EXPECT_EQ(removed, c.removesFresh);
      // Registered before any other stage; the other relays told once
      // whether this one's update is prepared.
      EXPECT_EQ(stages.registered_, "C:\\Apps\\Prog first");
      const bool prepared = !stages.digestErr && !stages.scanErr && !stages.extractErr;
      EXPECT_EQ(stages.told, std::vector<bool>{prepared});
      // The turn is asked once the preparation has succeeded, and only then;
      // the others learn of the update in place once the swap has put it.
      auto turn = std::find(stages.calls.begin(), stages.calls.end(), "turn 2m0s");
      EXPECT_EQ(turn != stages.calls.end(), prepared);
      auto inPlace = std::find(stages.calls.begin(), stages.calls.end(), "in place");
      EXPECT_EQ(inPlace != stages.calls.end(), c.code == kExitOk);
      // Superseded: nothing of the installation is touched.
      if (c.code == kExitSuperseded) {
        for (const std::string& call : stages.calls) {
          EXPECT_FALSE(call.starts_with("exile") || call.starts_with("swap") ||
                       call.starts_with("relaunch"))
              << call;
        }
      }
    }
}

// A relay that runs alone writes exactly the lines above; one that finds
// others when it registers names its pid right after its start line, and
// one that ran beside others at some point ends with the line that tells
// its outcome; the reader takes the run's outcome and relaunch from them.
TEST(Run, RelayLinesOnlyBesideOtherRelays) {
  const std::string start =
      "demarrage : pid=7 archive=C:\\u.zip cible=C:\\Apps\\Prog "
      "relance=\"C:\\\\Apps\\\\Prog\\\\app.exe\"";
  const std::vector<std::string> lone = {start, "processus 7 termine", "exile line",
                                         "mise a jour en place : C:\\Apps\\Prog",
                                         "relance : C:\\Apps\\Prog\\app.exe"};
  struct Case {
    const char* name;
    bool othersAtStart, shared;
    std::vector<std::string> journal;
  } cases[] = {
      {"alone", false, false, lone},
      {"others when it registered",
       true,
       true,
       {start, "relais : pid=4321", "processus 7 termine", "exile line",
        "mise a jour en place : C:\\Apps\\Prog", "relance : C:\\Apps\\Prog\\app.exe",
        "fin du relais : pid=4321 code=0 relance=oui"}},
      {"another registered after it",
       false,
       true,
       {start, "processus 7 termine", "exile line", "mise a jour en place : C:\\Apps\\Prog",
        "relance : C:\\Apps\\Prog\\app.exe", "fin du relais : pid=4321 code=0 relance=oui"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string log = dir.Sub("journal.log");
    FakeStages stages;
    stages.othersAtStart = c.othersAtStart;
    stages.shared = c.shared;
    EXPECT_EQ(run({"--pid", "7", "--archive", "C:\\u.zip", "--sha256", kSha, "--target",
                   "C:\\Apps\\Prog", "--relaunch", "C:\\Apps\\Prog\\app.exe", "--log", log},
                  stages),
              0);
    EXPECT_EQ(journalMessages(log), c.journal);
    auto read = quarnel_updater::ReadLastUpdate(win::Wide(log));
    EXPECT_EQ(read.outcome, quarnel_updater::UpdateOutcome::updated);
    EXPECT_TRUE(read.relaunchStarted);
  }
  // Without the relays' file the relay goes on alone, after one line.
  testing::TempDir dir;
  FakeStages stages;
  stages.joinErr = Error("C:\\Apps\\Prog.quarnel-relais : denied");
  EXPECT_EQ(run({"--pid", "7", "--archive", "C:\\u.zip", "--sha256", kSha, "--target",
                 "C:\\Apps\\Prog", "--log", dir.Sub("j.log")},
                stages),
            0);
  std::vector<std::string> got = journalMessages(dir.Sub("j.log"));
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[1], "ordre des relais non garanti : C:\\Apps\\Prog.quarnel-relais : denied");
  EXPECT_EQ(got.back(), "mise a jour en place : C:\\Apps\\Prog");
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
  for (bool inOrder : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.stage);
      SCOPED_TRACE(inOrder ? "in order" : "beside the wait");
      const RelaySettings settings = inOrderIf(inOrder);
      testing::TempDir dir;
      std::string log = dir.Sub("journal.log");
      FakeStages stages;
      // Beside a wait that throws, the extraction is done or not: either way
      // what it made goes.
      if (!inOrder && std::string_view(c.stage) == "wait") stages.waitForExtraction = true;
      stages.throwIn = c.stage;
      stages.thrower = c.thrower;
      int code = run({"--pid", "7", "--archive", "C:\\u.zip", "--sha256", kSha, "--target",
                      "C:\\Apps\\Prog", "--relaunch", "C:\\Apps\\Prog\\app.exe", "--log", log},
                     stages, settings);
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(journalMessages(log).back(), c.line);
      EXPECT_EQ(quarnel_updater::ReadLastUpdate(win::Wide(log)).exitCode, c.code);
      bool removed = stages.calls.back() == "remove " + stages.freshPath;
      EXPECT_EQ(removed, c.removesFresh || stages.waitForExtraction);
    }
}

// The installation's other programs are waited for after the application,
// with the same span and before the lock; when they outlive it the run ends
// like a failed wait (exit code 4, read back as such), and an exception
// there ends it like one from the wait.
TEST(Run, InstallationProgramsAfterTheApplication) {
  const std::string found = "programmes de l'installation encore ouverts, attente : h.exe pid 9";
  struct Case {
    const char* name;
    std::optional<Error> err;
    bool throws;
    int code;
    std::vector<std::string> tail;  // after "processus 7 termine"
  } cases[] = {
      {"they end",
       std::nullopt,
       false,
       0,
       {found, "exile line", "mise a jour en place : C:\\Apps\\Prog"}},
      {"they outlive the span",
       Error("toujours actifs apres 2m0s : h.exe pid 9"),
       false,
       4,
       {found,
        "attente des programmes de l'installation : toujours actifs apres 2m0s : h.exe pid 9"}},
      {"the wait throws", std::nullopt, true, 3, {found, "erreur interne : boom"}},
  };
  for (bool inOrder : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(inOrder ? "in order" : "beside the wait");
      const RelaySettings settings = inOrderIf(inOrder);
      testing::TempDir dir;
      std::string log = dir.Sub("journal.log");
      FakeStages stages;
      stages.programsLine = found;
      stages.programsErr = c.err;
      if (c.throws) {
        stages.throwIn = "programs";
        stages.thrower = [] { throw std::runtime_error("boom"); };
      }
      int code = run({"--pid", "7", "--archive", "C:\\u.zip", "--sha256", kSha, "--target",
                      "C:\\Apps\\Prog", "--log", log},
                     stages, settings);
      EXPECT_EQ(code, c.code);
      std::vector<std::string> lines = journalMessages(log);
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), c.tail);
      EXPECT_EQ(quarnel_updater::ReadLastUpdate(win::Wide(log)).exitCode, c.code);
      auto at = [&](std::string_view prefix) {
        return std::find_if(stages.calls.begin(), stages.calls.end(),
                            [&](const std::string& call) { return call.starts_with(prefix); }) -
               stages.calls.begin();
      };
      EXPECT_LT(at("wait 7 2m0s"), at("programs C:\\Apps\\Prog 2m0s"));
      if (c.code == 0)
        EXPECT_LT(at("programs"), at("lock"));
      else
        EXPECT_EQ(at("lock"), static_cast<long>(stages.calls.size()));
      // Whatever the preparation made beside the wait is removed.
      const bool made = std::find(stages.calls.begin(), stages.calls.end(),
                                  Sprintf("extract %d", int64_t{2147483648})) != stages.calls.end();
      const bool removed = stages.calls.back() == "remove " + stages.freshPath;
      EXPECT_EQ(removed, made);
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
        stages.parkAs =
            DisentangledExe{"C:\\Apps\\Prog\\bin\\quarnel_updater.exe",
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
  const RelaySettings settings = inOrderIf(true);
  testing::TempDir dir;
  FakeStages stages;
  stages.waitErr = Error("toujours vivant apres 2m0s");
  int code = run({"--pid=9", "--archive", "C:\\u.zip", "--sha256", kSha, "--target", "C:\\P",
                  "--log", dir.Sub("j.log")},
                 stages, settings);
  EXPECT_EQ(code, 4);
  EXPECT_EQ(stages.calls, (std::vector<std::string>{"chdir C:\\", "wait 9 2m0s"}));
  EXPECT_EQ(journalMessages(dir.Sub("j.log")).back(),
            "attente du processus 9 : toujours vivant apres 2m0s");
  EXPECT_EQ(quarnel_updater::ReadLastUpdate(win::Wide(dir.Sub("j.log"))).exitCode, 4);
}

TEST(Run, AnElevatedRunThatOthersCouldSteerIsRefusedBeforeTheWait) {
  testing::TempDir dir;
  FakeStages stages;
  stages.elevationErr = Error("C:\\Users\\u : modifiable sans droits d'administrateur");
  int code = run({"--pid=9", "--archive", "C:\\u.zip", "--sha256", kSha, "--target",
                  "C:\\Users\\u\\App", "--log", dir.Sub("j.log")},
                 stages);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(stages.checked, "C:\\Users\\u\\App");
  EXPECT_EQ(stages.calls, std::vector<std::string>{});  // not even the change of directory
  EXPECT_EQ(stages.registered_, "");                    // nor a place among the relays
  EXPECT_EQ(journalMessages(dir.Sub("j.log")).back(),
            "relais eleve refuse : C:\\Users\\u : modifiable sans droits d'administrateur");
}

// Each setting reaches the step that uses it; the wait for the application
// and for its programs share one deadline.
TEST(Run, SettingsReachTheirSteps) {
  RelaySettings settings = inOrderIf(true);
  settings.wait = Duration{5 * kSecond};
  settings.budget = 1000;
  settings.retry = Duration{0};
  testing::TempDir dir;
  FakeStages stages;
  int code = run({"--pid=9", "--archive", "C:\\u.zip", "--sha256", kSha, "--target", "C:\\P\\"},
                 stages, settings);
  EXPECT_EQ(code, 0);
  EXPECT_NE(stages.waitDeadline, 0);
  EXPECT_EQ(stages.programsDeadline, stages.waitDeadline);
  EXPECT_EQ(stages.calls,
            (std::vector<std::string>{"chdir C:\\", "wait 9 5s", "programs C:\\P 5s",
                                      "digest C:\\u.zip", "scan 1000", "extract 1000", "turn 5s",
                                      "exile", "swap C:\\Apps\\.quarnel-nouveau-42 0s", "in place",
                                      "remove C:\\Apps\\.quarnel-nouveau-42"}));
}

// The entry bound of the settings reaches the inspection.
TEST(Run, EntryBoundReachesTheInspection) {
  RelaySettings settings;
  settings.maxEntries = EntryBound(200000);
  FakeStages stages;
  int code = run({"--pid=9", "--archive", "C:\\u.zip", "--sha256", kSha, "--target", "C:\\P"},
                 stages, settings);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(stages.scannedWithMax, 200000u);
}

// Asked to, the relay starts the application again after a failure that
// left the old installation in place once the application had exited: after
// the failure's line, with the same exit code, and the reader tells both.
TEST(Run, RelaunchAfterAFailureWhenAsked) {
  const std::string app = "C:\\Apps\\Prog\\app.exe";
  const std::string relaunched = "relance : " + app;
  struct Case {
    const char* name;
    void (*arrange)(FakeStages&);
    int code;
    std::vector<std::string> tail;  // journal lines after the start, the wait's end left out
    bool relaunches;
  } cases[] = {
      {"the application outlives the wait",
       [](FakeStages& s) { s.waitErr = Error("toujours vivant apres 2m0s"); },
       4,
       {"attente du processus 7 : toujours vivant apres 2m0s"},
       false},
      {"elevated on an installation others can change",
       [](FakeStages& s) {
         s.elevationErr = Error("C:\\Apps : modifiable sans droits d'administrateur");
       },
       1,
       {"relais eleve refuse : C:\\Apps : modifiable sans droits d'administrateur"},
       false},
      {"digest refused",
       [](FakeStages& s) { s.digestErr = Errorf("%w : empreinte x", errArchiveInvalid()); },
       2,
       {"archive refusee : archive invalide : empreinte x", relaunched},
       true},
      {"too many entries",
       [](FakeStages& s) { s.scanErr = Errorf("%w : 10001 entree(s)", errArchiveInvalid()); },
       2,
       {"archive refusee : archive invalide : 10001 entree(s)", relaunched},
       true},
      {"extraction refused",
       [](FakeStages& s) { s.extractErr = Errorf("%w : a : bad", errArchiveInvalid()); },
       2,
       {"extraction : archive invalide : a : bad", relaunched},
       true},
      {"extraction failed",
       [](FakeStages& s) { s.extractErr = Error("open x: disk full"); },
       3,
       {"extraction : open x: disk full", relaunched},
       true},
      {"swap failed, relay parked and brought back",
       [](FakeStages& s) {
         s.swapErr = Error("rename a b: busy");
         s.parkAs = DisentangledExe{"C:\\Apps\\Prog\\quarnel_updater.exe",
                                    "C:\\Apps\\quarnel_updater-5.stale", "quarnel_updater.exe"};
       },
       3,
       {"exile line", "restore line", "remplacement impossible : rename a b: busy", relaunched},
       true},
      // It may be installing, and starts the application at its end.
      {"another relay for the installation runs",
       [](FakeStages& s) {
         s.digestErr = Errorf("%w : empreinte x", errArchiveInvalid());
         s.othersRunning = true;
       },
       2,
       {"archive refusee : archive invalide : empreinte x", "no relaunch line"},
       false},
      // The application has ended; a helper of the installation outlived the
      // span: the untouched old version is started again.
      {"the installation's other programs outlive the span",
       [](FakeStages& s) {
         s.programsErr = Error("toujours actifs apres 2m0s : helper.exe pid 9");
       },
       4,
       {"attente des programmes de l'installation : toujours actifs apres 2m0s : helper.exe pid 9",
        relaunched},
       true},
      {"the relaunch program cannot start",
       [](FakeStages& s) {
         s.swapErr = Error("rename a b: busy");
         s.relaunchErr = Error("fork/exec x: boom");
       },
       3,
       {"exile line", "remplacement impossible : rename a b: busy",
        "relance de " + app + " : fork/exec x: boom"},
       true},
      // The old installation is not at the target: nothing to start.
      {"rollback refused",
       [](FakeStages& s) {
         s.swapErr = Error("rename a b: busy");
         s.rollbackRefused = true;
         s.swapLeaves = OldTree::kAtOldPath;
       },
       3,
       {"exile line", "RETOUR ARRIERE IMPOSSIBLE, ancienne version dans C:\\Apps\\Prog.old : busy",
        "remplacement impossible : rename a b: busy"},
       false},
      // The application may still run.
      {"another relay outlives the wait",
       [](FakeStages& s) {
         s.turnLine = true;
         s.turn = {Turn::kRelayHolds, 77};
       },
       4,
       {"turn line", "attente de l'autre relais : toujours actif apres 2m0s"},
       false},
      {"updated",
       [](FakeStages&) {},
       0,
       {"exile line", "mise a jour en place : C:\\Apps\\Prog", relaunched},
       true},
  };
  for (bool inOrder : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(inOrder ? "in order" : "beside the wait");
      RelaySettings settings = inOrderIf(inOrder);
      settings.relaunchOnFailure = true;
      testing::TempDir dir;
      std::string log = dir.Sub("journal.log");
      FakeStages stages;
      c.arrange(stages);
      int code = run({"--pid", "7", "--archive", "C:\\u.zip", "--sha256", kSha, "--target",
                      "C:\\Apps\\Prog", "--relaunch", app, "--log", log},
                     stages, settings);
      EXPECT_EQ(code, c.code);
      std::vector<std::string> lines = journalMessages(log);
      ASSERT_GE(lines.size(), 2u);
      lines.erase(lines.begin());  // the start line
      std::erase(lines, "processus 7 termine");
      EXPECT_EQ(lines, c.tail);
      const std::string call = "relaunch " + app + " in C:\\Apps\\Prog";
      EXPECT_EQ(std::count(stages.calls.begin(), stages.calls.end(), call), c.relaunches ? 1 : 0);
      // Started before the fresh directory goes, as after an update.
      auto relaunchAt = std::find(stages.calls.begin(), stages.calls.end(), call);
      auto removeAt =
          std::find(stages.calls.begin(), stages.calls.end(), "remove " + stages.freshPath);
      if (relaunchAt != stages.calls.end() && removeAt != stages.calls.end()) {
        EXPECT_LT(relaunchAt, removeAt);
      }
      quarnel_updater::LastUpdate u = quarnel_updater::ReadLastUpdate(win::Wide(log));
      EXPECT_EQ(u.exitCode, c.code);
      EXPECT_EQ(u.relaunchStarted, c.tail.back() == relaunched);
    }

  // Without the program, or with the setting off: nothing is started, and
  // the journal is that of today.
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    RelaySettings settings;
    settings.relaunchOnFailure = on;
    testing::TempDir dir;
    FakeStages stages;
    stages.swapErr = Error("rename a b: busy");
    std::vector<std::string> args = {
        "--pid", "7",        "--archive",      "C:\\u.zip", "--sha256",
        kSha,    "--target", "C:\\Apps\\Prog", "--log",     dir.Sub("j.log")};
    if (!on) args.insert(args.end(), {"--relaunch", app});
    EXPECT_EQ(run(args, stages, settings), 3);
    for (const std::string& call : stages.calls)
      EXPECT_EQ(call.rfind("relaunch", 0), std::string::npos);
    EXPECT_EQ(journalMessages(dir.Sub("j.log")).back(),
              "remplacement impossible : rename a b: busy");
  }

  // An earlier relay put its update in place and left the start to this
  // one, which took over and failed: the application it updated is started,
  // asked to after failures or not.
  {
    testing::TempDir dir;
    FakeStages stages;
    stages.swapErr = Error("rename a b: busy");
    stages.startLeft = true;
    EXPECT_EQ(run({"--pid", "7", "--archive", "C:\\u.zip", "--sha256", kSha, "--target",
                   "C:\\Apps\\Prog", "--relaunch", app, "--log", dir.Sub("j.log")},
                  stages, RelaySettings{}),
              3);
    const std::string call = "relaunch " + app + " in C:\\Apps\\Prog";
    EXPECT_EQ(std::count(stages.calls.begin(), stages.calls.end(), call), 1);
    EXPECT_EQ(journalMessages(dir.Sub("j.log")).back(), relaunched);
  }
}

// Beside the wait: a failed wait stops the preparation (a digest still
// reading ends, no fresh directory is made) or removes what it unpacked, and
// the journal holds exactly the lines of a failed wait.
TEST(Run, FailedWaitAbandonsThePreparation) {
  for (bool unpacked : {false, true}) {
    SCOPED_TRACE(unpacked);
    testing::TempDir dir;
    FakeStages stages;
    stages.waitErr = Error("toujours vivant apres 2m0s");
    stages.digestUntilStopped = !unpacked;
    stages.waitForExtraction = unpacked;
    int code = run({"--pid=9", "--archive", "C:\\u.zip", "--sha256", kSha, "--target", "C:\\P",
                    "--log", dir.Sub("j.log")},
                   stages);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(
        journalMessages(dir.Sub("j.log")),
        (std::vector<std::string>{"demarrage : pid=9 archive=C:\\u.zip cible=C:\\P relance=\"\"",
                                  "attente du processus 9 : toujours vivant apres 2m0s"}));
    bool extracted = std::find(stages.calls.begin(), stages.calls.end(), "extract 2147483648") !=
                     stages.calls.end();
    EXPECT_EQ(extracted, unpacked);
    bool removed = std::find(stages.calls.begin(), stages.calls.end(),
                             "remove C:\\Apps\\.quarnel-nouveau-42") != stages.calls.end();
    EXPECT_EQ(removed, unpacked);
  }
}

// Background while the application lives, normal once the wait is over;
// the stages are those of the run in order.
TEST(Run, PreparationBesideTheWaitInTheBackground) {
  testing::TempDir dir;
  FakeStages stages;
  stages.waitForExtraction = true;
  EXPECT_EQ(
      run({"--pid=9", "--archive", "C:\\u.zip", "--sha256", kSha, "--target", "C:\\P"}, stages), 0);
  std::vector<std::string> calls = stages.calls;
  auto at = [&](std::string_view call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  EXPECT_LT(at("background"), at("digest C:\\u.zip"));
  EXPECT_LT(at("extract 2147483648"), at("foreground"));
  EXPECT_LT(at("wait 9 2m0s"), at("foreground"));
  // The installation's programs are waited for with the preparation still in
  // the background.
  EXPECT_LT(at("programs C:\\P 2m0s"), at("foreground"));
  EXPECT_LT(at("foreground"), at("turn 2m0s"));
  std::erase(calls, "background");
  std::erase(calls, "foreground");
  std::sort(calls.begin(), calls.end());
  std::vector<std::string> want{"chdir C:\\",
                                "wait 9 2m0s",
                                "programs C:\\P 2m0s",
                                "digest C:\\u.zip",
                                "scan 2147483648",
                                "extract 2147483648",
                                "turn 2m0s",
                                "exile",
                                "swap C:\\Apps\\.quarnel-nouveau-42 10s",
                                "in place",
                                "remove C:\\Apps\\.quarnel-nouveau-42"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(calls, want);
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
