#include "main/run.h"

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "archive/errors.h"
#include "base/args.h"
#include "base/journal_lines.h"
#include "base/winpath.h"
#include "main/journal.h"
#include "proc_windows/wait.h"

namespace qu {
namespace {

// How a run ends: its exit code and the line that tells it, the run's last
// word before a relaunch.
struct Ended {
  int code;
  std::string line;
};

// The one way a step ends the run.
template <class... Args>
Ended ended(int code, std::string_view format, const Args&... args) {
  return {code, Sprintf(format, args...)};
}

// What the preparation (digest, inspection, extraction) gave, kept until
// the wait has been reported so that the journal reads as if the stages
// had run in order.
struct Prepared {
  enum Failed { kNone, kDigest, kScan, kExtract } failed = kNone;
  Status status = Ok();
  std::exception_ptr thrown;  // an exception that escaped a stage
};

// The digest, the inspection and the extraction, on a thread of their own
// beside the wait, or after it, in order, when the settings ask for that.
// Whichever way it ran, finishing it hands the fresh directory it made to
// the run, which releases it on every way out.
class Preparation {
 public:
  Preparation(const options& opts, const RelaySettings& settings, Stages& stages,
              std::string& fresh)
      : opts_(opts), settings_(settings), stages_(stages), fresh_(fresh) {}
  ~Preparation() { Finish(true); }

  // Starts the preparation beside the wait, in the background.
  void StartBeside() {
    stages_.Background(true);
    thread_ = std::thread([this] { Prepare(); });
  }

  // The preparation's outcome: the thread joined (`stop` asks it to end at
  // its next chunk or entry first), or, when none was started, the
  // preparation run here unless `stop` says it is not wanted.  Once.
  Prepared Finish(bool stop) {
    if (thread_.joinable()) {
      if (stop) stop_ = true;
      stages_.Background(false);
      thread_.join();
    } else if (!ran_ && !stop) {
      Prepare();
    }
    ran_ = true;
    if (!made_.empty()) fresh_ = std::move(made_);
    return std::move(result_);
  }

 private:
  void Prepare() {
    Prepared& r = result_;
    try {
      if (auto st = stages_.VerifyDigest(opts_.archive, opts_.sha256, stop_); !st) {
        r = {Prepared::kDigest, st, nullptr};
        return;
      }
      if (auto st = stages_.Scan(settings_.budget, settings_.maxEntries); !st) {
        r = {Prepared::kScan, st, nullptr};
        return;
      }
      // A stop asked before the extraction makes no fresh directory.
      if (stop_.load()) {
        r = {Prepared::kExtract, errStopped(), nullptr};
        return;
      }
      StageExtraction ex = stages_.Extract(opts_.target, settings_.budget, stop_);
      made_ = std::move(ex.fresh);
      if (!ex.status) r = {Prepared::kExtract, ex.status, nullptr};
    } catch (...) {
      r.thrown = std::current_exception();
    }
  }

  const options& opts_;
  const RelaySettings& settings_;
  Stages& stages_;
  std::string& fresh_;  // the run's
  std::string made_;    // the fresh directory, until handed over
  std::atomic<bool> stop_{false};
  bool ran_ = false;
  Prepared result_;
  std::thread thread_;
};

// One update, step after step.  A step either lets the run go on or ends
// it; one that changes something a failure must take back pushes its undo,
// and the undos run in reverse before the run's last line, whatever ended
// it.  The fresh directory and the journal are the caller's to release.
class Update {
 public:
  Update(const options& opts, const RelaySettings& settings, Stages& stages, Journal& journal,
         std::string& fresh)
      : opts_(opts),
        settings_(settings),
        stages_(stages),
        journal_(journal),
        fresh_(fresh),
        preparation_(opts, settings, stages, fresh) {}

