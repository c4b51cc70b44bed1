#include "main/run.h"

#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "archive/errors.h"
#include "base/args.h"
#include "base/journal_lines.h"
#include "base/relay_settings.h"
#include "base/winpath.h"
#include "main/journal.h"
#include "main/settings.h"
#include "platform/env.h"

namespace qu {
namespace {

constexpr std::string_view kMaxUnpackedBytes = "QUARNEL_UPDATER_MAX_UNPACKED_BYTES";
constexpr std::string_view kRetrySeconds = "QUARNEL_UPDATER_RETRY_SECONDS";
constexpr Duration kDefaultWait{120 * kSecond};
constexpr int64_t kDefaultBudget = 2147483648;
constexpr Duration kDefaultRetry{10 * kSecond};
// For tests only: "1" runs the preparation after the wait, stage after
// stage, so that both ways can be compared.
constexpr std::string_view kInOrder = "QUARNEL_UPDATER_TEST_IN_ORDER";

// What the stages have changed so far, for the ways out to undo or clean up.
struct Progress {
  std::string fresh;                // the extraction directory, once it exists
  std::optional<ParkedExe> parked;  // the relay's executable, once moved aside
  OldTree where = OldTree::kAtTarget;
  bool inPlace = false;  // the new tree stands at the target
};

// The run ends without the new tree: a relay parked out of the old
// installation goes back into it, wherever the swap left it, so that the
// application can update again.  Tried once (the record is dropped first),
// and before the run's last line, which tells the outcome.
void bringBackSelf(const options& opts, Stages& stages, Progress& p, Log& log) {
  if (!p.parked || p.where == OldTree::kReplaced) return;
  const ParkedExe parked = std::move(*p.parked);
  p.parked.reset();
  stages.RestoreSelf(parked, p.where == OldTree::kAtOldPath ? oldPath(opts.target) : "", log);
}

// Starts the relaunch program, when there is one, in the installation, and
// says how that went; its failure never changes the run's outcome.
void relaunch(const options& opts, Stages& stages, Log& log) {
  if (opts.relaunch.empty()) return;
  if (auto st = stages.Relaunch(opts.relaunch, opts.target); !st) {
    logf(log, journal_lines::kRelaunchFailed, opts.relaunch, st.error());
  } else {
    stages.TellRelaunched();
    logf(log, journal_lines::kRelaunched, opts.relaunch);
  }
}

// The run failed (exit code 2 or 3) after the application had ended, with
// the old installation in place: when asked, the application is started
// again, as after an update, so that the user gets it back.  After the
// failure's line, which tells the outcome, so that an application that
// reads the journal at its start finds it there.  Not while another relay
// that prepared its update may still install it (it then starts the
// application itself), nor once a relay that ran beside this one has; of
// relays failing together, only one.
int relaunchAfterFailure(int code, const options& opts, Stages& stages, const Progress& p,
                         Log& log) {
  if (p.where != OldTree::kAtTarget || opts.relaunch.empty() ||
      !envSwitch(relay_settings::kRelaunchOnFailure, relay_settings::kRelaunchOnFailureOn)) {
    return code;
  }
  if (!stages.ClaimRelaunchAfterFailure()) {
    logf(log, journal_lines::kNoRelaunchOtherRelay, opts.target);
  } else {
    relaunch(opts, stages, log);
  }
  return code;
}

// What the preparation (digest, inspection, extraction) gave, kept until
// the wait has been reported so that the journal reads as if the stages
// had run in order.
struct Prepared {
  enum Failed { kNone, kDigest, kScan, kExtract } failed = kNone;
  Status status = Ok();
  StageExtraction ex;
  std::exception_ptr thrown;  // an exception that escaped a stage
};

Prepared prepare(const options& opts, Stages& stages, const std::atomic<bool>& stop) {
  Prepared r;
  try {
    if (auto st = stages.VerifyDigest(opts.archive, opts.sha256, stop); !st) {
      r.failed = Prepared::kDigest;
      r.status = st;
      return r;
    }
    int64_t budget = envBytes(kMaxUnpackedBytes, kDefaultBudget);
    uint64_t maxEntries = envCount(relay_settings::kMaxEntries, relay_settings::kDefaultMaxEntries,
                                   relay_settings::kMaxEntriesCeiling);
    if (auto st = stages.Scan(budget, maxEntries); !st) {
      r.failed = Prepared::kScan;
      r.status = st;
      return r;
    }
    // A stop asked before the extraction makes no fresh directory.
    if (stop.load()) {
      r.failed = Prepared::kExtract;
      r.status = errStopped();
      return r;
    }
    r.ex = stages.Extract(opts.target, budget, stop);
    if (!r.ex.status) {
      r.failed = Prepared::kExtract;
      r.status = r.ex.status;
    }
  } catch (...) {
    r.thrown = std::current_exception();
  }
  return r;
}

// The preparation on a thread of its own, beside the wait.  The thread is
// always joined before the run goes on, whatever the wait gave.
class PreparationThread {
 public:
  PreparationThread(const options& opts, Stages& stages) : stages_(stages) {
    stages_.Background(true);
    thread_ = std::thread([this, &opts] { result_ = prepare(opts, stages_, stop_); });
  }
  ~PreparationThread() { Finish(true); }
  // Waits for the preparation; `stop` asks it to end at its next chunk or
  // entry first.
  Prepared Finish(bool stop) {
    if (thread_.joinable()) {
      if (stop) stop_ = true;
      stages_.Background(false);
      thread_.join();
    }
    return std::move(result_);
  }

