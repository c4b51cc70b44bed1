// The names the relay gives what it makes beside the installation TARGET,
// in TARGET's parent: the fresh directory the update is extracted into, the
// old installation during the swap, the relays' shared file, and the relay's
// own executable moved out of the installation.  The launch library keeps the journal away from
// them with the same words.
#pragma once

#include <string_view>

namespace qu {

// The fresh directory: this, then a random number.
inline constexpr std::string_view kFreshPrefix = ".quarnel-nouveau-";

// The old installation during the swap: TARGET's text with this appended.
inline constexpr std::string_view kOldSuffix = ".old";

// The relays' shared file: TARGET's name with this appended, in the same
// parent, so that only those who may change the installation can change it.
inline constexpr std::string_view kRelaysSuffix = ".quarnel-relais";

// The parked executable: prefix, the relay's process id, suffix.  Those of
// earlier runs are found by prefix, anything, suffix.
inline constexpr std::string_view kDisentangledPrefix = "quarnel_updater-";
inline constexpr std::string_view kDisentangledSuffix = ".stale";

}  // namespace qu