  int Run() {
    using Step = std::optional<Ended> (Update::*)();
    static constexpr Step kSteps[] = {
        &Update::Start,               // the start line; this relay among the installation's
        &Update::RefuseElevation,     // elevated on what others can change: nothing touched
        &Update::ReclaimLeftovers,    // what ended runs left beside the installation
        &Update::StartPreparation,    // digest, inspection, extraction beside the wait
        &Update::WaitForApplication,  // the application's end
        &Update::WaitForPrograms,     // the installation's other programs, same deadline
        &Update::TakePreparation,     // the preparation's outcome, in the stages' order
        &Update::ClaimInstallation,   // superseded, or this relay's turn
        &Update::DisentangleSelf,     // the relay's executable out of the installation
        &Update::SwapTrees,           // the new tree in place
    };
    try {
      std::optional<Ended> end;
      for (Step step : kSteps) {
        if ((end = (this->*step)())) break;
      }
      Undo();
      Repair();
      journal_.Line(end->line);
      // The outcome is on disk before the application can read the journal,
      // or a power cut can hide it.
      if (!opts_.relaunch.empty()) journal_.Flush();
      if (end->code == kExitOk) {
        // A later relay that took over meanwhile starts the application
        // itself, once its own update is in place; without a program to
        // start there is nothing to wait for.
        const Duration decide = opts_.relaunch.empty() ? Duration{0} : settings_.wait;
        if (relays_->MayRelaunch(decide, journal_)) Relaunch();
      } else {
        RelaunchAfterFailure(end->code);
      }
      LeaveRelays(end->code);
      return end->code;
    } catch (...) {
      // An exception that escaped a stage (an allocation that failed, say):
      // exit code 3 like any other failure of the replacement, or 0 once the
      // new tree is in place (only the relaunch follows, and its failure
      // never changes the code).
      std::exception_ptr error = std::current_exception();
      // Each undo is dropped before it is tried: one that throws is not
      // tried again, and the others still are.
      while (!undo_.empty()) {
        try {
          Undo();
        } catch (...) {
        }
      }
      try {
        logf(journal_, journal_lines::kInternalError, ExceptionText(error));
      } catch (...) {
        // Not even a line could be built: the exit code still tells.
      }
      const int code = installed_ ? kExitOk : kExitReplaceFailed;
      try {
        LeaveRelays(code);
      } catch (...) {
        relays_.reset();
      }
      return code;
    }
  }

 private:
  // The check of the elevation touches nothing and comes first: a relay
  // refused for it registers nowhere and leaves nothing beside the
  // installation.  Then this relay takes its place among the installation's;
  // with others already there, its pid follows the start line, so that a
  // journal they share can be read run by run.  The lines are written once
  // the relays' table is released: a journal or an error output that blocks
  // (a pipe nobody reads, a stalled share) must hold up this relay only.
  std::optional<Ended> Start() {
    elevation_ = stages_.CheckElevation(opts_.target);
    auto startLine = [&] {
      logf(journal_, journal_lines::kStart, opts_.pid, opts_.archive, opts_.target, opts_.relaunch);
    };
    if (!elevation_) {
      startLine();
      return std::nullopt;
    }
    bool others = false;
    auto joined = stages_.JoinRelays(opts_.target, [&](bool o) { others = o; });
    startLine();
    if (joined && others) {
      logf(journal_, journal_lines::kRelayPid, stages_.ProcessId());
      pidWritten_ = true;
    }
    if (!joined) {
      logf(journal_, journal_lines::kRelayOrderNotKept, joined.error());
      relays_ = soloRelays();
    } else {
      relays_ = std::move(*joined);
    }
    return std::nullopt;
  }

  // Elevated, a per-user installation would let the user's other programs
  // steer the relay's writes and deletions through links: it is updated
  // without elevation, and refused here before anything is touched.
  std::optional<Ended> RefuseElevation() {
    if (!elevation_) {
      return ended(kExitArguments, journal_lines::kElevationRefused, elevation_.error());
    }
    stages_.ChangeDirectory(winpath::Dir(opts_.target));
    return std::nullopt;
  }

  // Before the wait: the application may still be running, so what a dead
  // run left costs no time while the application is gone.
  std::optional<Ended> ReclaimLeftovers() {
    stages_.ReclaimLeftovers(opts_.target, journal_);
    return std::nullopt;
  }

  // The preparation needs nothing of the application's end: it runs beside
  // the wait, and its outcome is told once the wait's has been.  Any way
  // out before then abandons it; what it unpacked goes with the fresh
  // directory.
  std::optional<Ended> StartPreparation() {
    if (!settings_.inOrder) preparation_.StartBeside();
    undo_.push_back([this] { (void)preparation_.Finish(true); });
    return std::nullopt;
  }

  std::optional<Ended> WaitForApplication() {
    wait_ = WaitSpan{settings_.wait, waitDeadline(stages_.clock(), settings_.wait)};
    if (auto st = stages_.WaitForExit(opts_.pid, wait_); !st) {
      return ended(kExitWaitExceeded, journal_lines::kWaitFailed, opts_.pid, st.error());
    }
    logf(journal_, journal_lines::kWaitEnded, opts_.pid);
    return std::nullopt;
  }