 private:
  Stages& stages_;
  std::atomic<bool> stop_{false};
  Prepared result_;
  std::thread thread_;
};

// Everything after the journal is open.  `p` follows what the stages have
// changed, so that the caller can undo it on every way out.
int runStages(const options& opts, Log& log, Stages& stages, Progress* p) {
  logf(log, journal_lines::kStart, opts.pid, opts.archive, opts.target, opts.relaunch);
  // First of all, so that the order of the relays is that of their starts.
  stages.RegisterRelay(opts.target, log);
  // Elevated, a per-user installation would let the user's other programs
  // steer the relay's writes and deletions through links: it is updated
  // without elevation, and refused here before anything is touched.
  if (auto st = stages.CheckElevation(opts.target); !st) {
    logf(log, journal_lines::kElevationRefused, st.error());
    return kExitArguments;
  }
  stages.ChangeDirectory(winpath::Dir(opts.target));
  // Before the wait: the application may still be running, so what a dead
  // run left costs no time while the application is gone.
  stages.ReclaimLeftovers(opts.target, log);

  // The preparation needs nothing of the application's end: it runs beside
  // the wait, and its outcome is told once the wait's has been.
  std::optional<PreparationThread> beside;
  if (env::Get(kInOrder) != "1") beside.emplace(opts, stages);

  Duration wait = envSeconds(relay_settings::kWaitSeconds, kDefaultWait);
  Status waited = Ok();
  try {
    waited = stages.WaitForExit(opts.pid, wait);
  } catch (...) {
    if (beside) p->fresh = beside->Finish(true).ex.fresh;
    throw;
  }
  if (!waited) {
    // The preparation is abandoned; what it unpacked goes with the fresh
    // directory.
    if (beside) p->fresh = beside->Finish(true).ex.fresh;
    logf(log, journal_lines::kWaitFailed, opts.pid, waited.error());
    return kExitWaitExceeded;
  }
  logf(log, journal_lines::kWaitEnded, opts.pid);

  // What else runs from the installation would hold it as the application
  // did: it is waited for too, within the same span, and its failure ends
  // the run as the application's wait does.  Before the lock, which orders
  // relays only: a relay waiting here keeps no other from swapping, and a
  // program started between this wait and the swap is met by the swap
  // (Windows refuses the renames, the old tree stays), under the lock or not.
  Status programs = Ok();
  try {
    programs = stages.WaitForInstallationPrograms(opts.target, wait, log);
  } catch (...) {
    if (beside) p->fresh = beside->Finish(true).ex.fresh;
    throw;
  }
  if (!programs) {
    if (beside) p->fresh = beside->Finish(true).ex.fresh;
    logf(log, journal_lines::kProgramsWaitFailed, programs.error());
    return kExitWaitExceeded;
  }

  std::atomic<bool> never{false};
  Prepared prep = beside ? beside->Finish(false) : prepare(opts, stages, never);
  p->fresh = prep.ex.fresh;
  stages.TellPrepared(!prep.thrown && prep.failed == Prepared::kNone);
  if (prep.thrown) std::rethrow_exception(prep.thrown);
  switch (prep.failed) {
    case Prepared::kNone:
      break;
    case Prepared::kDigest:
    case Prepared::kScan:
      logf(log, journal_lines::kArchiveRefused, prep.status.error());
      return relaunchAfterFailure(kExitArchiveRefused, opts, stages, *p, log);
    case Prepared::kExtract:
      logf(log, journal_lines::kExtractionFailed, prep.status.error());
      return relaunchAfterFailure(
          prep.status.error().Is(errArchiveInvalid()) ? kExitArchiveRefused : kExitReplaceFailed,
          opts, stages, *p, log);
  }
  StageExtraction& ex = prep.ex;

  // The update of the relay started last ends in place: a relay that a
  // later one has superseded installs nothing (its fresh directory goes
  // with the clean-up), and does not even wait for the lock.
  auto superseded = [&] {
    logf(log, journal_lines::kSuperseded, opts.target);
    return kExitSuperseded;
  };
  if (stages.Superseded()) return superseded();

  // From here to the end of the run no other relay touches the
  // installation; the preparation above needed no lock, since every run
  // unpacks into a fresh directory of its own.
  auto locked = stages.LockInstallation(opts.target, wait, log);
  if (!locked) {
    logf(log, journal_lines::kSwapFailed, locked.error());
    return relaunchAfterFailure(kExitReplaceFailed, opts, stages, *p, log);
  }
  switch (*locked) {
    case LockWait::kTaken:
      break;
    case LockWait::kRelayStillActive:
      // The relay waited for may be the one that superseded this one.
      if (stages.Superseded()) return superseded();
      logf(log, journal_lines::kLockWaitFailed, wait);
      return kExitWaitExceeded;
    case LockWait::kOtherProgramHolds:
      logf(log, journal_lines::kLockHeldByOther, wait);
      return kExitWaitExceeded;
  }
  stages.WaitForLaterRelays(opts.target, wait, log);
  if (stages.Superseded()) return superseded();

  stages.DisentangleSelf(opts.target, log, p->parked);
  Duration retry = envSeconds(kRetrySeconds, kDefaultRetry);
  if (auto st = stages.Swap(ex.fresh, opts.target, retry, log, p->where); !st) {
    bringBackSelf(opts, stages, *p, log);
    logf(log, journal_lines::kSwapFailed, st.error());
    return relaunchAfterFailure(kExitReplaceFailed, opts, stages, *p, log);
  }
  p->inPlace = true;
  logf(log, journal_lines::kInPlace, opts.target);

  relaunch(opts, stages, log);
  return kExitOk;
}

// The options and journal, then the stages.  An exception that escapes a
// stage (an allocation that failed, say) is an internal error: one journal
// line and the usual clean-up, with exit code 3 like any other failure of
// the replacement, or 0 once the new tree is in place (only the relaunch
// follows, and its failure never changes the code).
int runGuarded(const std::vector<std::string>& args, Stages& stages) {
  auto opts = parseArgs(args);
  if (!opts) {
    writeStderr(Sprintf("quarnel_updater : %v\n", opts.error()) + usage());
    return kExitArguments;
  }
  std::unique_ptr<Journal> journal = openJournal(opts->logPath);

  Progress progress;
  // Clean-up order on every way out: the fresh directory, then the journal.
  // Neither may end the process from a destructor.
  struct Cleanup {
    Stages& stages;
    Journal& journal;
    const std::string& fresh;
    ~Cleanup() {
      try {
        if (!fresh.empty()) stages.RemoveTree(fresh);
      } catch (...) {
      }
      try {
        journal.Close();
      } catch (...) {
      }
    }
  } cleanup{stages, *journal, progress.fresh};

  try {
    return runStages(*opts, *journal, stages, &progress);
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (!progress.inPlace) {
      try {
        bringBackSelf(*opts, stages, progress, *journal);
      } catch (...) {
        // The record was dropped before the attempt: nothing more to try.
      }
    }
    try {
      logf(*journal, journal_lines::kInternalError, ExceptionText(error));
    } catch (...) {
      // Not even a line could be built: the exit code still tells.
    }
    return progress.inPlace ? kExitOk : kExitReplaceFailed;
  }
}

}  // namespace

int run(const std::vector<std::string>& args, Stages& stages) {
  // Before the journal exists (the options, opening the journal) nothing
  // has been touched; the line goes to standard error and the code is the
  // same as for any internal error, never the arguments' 1.
  try {
    return runGuarded(args, stages);
  } catch (...) {
    try {
      writeStderr("quarnel_updater : erreur interne : " + ExceptionText(std::current_exception()) +
                  "\n");
    } catch (...) {
    }
    return kExitReplaceFailed;
  }
}

int run(const std::vector<std::string>& args) {
  std::unique_ptr<Stages> stages;
  try {
    stages = systemStages();
  } catch (...) {
    return kExitReplaceFailed;
  }
  return run(args, *stages);
}

}  // namespace qu
