// One rename, tried again with growing delays until a deadline.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace qu {

// Renames `from` to `to`; a failed attempt is tried again after 100 ms,
// then 200, 400, 800, 1600 and 3200 ms, then every 3200 ms, as long as the
// deadline (now + span, on the monotonic clock) has not passed when the
// attempt fails.  Each retry writes one journal line; the last error is
// returned unchanged.  Without `fs` and `clock`, the system's.
Status renameRetry(std::string_view from, std::string_view to, Duration span, Log& log);
Status renameRetry(std::string_view from, std::string_view to, Duration span, Log& log,
                   fs::FileSystem& fs, Clock& clock);

}  // namespace qu
