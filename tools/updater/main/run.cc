#include "main/run.h"

#include <exception>
#include <utility>

#include "archive/errors.h"
#include "base/winpath.h"
#include "main/args.h"
#include "main/journal.h"
#include "main/settings.h"

namespace qu {
namespace {

constexpr std::string_view kWaitSeconds = "QUARNEL_UPDATER_WAIT_SECONDS";
constexpr std::string_view kMaxUnpackedBytes = "QUARNEL_UPDATER_MAX_UNPACKED_BYTES";
constexpr std::string_view kRetrySeconds = "QUARNEL_UPDATER_RETRY_SECONDS";
constexpr Duration kDefaultWait{120 * kSecond};
constexpr int64_t kDefaultBudget = 2147483648;
constexpr Duration kDefaultRetry{10 * kSecond};

// Everything after the journal is open.  `fresh` receives the extraction
// directory as soon as it exists, so the caller removes it on every way out;
// `inPlace` is set once the new tree stands at the target.
int runStages(const options& opts, Log& log, Stages& stages, std::string* fresh, bool* inPlace) {
  logf(log, "demarrage : pid=%d archive=%s cible=%s relance=%q", opts.pid, opts.archive,
       opts.target, opts.relaunch);
  // Elevated, a per-user installation would let the user's other programs
  // steer the relay's writes and deletions through links: it is updated
  // without elevation, and refused here before anything is touched.
  if (auto st = stages.CheckElevation(opts.target); !st) {
    logf(log, "relais eleve refuse : %v", st.error());
    return kExitArguments;
  }
  stages.ChangeDirectory(winpath::Dir(opts.target));

  Duration wait = envSeconds(kWaitSeconds, kDefaultWait);
  if (auto st = stages.WaitForExit(opts.pid, wait); !st) {
    logf(log, "attente du processus %d : %v", opts.pid, st.error());
    return kExitWaitExceeded;
  }
  logf(log, "processus %d termine", opts.pid);

  if (auto st = stages.VerifyDigest(opts.archive, opts.sha256); !st) {
    logf(log, "archive refusee : %v", st.error());
    return kExitArchiveRefused;
  }
  int64_t budget = envBytes(kMaxUnpackedBytes, kDefaultBudget);
  if (auto st = stages.Scan(budget); !st) {
    logf(log, "archive refusee : %v", st.error());
    return kExitArchiveRefused;
  }

  StageExtraction ex = stages.Extract(opts.target, budget);
  *fresh = ex.fresh;
  if (!ex.status) {
    logf(log, "extraction : %v", ex.status.error());
    return ex.status.error().Is(errArchiveInvalid()) ? kExitArchiveRefused : kExitReplaceFailed;
  }

  stages.DisentangleSelf(opts.target, log);
  Duration retry = envSeconds(kRetrySeconds, kDefaultRetry);
  if (auto st = stages.Swap(ex.fresh, opts.target, retry, log); !st) {
    logf(log, "remplacement impossible : %v", st.error());
    return kExitReplaceFailed;
  }
  *inPlace = true;
  logf(log, "mise a jour en place : %s", opts.target);

  if (!opts.relaunch.empty()) {
    if (auto st = stages.Relaunch(opts.relaunch, opts.target); !st) {
      logf(log, "relance de %s : %v", opts.relaunch, st.error());
    } else {
      logf(log, "relance : %s", opts.relaunch);
    }
  }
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

  // Clean-up order on every way out: the fresh directory, then the journal.
  // Neither may end the process from a destructor.
  struct Cleanup {
    Stages& stages;
    Journal& journal;
    std::string fresh;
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
  } cleanup{stages, *journal, {}};

  bool inPlace = false;
  try {
    return runStages(*opts, *journal, stages, &cleanup.fresh, &inPlace);
  } catch (...) {
    try {
      logf(*journal, "erreur interne : %v", ExceptionText(std::current_exception()));
    } catch (...) {
      // Not even a line could be built: the exit code still tells.
    }
    return inPlace ? kExitOk : kExitReplaceFailed;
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
