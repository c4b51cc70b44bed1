/*
 * Checks each parser against a table of inputs and its fallback, then readSettings as a whole
 * through a reader backed by a map, and finally parseDecimal at the edges of int64_t. When a table
 * row fails, it prints its input, or "<unset>".
 */
#include "main/settings.h"

#include <gtest/gtest.h>

#include <map>

namespace qu {
namespace {

// Both fallbacks equal the record's own defaults, which RecordFromOneEnvironment checks against an
// empty environment.
constexpr Duration kWaitFallback{120 * kSecond};
constexpr int64_t kBudgetFallback = 2147483648;

// Signs and leading zeros are accepted; whitespace, separators, suffixes, hex and fractions all
// fall back. Near the top, "9223372036854775807" parses as a decimal but exceeds the duration
// bound, while "9223372036854775808" already fails in parseDecimal.
TEST(Settings, Seconds) {
  struct {
    std::optional<std::string> value;
    int64_t want_ns;
  } cases[] = {
      {std::nullopt, 120 * kSecond},
      {"", 120 * kSecond},
      {"0", 0},
      {"-0", 0},
      {"+30", 30 * kSecond},
      {"30", 30 * kSecond},
      {"007", 7 * kSecond},
      {"-1", 120 * kSecond},
      {"30s", 120 * kSecond},
      {"3 0", 120 * kSecond},
      {" 30", 120 * kSecond},
      {"30\n", 120 * kSecond},
      {"1_000", 120 * kSecond},
      {"0x10", 120 * kSecond},
      {"+", 120 * kSecond},
      {"1.5", 120 * kSecond},
      // The largest count a duration holds, and one past it.
      {"9223372036", 9223372036 * kSecond},
      {"9223372037", 120 * kSecond},
      {"9223372036854775807", 120 * kSecond},
      {"9223372036854775808", 120 * kSecond},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseSeconds(c.value, kWaitFallback).ns, c.want_ns) << c.value.value_or("<unset>");
  }
}

// A byte count has no multiplier, so INT64_MAX itself is taken; "-9223372036854775808" parses to
// INT64_MIN and then falls back because it is not positive.
TEST(Settings, Bytes) {
  struct {
    std::optional<std::string> value;
    int64_t want;
  } cases[] = {
      {std::nullopt, kBudgetFallback},
      {"", kBudgetFallback},
      {"0", kBudgetFallback},
      {"-1", kBudgetFallback},
      {"1", 1},
      {"+1024", 1024},
      {"0001024", 1024},
      {"1K", kBudgetFallback},
      {"1_000", kBudgetFallback},
      {"0x10", kBudgetFallback},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", kBudgetFallback},
      {"-9223372036854775808", kBudgetFallback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseBytes(c.value, kBudgetFallback), c.want) << c.value.value_or("<unset>");
  }
}

// The bound is inclusive: 1000000 equals kMax and is returned, 1000001 falls back, and twenty
// nines overflow in parseDecimal.
TEST(Settings, Count) {
  constexpr uint64_t kFallback = 10000, kMax = 1000000;
  struct {
    std::optional<std::string> value;
    uint64_t want;
  } cases[] = {
      {std::nullopt, kFallback},
      {"", kFallback},
      {"0", kFallback},
      {"-5", kFallback},
      {"1", 1},
      {"+50", 50},
      {"200000", 200000},
      {"1000000", 1000000},
      {"1000001", kFallback},
      {"1e6", kFallback},
      {"200 000", kFallback},
      {"99999999999999999999", kFallback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseCount(c.value, kFallback, kMax), c.want) << c.value.value_or("<unset>");
  }
}

// The comparison is exact, with no trimming, case folding or numeric reading, so "01" and "1 " are
// both off.
TEST(Settings, Switch) {
  EXPECT_TRUE(parseSwitch("1", "1"));
  for (std::optional<std::string> off : {std::optional<std::string>{},
                                         std::optional<std::string>{""},
                                         {"0"},
                                         {"01"},
                                         {"true"},
                                         {"1 "},
                                         {"yes"}}) {
    EXPECT_FALSE(parseSwitch(off, "1")) << off.value_or("<unset>");
  }
}

// The whole record from one environment: each variable by its own rule,
// the defaults where nothing is set, and the text of an entry bound that was
// given but not taken.
TEST(Settings, RecordFromOneEnvironment) {
  // The std::less<> comparator lets find take the string_view name directly; the reader's
  // reference to vars stays valid because readSettings returns before the lambda's parameter goes
  // away.
  auto from = [](std::map<std::string, std::string, std::less<>> vars) {
    return readSettings([&](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    });
  };
  RelaySettings none = from({});
  EXPECT_EQ(none.wait.ns, 120 * kSecond);
  EXPECT_EQ(none.budget, 2147483648);
  EXPECT_EQ(none.retry.ns, 10 * kSecond);
  EXPECT_EQ(none.maxEntries.max, 10000u);
  EXPECT_EQ(none.maxEntries.notTaken, "");
  EXPECT_FALSE(none.relaunchOnFailure || none.failSwap || none.inOrder || none.noFlush);

  // A retry of "0" is taken because parseSeconds allows zero, unlike parseBytes; the fail-swap
  // switch turns on at "second-rename", not at "1".
  RelaySettings all = from({{"QUARNEL_UPDATER_WAIT_SECONDS", "5"},
                            {"QUARNEL_UPDATER_MAX_UNPACKED_BYTES", "1000"},
                            {"QUARNEL_UPDATER_RETRY_SECONDS", "0"},
                            {"QUARNEL_UPDATER_MAX_ENTRIES", "200000"},
                            {"QUARNEL_UPDATER_RELAUNCH_ON_FAILURE", "1"},
                            {"QUARNEL_UPDATER_TEST_FAIL_SWAP", "second-rename"},
                            {"QUARNEL_UPDATER_TEST_IN_ORDER", "1"},
                            {"QUARNEL_UPDATER_TEST_NO_FLUSH", "1"}});
  EXPECT_EQ(all.wait.ns, 5 * kSecond);
  EXPECT_EQ(all.budget, 1000);
  EXPECT_EQ(all.retry.ns, 0);
  EXPECT_EQ(all.maxEntries.max, 200000u);
  EXPECT_EQ(all.maxEntries.notTaken, "");
  EXPECT_TRUE(all.relaunchOnFailure && all.failSwap && all.inOrder && all.noFlush);

  // Switches are on only at their one value.
  RelaySettings off = from({{"QUARNEL_UPDATER_RELAUNCH_ON_FAILURE", "yes"},
                            {"QUARNEL_UPDATER_TEST_FAIL_SWAP", "1"},
                            {"QUARNEL_UPDATER_TEST_IN_ORDER", "0"},
                            {"QUARNEL_UPDATER_TEST_NO_FLUSH", "true"}});
  EXPECT_FALSE(off.relaunchOnFailure || off.failSwap || off.inOrder || off.noFlush);
  // A change of case, surrounding spaces or an extra character each leave the switch off.
  for (const char* value : {"", "Second-rename", "SECOND-RENAME", " second-rename",
                            "second-rename ", "second-rename2"}) {
    EXPECT_FALSE(from({{"QUARNEL_UPDATER_TEST_FAIL_SWAP", value}}).failSwap) << value;
  }

  // An empty value leaves notTaken empty because it counts as unset; "0" and every refused text,
  // including one just past the ceiling, keep the default 10000 and are kept verbatim in notTaken.
  struct {
    const char* value;
    uint64_t max;
    const char* notTaken;
  } entries[] = {{"", 10000, ""},
                 {"10000", 10000, ""},
                 {"1000000", 1000000, ""},
                 {"1000001", 10000, "1000001"},
                 {"10k", 10000, "10k"},
                 {"1e6", 10000, "1e6"},
                 {"12_000", 10000, "12_000"},
                 {"0", 10000, "0"}};
  for (const auto& c : entries) {
    SCOPED_TRACE(c.value);
    RelaySettings s = from({{"QUARNEL_UPDATER_MAX_ENTRIES", c.value}});
    EXPECT_EQ(s.maxEntries.max, c.max);
    EXPECT_EQ(s.maxEntries.notTaken, c.notTaken);
  }
}

// The sign is stripped only once, so "--1" fails on its second '-', and "-" leaves no digits; one
// below INT64_MIN trips the limit check.
TEST(Settings, Decimal) {
  EXPECT_EQ(parseDecimal("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parseDecimal("-9223372036854775809"), std::nullopt);
  EXPECT_EQ(parseDecimal("99999999999999999999"), std::nullopt);
  EXPECT_EQ(parseDecimal("--1"), std::nullopt);
  EXPECT_EQ(parseDecimal("-"), std::nullopt);
}

}  // namespace
}  // namespace qu
