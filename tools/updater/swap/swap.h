// Puts a freshly unpacked tree in the place of the installation directory by
// renames alone, with a way back: the installation goes to TARGET.old, the
// fresh tree to TARGET, and TARGET.old is deleted once the new one is in
// place.  When the fresh tree cannot be put in place the old one is moved
// back, and the journal says where the installation is whenever it cannot be.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "swap/holders.h"
#include "swap/rename_retry.h"

namespace qu {

// A fault the swap can be asked to show, for tests of the built relay and
// of an application's handling of a failed update
// (QUARNEL_UPDATER_TEST_FAIL_SWAP): the move of the fresh tree into place
// fails, after the installation was moved aside.
enum class SwapFault { kNone, kSecondRename };

// Where the installation that stood at the target is while the swap runs.
// The swap updates it after every move, so that it also holds when the swap
// is cut short (by an exception, say).
enum class OldTree {
  kAtTarget,   // in place, as before the swap
  kAtOldPath,  // at TARGET.old
  kReplaced,   // the fresh tree stands at the target
};

// Told as the swap goes: `renaming` right before its first rename (what a
// cut swap left has been cleared), `replaced` as soon as the fresh tree
// stands at the target, before the old tree is deleted.  Either may be empty.
struct SwapSteps {
  std::function<void()> renaming;
  std::function<void()> replaced;
};

// TARGET.old: the target's text with ".old" appended, nothing cleaned.
std::string oldPath(std::string_view target);

// Exchanges `fresh` and `target` (siblings on one volume).  Every rename is
// retried until `retrySpan` has passed.  On error the installation is at
// `target`, or at TARGET.old when the journal says so; `where`, when given,
// tells which.  When a rename or the removal of a leftover TARGET.old
// finally fails because the tree is in use, the error names the processes
// that `holders` finds using it; `steps` hears of its progress.  Without
// `fs`, `clock` and `holders`, the system's.
Status swap(std::string_view fresh, std::string_view target, Duration retrySpan, Log& log,
            OldTree* where = nullptr, SwapFault fault = SwapFault::kNone,
            const SwapSteps& steps = {});
Status swap(std::string_view fresh, std::string_view target, Duration retrySpan, Log& log,
            fs::FileSystem& fs, Clock& clock, OldTree* where = nullptr,
            const HoldersOf& holders = {}, SwapFault fault = SwapFault::kNone,
            const SwapSteps& steps = {});

// What a swap does first: a leftover TARGET.old is removed, unless the
// target is missing, when it is the only copy of the installation (an
// earlier swap was cut between its renames) and goes back to the target
// first, with the line "ancienne version remise en place".  `where` as for
// swap.
Status clearOldPath(std::string_view target, Duration retrySpan, Log& log, fs::FileSystem& fs,
                    Clock& clock, OldTree* where = nullptr, const HoldersOf& holders = {});

// The move of the fresh tree into place, unless `fault` says it fails.
Status renameFresh(std::string_view fresh, std::string_view target, Duration retrySpan, Log& log,
                   fs::FileSystem& fs, Clock& clock, SwapFault fault);

}  // namespace qu
