// The relay's settings, read from the environment once, right after the
// arguments, into one record.  A value that does not parse or lies outside
// its range silently gives the fallback.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <functional>

#include "base/format.h"
#include "base/relay_settings.h"

namespace qu {

// A decimal integer: optional "+" or "-", then one or more digits and
// nothing else (leading zeros allowed); it must fit in 64 signed bits.
std::optional<int64_t> parseDecimal(std::string_view text);

// Whole seconds as a duration.  Unset, empty, unparsable or negative gives
// `fallback`, and so does a count above 9,223,372,036 seconds, the most a
// duration holds: such a value is outside the range, like one that does not
// fit in 64 bits at all.
Duration parseSeconds(const std::optional<std::string>& value, Duration fallback);

// A positive count of bytes; unset, empty, unparsable, 0 or negative gives
// `fallback`.
int64_t parseBytes(const std::optional<std::string>& value, int64_t fallback);

// A whole number from 1 to `max`, in the decimal syntax above; anything
// else gives `fallback`.
uint64_t parseCount(const std::optional<std::string>& value, uint64_t fallback, uint64_t max);

// True only for the exact text `on`; unset, empty or any other value is off.
bool parseSwitch(const std::optional<std::string>& value, std::string_view on);

// Everything a run takes from its environment; the defaults are those of a
// run where nothing is set.  Tests of the sequence hand in their own.
struct RelaySettings {
  Duration wait{relay_settings::kDefaultWaitSeconds * kSecond};  // for the application to end
  int64_t budget = relay_settings::kDefaultMaxUnpackedBytes;     // bytes the archive may unpack to
  Duration retry{relay_settings::kDefaultRetrySeconds * kSecond};  // each rename of the swap
  EntryBound maxEntries;
  bool relaunchOnFailure = false;
  // The publisher's detached signature, as given; empty: the archive's path
  // with ".sig" appended (read only by a relay that carries keys).
  std::string signature;
  // Test switches of the built relay (relay_settings.h says why each ships).
  bool failSwap = false;
  bool inOrder = false;
  bool noFlush = false;
};

// Reads every setting through `get` (a variable's value, or none when it
// is unset).
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;
RelaySettings readSettings(const EnvironmentReader& get);

// The settings of this process's environment.
RelaySettings settingsFromEnvironment();

}  // namespace qu
