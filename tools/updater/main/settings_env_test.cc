// The settings read from the process environment, once, when asked.
#include <gtest/gtest.h>

#include "main/settings.h"
#include "platform/win32.h"

namespace qu {
namespace {

TEST(SettingsEnv, ReadWhenAsked) {
  SetEnvironmentVariableW(L"QUARNEL_UPDATER_WAIT_SECONDS", L"007");
  SetEnvironmentVariableW(L"QUARNEL_UPDATER_MAX_UNPACKED_BYTES", L"0");
  SetEnvironmentVariableW(L"QUARNEL_UPDATER_MAX_ENTRIES", L"12_000");
  RelaySettings s = settingsFromEnvironment();
  SetEnvironmentVariableW(L"QUARNEL_UPDATER_WAIT_SECONDS", nullptr);
  SetEnvironmentVariableW(L"QUARNEL_UPDATER_MAX_UNPACKED_BYTES", nullptr);
  SetEnvironmentVariableW(L"QUARNEL_UPDATER_MAX_ENTRIES", nullptr);
  EXPECT_EQ(s.wait.ns, 7 * kSecond);
  EXPECT_EQ(s.budget, 2147483648);
  EXPECT_EQ(s.maxEntries.max, 10000u);
  EXPECT_EQ(s.maxEntries.notTaken, "12_000");
  // Read once: a later change reaches no record already made.
  EXPECT_EQ(settingsFromEnvironment().wait.ns, 120 * kSecond);
}

}  // namespace
}  // namespace qu
