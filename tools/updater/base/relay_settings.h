// The relay's settings: the names of the environment variables it reads
// (the launch library sets some of them), their defaults and ranges, and the
// entry bound as the run hands it to the inspection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qu {
namespace relay_settings {

// The wait span in whole seconds.  The relay counts time in nanoseconds of
// a signed 64-bit number, so it takes at most kMaxWaitSeconds (about 292
// years) and falls back to its default above that: a longer span asked of
// the launch library is given as this one, which no application outlives.
inline constexpr std::string_view kWaitSeconds = "QUARNEL_UPDATER_WAIT_SECONDS";
inline constexpr int64_t kMaxWaitSeconds = 9223372036;
inline constexpr int64_t kDefaultWaitSeconds = 120;

// The most bytes the archive may unpack to, a positive count.
inline constexpr std::string_view kMaxUnpackedBytes = "QUARNEL_UPDATER_MAX_UNPACKED_BYTES";
inline constexpr int64_t kDefaultMaxUnpackedBytes = 2147483648;

// How long each rename of the swap is retried, in whole seconds.
inline constexpr std::string_view kRetrySeconds = "QUARNEL_UPDATER_RETRY_SECONDS";
inline constexpr int64_t kDefaultRetrySeconds = 10;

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

// Switches for tests of the built relay, which can reach it only through
// its environment.  "second-rename" makes the move of the new tree into
// place fail (also documented for applications testing their rollback).
inline constexpr std::string_view kTestFailSwap = "QUARNEL_UPDATER_TEST_FAIL_SWAP";
inline constexpr std::string_view kTestFailSwapOn = "second-rename";
// "1" runs the preparation after the wait, stage after stage, so that the
// end-to-end tests can compare both ways.
inline constexpr std::string_view kTestInOrder = "QUARNEL_UPDATER_TEST_IN_ORDER";
// "1" extracts without flushing the files to disk, for the benchmark that
// measures what the flushes cost.
inline constexpr std::string_view kTestNoFlush = "QUARNEL_UPDATER_TEST_NO_FLUSH";
inline constexpr std::string_view kTestSwitchOn = "1";
// Where a relay that carries publisher keys finds the archive's detached
// signature: an absolute path; unset or empty, the archive's path with
// ".sig" appended.  A relay without keys ignores it.
inline constexpr std::string_view kSignature = "QUARNEL_UPDATER_SIGNATURE";

}  // namespace relay_settings

// The entry bound in force, and the text of a QUARNEL_UPDATER_MAX_ENTRIES
// that was given but not taken (empty when none was, or it was taken), so
// that a refusal can say why the bound is not the one asked for.
struct EntryBound {
  EntryBound(uint64_t bound = relay_settings::kDefaultMaxEntries, std::string given = {})
      : max(bound), notTaken(std::move(given)) {}
  uint64_t max;
  std::string notTaken;
};

}  // namespace qu