  // What else runs from the installation would hold it as the application
  // did: it is waited for too, until the same deadline, and its failure ends
  // the run as the application's wait does.  Before the relay's turn, which
  // orders relays only: a relay waiting here keeps no other from swapping,
  // and a program started between this wait and the swap is met by the swap
  // (Windows refuses the renames, the old tree stays).  When the
  // application had ended and only these programs outlived the span, the old
  // version, untouched, may be started again (RelaunchAfterFailure).
  std::optional<Ended> WaitForPrograms() {
    if (auto st = stages_.WaitForInstallationPrograms(opts_.target, wait_, journal_); !st) {
      programsOutlived_ = true;
      return ended(kExitWaitExceeded, journal_lines::kProgramsWaitFailed, st.error());
    }
    installationFree_ = true;
    return std::nullopt;
  }

  std::optional<Ended> TakePreparation() {
    Prepared prep = preparation_.Finish(false);
    relays_->Prepared(!prep.thrown && prep.failed == Prepared::kNone);
    if (prep.thrown) std::rethrow_exception(prep.thrown);
    switch (prep.failed) {
      case Prepared::kNone:
        return std::nullopt;
      case Prepared::kDigest:
      case Prepared::kScan:
        return ended(kExitArchiveRefused, journal_lines::kArchiveRefused, prep.status.error());
      case Prepared::kExtract:
        break;
    }
    return ended(
        prep.status.error().Is(errArchiveInvalid()) ? kExitArchiveRefused : kExitReplaceFailed,
        journal_lines::kExtractionFailed, prep.status.error());
  }

  // The update of the relay started last that prepared ends in place: a
  // relay superseded by a later one installs nothing (its fresh directory
  // goes with the clean-up).  From the turn on to the end of the run no
  // other relay touches the installation; the preparation needed no turn,
  // since every run unpacks into a fresh directory of its own.  The turn
  // waits a whole span of its own.
  std::optional<Ended> ClaimInstallation() {
    const Turn turn = relays_->AwaitTurn(settings_.wait, journal_);
    switch (turn.kind) {
      case Turn::kSwap:
        break;
      case Turn::kSuperseded:
        return ended(kExitSuperseded, journal_lines::kSuperseded, opts_.target);
      case Turn::kRelayHolds:
        return ended(kExitWaitExceeded, journal_lines::kLockWaitFailed, settings_.wait);
      case Turn::kOtherHolds:
        return ended(kExitWaitExceeded, journal_lines::kLockHeldByOther, settings_.wait);
    }
    // Another relay changed the installation meanwhile, and may have started
    // the application: its programs are waited for again, until the same
    // deadline as the first time.
    if (turn.lookAgain) {
      if (auto st = stages_.WaitForInstallationPrograms(opts_.target, wait_, journal_); !st) {
        return ended(kExitWaitExceeded, journal_lines::kProgramsWaitFailed, st.error());
      }
    }
    return std::nullopt;
  }

  // Never ends the run.  Undone when the run ends without the new tree: the
  // relay goes back into the old installation, wherever the swap left it,
  // so that the application can update again.
  std::optional<Ended> DisentangleSelf() {
    undo_.push_back([this] {
      if (!disentangled_ || oldTree_ == OldTree::kReplaced) return;
      stages_.UndoDisentangle(
          *disentangled_, oldTree_ == OldTree::kAtOldPath ? oldPath(opts_.target) : "", journal_);
    });
    stages_.DisentangleSelf(opts_.target, journal_, disentangled_);
    return std::nullopt;
  }

  // The swap takes back its own renames when it fails; `oldTree_` follows
  // the installation that stood at the target, also when it is cut short.
  std::optional<Ended> SwapTrees() {
    if (auto st = stages_.Swap(fresh_, opts_.target, settings_.retry, journal_, oldTree_); !st) {
      return ended(kExitReplaceFailed, journal_lines::kSwapFailed, st.error());
    }
    installed_ = true;
    relays_->InPlace();
    return ended(kExitOk, journal_lines::kInPlace, opts_.target);
  }

  // A relay that ended in the middle of its swap is put right by the last
  // relay that ends without swapping (one that swaps does it with its own
  // swap), before the outcome's line, so that the line stays the run's last
  // word.
  void Repair() {
    if (!relays_ || !relays_->ClaimRepair()) return;
    logf(journal_, journal_lines::kRepair, opts_.target);
    stages_.RepairInstallation(opts_.target, settings_.retry, journal_);
  }

  // Leaves the relays after the run's last line; a relay that ran beside
  // others ends with the line that tells them apart.
  void LeaveRelays(int code) {
    if (!relays_) return;
    if (pidWritten_ || relays_->Shared()) {
      logf(
          journal_, journal_lines::kRelayEnd, stages_.ProcessId(), code,
          relaunched_ ? journal_lines::kRelayEndRelaunched : journal_lines::kRelayEndNotRelaunched);
    }
    relays_.reset();
  }

