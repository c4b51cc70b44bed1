#include "swap/swap.h"

#include <string>

#include "platform/env.h"
#include "platform/fs.h"
#include "swap/remove_tree.h"

namespace qu {
namespace {

// Present unless the status query says the path does not exist: any other
// failure (access denied, say) leaves something there.
bool Present(std::string_view path) {
  auto st = fs::Stat(path);
  return st || !fs::IsNotExist(st.error());
}

}  // namespace

Status renameFresh(std::string_view fresh, std::string_view target, Duration retrySpan, Log& log,
                   const RenameSeam& seam) {
  if (env::Get(kFailSwapVariable) == kFailSwapValue) {
    return Error("seconde renomination sabotee (QUARNEL_UPDATER_TEST_FAIL_SWAP)");
  }
  return renameRetry(fresh, target, retrySpan, log, seam);
}

Status renameFresh(std::string_view fresh, std::string_view target, Duration retrySpan, Log& log) {
  return renameFresh(fresh, target, retrySpan, log, SystemRenameSeam());
}

Status swap(std::string_view fresh, std::string_view target, Duration retrySpan, Log& log,
            const RenameSeam& seam) {
  const std::string old = std::string(target) + ".old";

  // With the target gone, a leftover old tree is the only copy of an
  // installation whose earlier swap was interrupted: it goes back in place
  // rather than being deleted.
  if (!Present(target) && Present(old)) {
    if (Status st = renameRetry(old, target, retrySpan, log, seam); !st) return st;
    logf(log, "ancienne version remise en place");
  }

  if (Status st = removeTree(old); !st) return Errorf("menage de %s : %v", old, st.error());

  const bool targetPresent = Present(target);
  if (targetPresent) {
    if (Status st = renameRetry(target, old, retrySpan, log, seam); !st) return st;
  }

  Status placed = renameFresh(fresh, target, retrySpan, log, seam);
  if (!placed) {
    if (!targetPresent) return placed;
    if (Status back = renameRetry(old, target, retrySpan, log, seam); !back) {
      logf(log, "RETOUR ARRIERE IMPOSSIBLE, ancienne version dans %s : %v", old, back.error());
    } else {
      logf(log, "ancienne version remise en place");
    }
    return placed;
  }

  if (targetPresent) {
    if (Status st = removeTree(old); !st) logf(log, "menage de %s : %v", old, st.error());
  }
  return Ok();
}

Status swap(std::string_view fresh, std::string_view target, Duration retrySpan, Log& log) {
  return swap(fresh, target, retrySpan, log, SystemRenameSeam());
}

}  // namespace qu
