// One rename, tried again with growing delays until a deadline.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "platform/clock.h"

namespace qu {

// The rename and the clock that renameRetry uses; tests replace both to run
// a schedule without waiting for it or to make a given move fail.
struct RenameSeam {
  using RenameFn = std::function<Status(std::string_view from, std::string_view to)>;
  Clock* clock;
  RenameFn rename;
};

// The system's rename (MoveFileExW, replacing an existing file) and clock.
RenameSeam SystemRenameSeam();

// Renames `from` to `to`; a failed attempt is tried again after 100 ms,
// then 200, 400, 800, 1600 and 3200 ms, then every 3200 ms, as long as the
// deadline (now + span, on the monotonic clock) has not passed when the
// attempt fails.  Each retry writes one journal line; the last error is
// returned unchanged.
Status renameRetry(std::string_view from, std::string_view to, Duration span, Log& log);
Status renameRetry(std::string_view from, std::string_view to, Duration span, Log& log,
                   const RenameSeam& seam);

}  // namespace qu
