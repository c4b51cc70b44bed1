/*
 * Turns the relay's environment variables into a RelaySettings record. parseDecimal is the one
 * strict integer syntax, and parseSeconds, parseBytes and parseCount each narrow its result to
 * their own range, returning the caller's fallback for anything else. readSettings fetches each
 * variable through the reader it is handed and passes each field's default as that setting's
 * fallback.
 */
#include "main/settings.h"

#include "base/relay_settings.h"

namespace qu {

std::optional<int64_t> parseDecimal(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Magnitudes up to 2^63 are allowed so that "-9223372036854775808" can reach INT64_MIN; the
  // positive side rejects 2^63 further down.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<uint64_t>(c - '0');
    // Same as testing n * 10 + d > 2^63, but written so the check itself cannot overflow uint64_t.
    if (n > (kLimit - d) / 10) return std::nullopt;  // past 2^63 either way
    n = n * 10 + d;
  }
  // The unsigned negation is done before the cast: n = 2^63 wraps to INT64_MIN, and "-0" gives 0.
  if (neg) return static_cast<int64_t>(0 - n);
  if (n == kLimit) return std::nullopt;
  return static_cast<int64_t>(n);
}

// The launch library gives a longer span as this one.
static_assert(relay_settings::kMaxWaitSeconds == INT64_MAX / kSecond);

Duration parseSeconds(const std::optional<std::string>& value, Duration fallback) {
  if (!value || value->empty()) return fallback;
  auto n = parseDecimal(*value);
  // The upper bound keeps *n * kSecond within int64_t; zero is accepted here.
  if (!n || *n < 0 || *n > INT64_MAX / kSecond) return fallback;
  return Duration{*n * kSecond};
}

int64_t parseBytes(const std::optional<std::string>& value, int64_t fallback) {
  if (!value || value->empty()) return fallback;
  auto n = parseDecimal(*value);
  if (!n || *n <= 0) return fallback;
  return *n;
}

uint64_t parseCount(const std::optional<std::string>& value, uint64_t fallback, uint64_t max) {
  if (!value || value->empty()) return fallback;
  auto n = parseDecimal(*value);
  if (!n || *n <= 0 || static_cast<uint64_t>(*n) > max) return fallback;
  return static_cast<uint64_t>(*n);
}

bool parseSwitch(const std::optional<std::string>& value, std::string_view on) {
  return value && *value == on;
}

RelaySettings readSettings(const EnvironmentReader& get) {
  namespace rs = relay_settings;
  RelaySettings s;
  s.wait = parseSeconds(get(rs::kWaitSeconds), s.wait);
  s.budget = parseBytes(get(rs::kMaxUnpackedBytes), s.budget);
  s.retry = parseSeconds(get(rs::kRetrySeconds), s.retry);
  std::optional<std::string> entries = get(rs::kMaxEntries);
  // A taken value is never 0, since parseCount refuses 0, so 0 here means the bound was unset or
  // refused; maxEntries.max then keeps its default.
  const uint64_t taken = parseCount(entries, 0, rs::kMaxEntriesCeiling);
  if (taken != 0) s.maxEntries.max = taken;
  // An empty value counts as not given, as for every other setting.
  if (taken == 0 && entries && !entries->empty()) s.maxEntries.notTaken = *entries;
  s.relaunchOnFailure = parseSwitch(get(rs::kRelaunchOnFailure), rs::kRelaunchOnFailureOn);
  s.signature = get(rs::kSignature).value_or("");
  s.failSwap = parseSwitch(get(rs::kTestFailSwap), rs::kTestFailSwapOn);
  s.inOrder = parseSwitch(get(rs::kTestInOrder), rs::kTestSwitchOn);
  s.noFlush = parseSwitch(get(rs::kTestNoFlush), rs::kTestSwitchOn);
  return s;
}

}  // namespace qu
