#include "swap/swap.h"

#include <string>

#include "base/beside_names.h"
#include "base/journal_lines.h"
#include "platform/fs.h"
#include "swap/remove_tree.h"

namespace qu {
namespace {

// Present unless the status query says the path does not exist: any other
// failure (access denied, say) leaves something there.
bool Present(fs::FileSystem& fs, std::string_view path) {
  auto st = fs.Stat(path);
  return st || !fs::IsNotExist(st.error());
}

}  // namespace

Status renameFresh(std::string_view fresh, std::string_view target, Duration retrySpan, Log& log,
                   fs::FileSystem& fs, Clock& clock, SwapFault fault) {
  if (fault == SwapFault::kSecondRename) {
    return Error("seconde renomination sabotee (QUARNEL_UPDATER_TEST_FAIL_SWAP)");
  }
  return renameRetry(fresh, target, retrySpan, log, fs, clock);
}

std::string oldPath(std::string_view target) {
  return std::string(target) + std::string(kOldSuffix);
}

Status clearOldPath(std::string_view target, Duration retrySpan, Log& log, fs::FileSystem& fs,
                    Clock& clock, OldTree* where, const HoldersOf& holders) {
  // A rename that finally failed, with what holds the tree it moves.
  auto held = [&](const Error& err, std::string_view tree) {
    return withHolders(err, err, tree, holders);
  };
  const std::string old = oldPath(target);
  OldTree unused;
  OldTree& at = where ? *where : unused;
  at = OldTree::kAtTarget;

  // With the target gone, a leftover old tree is the only copy of an
  // installation whose earlier swap was interrupted (a power cut between
  // its two renames): it goes back in place rather than being deleted.
  if (!Present(fs, target) && Present(fs, old)) {
    at = OldTree::kAtOldPath;
    if (Status st = renameRetry(old, target, retrySpan, log, fs, clock); !st) {
      return held(st.error(), old);
    }
    at = OldTree::kAtTarget;
    logf(log, journal_lines::kOldTreeBack);
  }

  if (Status st = removeTree(old, fs); !st) {
    return withHolders(Errorf(journal_lines::kCleanupFailed, old, st.error()), st.error(), old,
                       holders);
  }
  return Ok();
}

Status swap(std::string_view fresh, std::string_view target, Duration retrySpan, Log& log,
            fs::FileSystem& fs, Clock& clock, OldTree* where, const HoldersOf& holders,
            SwapFault fault, const SwapSteps& steps) {
  // A rename that finally failed, with what holds the tree it moves.
  auto held = [&](const Error& err, std::string_view tree) {
    return withHolders(err, err, tree, holders);
  };
  const std::string old = oldPath(target);
  OldTree unused;
  OldTree& at = where ? *where : unused;
  if (Status st = clearOldPath(target, retrySpan, log, fs, clock, &at, holders); !st) return st;
  if (steps.renaming) steps.renaming();

  const bool targetPresent = Present(fs, target);
  if (targetPresent) {
    if (Status st = renameRetry(target, old, retrySpan, log, fs, clock); !st) {
      return held(st.error(), target);
    }
    at = OldTree::kAtOldPath;
  }

  Status placed = renameFresh(fresh, target, retrySpan, log, fs, clock, fault);
  if (!placed) {
    placed = held(placed.error(), fresh);
    if (!targetPresent) return placed;
    if (Status back = renameRetry(old, target, retrySpan, log, fs, clock); !back) {
      logf(log, journal_lines::kRollbackImpossible, old, back.error());
    } else {
      at = OldTree::kAtTarget;
      logf(log, journal_lines::kOldTreeBack);
    }
    return placed;
  }
  at = OldTree::kReplaced;
  if (steps.replaced) steps.replaced();

  // The renames are write-through (fs::FileSystem::Rename): the new tree
  // stands at the target on disk before the first deletion below, so no
  // power cut leaves a target without either complete tree.
  if (targetPresent) {
    if (Status st = removeTree(old, fs); !st)
      logf(log, journal_lines::kCleanupFailed, old, st.error());
  }
  return Ok();
}

Status swap(std::string_view fresh, std::string_view target, Duration retrySpan, Log& log,
            OldTree* where, SwapFault fault, const SwapSteps& steps) {
  return swap(fresh, target, retrySpan, log, fs::System(), SystemClock(), where, systemHolders,
              fault, steps);
}

}  // namespace qu
