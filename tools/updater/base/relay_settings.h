// Settings that both the relay and the launch library know: the names of
// the environment variables the library sets for the relay, and the range
// of the entry count.
#pragma once

#include <cstdint>
#include <string_view>

namespace qu::relay_settings {

// The wait span in whole seconds.  The relay counts time in nanoseconds of
// a signed 64-bit number, so it takes at most kMaxWaitSeconds (about 292
// years) and falls back to its default above that: a longer span asked of
// the launch library is given as this one, which no application outlives.
inline constexpr std::string_view kWaitSeconds = "QUARNEL_UPDATER_WAIT_SECONDS";
inline constexpr int64_t kMaxWaitSeconds = 9223372036;

// "1" starts the relaunch program again after a run that ended with exit
// code 2 or 3 once the application had exited, the old installation being
// in place; any other value leaves it off.
inline constexpr std::string_view kRelaunchOnFailure = "QUARNEL_UPDATER_RELAUNCH_ON_FAILURE";
inline constexpr std::string_view kRelaunchOnFailureOn = "1";

// The most entries an archive may hold: a whole number from 1 to
// kMaxEntriesCeiling; anything else gives kDefaultMaxEntries.
inline constexpr std::string_view kMaxEntries = "QUARNEL_UPDATER_MAX_ENTRIES";
inline constexpr uint64_t kDefaultMaxEntries = 10000;
inline constexpr uint64_t kMaxEntriesCeiling = 1000000;

// Where a relay that carries publisher keys finds the archive's detached
// signature: an absolute path; unset or empty, the archive's path with
// ".sig" appended.  A relay without keys ignores it.
inline constexpr std::string_view kSignature = "QUARNEL_UPDATER_SIGNATURE";

}  // namespace qu::relay_settings
