#include "main/settings.h"

#include <gtest/gtest.h>

namespace qu {
namespace {

constexpr Duration kWaitFallback{120 * kSecond};
constexpr int64_t kBudgetFallback = 2147483648;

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

TEST(Settings, Decimal) {
  EXPECT_EQ(parseDecimal("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parseDecimal("-9223372036854775809"), std::nullopt);
  EXPECT_EQ(parseDecimal("99999999999999999999"), std::nullopt);
  EXPECT_EQ(parseDecimal("--1"), std::nullopt);
  EXPECT_EQ(parseDecimal("-"), std::nullopt);
}

}  // namespace
}  // namespace qu
