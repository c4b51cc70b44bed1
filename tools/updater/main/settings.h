// The numeric settings read from the environment.  A value that does not
// parse or lies outside its range silently gives the fallback.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/format.h"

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

// The same, reading the process's environment variable `name` when called.
Duration envSeconds(std::string_view name, Duration fallback);
int64_t envBytes(std::string_view name, int64_t fallback);
uint64_t envCount(std::string_view name, uint64_t fallback, uint64_t max);
bool envSwitch(std::string_view name, std::string_view on);

}  // namespace qu