  // The done steps' undos, last first, each tried once.
  void Undo() {
    while (!undo_.empty()) {
      std::function<void()> undo = std::move(undo_.back());
      undo_.pop_back();
      undo();
    }
  }

  // Starts the relaunch program, when there is one, in the installation, and
  // says how that went; its failure never changes the run's outcome.
  void Relaunch() {
    if (opts_.relaunch.empty()) return;
    if (auto st = stages_.Relaunch(opts_.relaunch, opts_.target); !st) {
      logf(journal_, journal_lines::kRelaunchFailed, opts_.relaunch, st.error());
    } else {
      relaunched_ = true;
      logf(journal_, journal_lines::kRelaunched, opts_.relaunch);
    }
  }

  // The run failed after the application had ended, with the old
  // installation in place (exit code 2 or 3, or 4 when the installation's
  // other programs outlived the span): when asked, the application is
  // started again, as after an update, so that the user gets it back.  After
  // the failure's line, so that an application that reads the journal at
  // its start finds it there.  Not while another relay that prepared its
  // update may still install it (it then starts the application itself),
  // nor once a relay has since this one started; of relays failing
  // together, only one.
  void RelaunchAfterFailure(int code) {
    const bool afterTheApplication =
        ((code == kExitArchiveRefused || code == kExitReplaceFailed) && installationFree_) ||
        (code == kExitWaitExceeded && programsOutlived_);
    if (!afterTheApplication || oldTree_ != OldTree::kAtTarget || opts_.relaunch.empty() ||
        !(settings_.relaunchOnFailure || (relays_ && relays_->StartLeftToLater()))) {
      return;
    }
    if (relays_->ClaimRelaunchAfterFailure(journal_)) Relaunch();
  }

  const options& opts_;
  const RelaySettings& settings_;
  Stages& stages_;
  Journal& journal_;
  const std::string& fresh_;  // handed over by the preparation
  Preparation preparation_;
  std::vector<std::function<void()>> undo_;
  WaitSpan wait_{};
  Status elevation_ = Ok();         // what the check of the elevation found
  std::unique_ptr<Relays> relays_;  // the others for the installation, from the start on
  bool pidWritten_ = false;         // the start line is followed by this relay's pid
  bool relaunched_ = false;         // this relay started the application
  bool programsOutlived_ = false;   // the application ended, its other programs did not
  bool installationFree_ = false;   // the application and its programs have ended
  bool installed_ = false;          // the swap put the new tree in place
  std::optional<DisentangledExe> disentangled_;  // the relay's executable, once moved aside
  OldTree oldTree_ = OldTree::kAtTarget;
};

// The options are valid: the journal, then the update, then the release of
// what the run holds, in this order on every way out: the fresh directory,
// then the journal.  Neither may end the process from a destructor.
int runUpdate(const options& opts, const RelaySettings& settings, Stages& stages) {
  std::unique_ptr<Journal> journal = openJournal(opts.logPath);
  std::string fresh;
  struct Release {
    Stages& stages;
    Journal& journal;
    const std::string& fresh;
    ~Release() {
      try {
        if (!fresh.empty()) stages.RemoveTree(fresh);
      } catch (...) {
      }
      try {
        journal.Close();
      } catch (...) {
      }
    }
  } release{stages, *journal, fresh};
  return Update(opts, settings, stages, *journal, fresh).Run();
}

// The arguments, then `update` with them.  Before the journal exists (the
// options, the settings, opening the journal) nothing has been touched: an
// exception's line goes to standard error and the code is the same as for
// any internal error, never the arguments' 1.
int withOptions(const std::vector<std::string>& args,
                const std::function<int(const options&)>& update) {
  try {
    auto opts = parseArgs(args);
    if (!opts) {
      writeStderr(Sprintf("quarnel_updater : %v\n", opts.error()) + usage());
      return kExitArguments;
    }
    return update(*opts);
  } catch (...) {
    try {
      writeStderr("quarnel_updater : " +
                  Sprintf(journal_lines::kInternalError, ExceptionText(std::current_exception())) +
                  "\n");
    } catch (...) {
    }
    return kExitReplaceFailed;
  }
}

}  // namespace

int run(const std::vector<std::string>& args, Stages& stages, const RelaySettings& settings) {
  return withOptions(args, [&](const options& opts) { return runUpdate(opts, settings, stages); });
}

int run(const std::vector<std::string>& args) {
  return withOptions(args, [](const options& opts) {
    const RelaySettings settings = settingsFromEnvironment();
    std::unique_ptr<Stages> stages = systemStages(settings);
    return runUpdate(opts, settings, *stages);
  });
}

}  // namespace qu
