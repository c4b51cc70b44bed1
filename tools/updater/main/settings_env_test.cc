// The settings read from the process environment at the moment of the call.
#include <gtest/gtest.h>

#include "main/settings.h"
#include "platform/win32.h"

namespace qu {
namespace {

TEST(SettingsEnv, ReadAtEachCall) {
  const wchar_t* name = L"QUARNEL_UPDATER_TEST_SETTING";
  constexpr std::string_view kName = "QUARNEL_UPDATER_TEST_SETTING";
  SetEnvironmentVariableW(name, nullptr);
  EXPECT_EQ(envSeconds(kName, Duration{120 * kSecond}).ns, 120 * kSecond);
  EXPECT_EQ(envBytes(kName, 2147483648), 2147483648);

  SetEnvironmentVariableW(name, L"");
  EXPECT_EQ(envSeconds(kName, Duration{10 * kSecond}).ns, 10 * kSecond);

  SetEnvironmentVariableW(name, L"007");
  EXPECT_EQ(envSeconds(kName, Duration{10 * kSecond}).ns, 7 * kSecond);
  EXPECT_EQ(envBytes(kName, 2147483648), 7);

  SetEnvironmentVariableW(name, L"0");
  EXPECT_EQ(envSeconds(kName, Duration{10 * kSecond}).ns, 0);
  EXPECT_EQ(envBytes(kName, 2147483648), 2147483648);

  SetEnvironmentVariableW(name, L"30s");
  EXPECT_EQ(envSeconds(kName, Duration{10 * kSecond}).ns, 10 * kSecond);
  SetEnvironmentVariableW(name, nullptr);
}

}  // namespace
}  // namespace qu
