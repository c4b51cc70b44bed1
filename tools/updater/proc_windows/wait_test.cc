// waitForExit against real processes that the test starts itself.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/win32.h"
#include "proc_windows/proc_test_util_win.h"
#include "proc_windows/wait.h"

namespace qu {
namespace {

using proctest::MillisSince;
using proctest::Start;

const std::string& Sleeper() {
  static const std::string path = proctest::HelperPath(QU_SLEEPER_NAME);
  return path;
}

TEST(WaitForExit, GoneProcessIsSuccessAtOnce) {
  proctest::Started s = Start(Sleeper(), "0");
  ASSERT_TRUE(s.process);
  ASSERT_EQ(WaitForSingleObject(s.process.get(), 10000), WAIT_OBJECT_0);

  // Ended but its process object still held open here: the wait sees it
  // signalled at once.
  int64_t t0 = SystemClock().Now();
  EXPECT_TRUE(waitForExit(s.pid, Duration{30 * kSecond}));
  EXPECT_LT(MillisSince(t0), 1000);

  // Object gone: the id names no process any more.
  s.process.Reset();
  t0 = SystemClock().Now();
  EXPECT_TRUE(waitForExit(s.pid, Duration{30 * kSecond}));
  EXPECT_LT(MillisSince(t0), 1000);
}

TEST(WaitForExit, EndDuringTheWaitIsNoticedAtOnce) {
  proctest::Started s = Start(Sleeper(), "700");
  ASSERT_TRUE(s.process);
  int64_t t0 = SystemClock().Now();
  EXPECT_TRUE(waitForExit(s.pid, Duration{60 * kSecond}));
  int64_t ms = MillisSince(t0);
  EXPECT_EQ(WaitForSingleObject(s.process.get(), 0), WAIT_OBJECT_0);
  // Woken by the end itself, not by a poll or the deadline.
  EXPECT_LT(ms, 5000);
}

TEST(WaitForExit, OutlivedWaitNamesTheConfiguredSpan) {
  proctest::Started s = Start(Sleeper(), "60000");
  ASSERT_TRUE(s.process);
  int64_t t0 = SystemClock().Now();
  Status st = waitForExit(s.pid, Duration{400 * kMillisecond});
  int64_t ms = MillisSince(t0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "toujours vivant apres 400ms");
  EXPECT_GE(ms, 390);
  EXPECT_LT(ms, 5000);

  // A zero wait: no blocking wait, the error after at most one pause.
  t0 = SystemClock().Now();
  st = waitForExit(s.pid, Duration{0});
  ms = MillisSince(t0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "toujours vivant apres 0s");
  EXPECT_LT(ms, 3000);

  EXPECT_EQ(WaitForSingleObject(s.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(s.process.get(), 1);
}

TEST(WaitForExit, HandlesAreClosed) {
  proctest::Started s = Start(Sleeper(), "60000");
  ASSERT_TRUE(s.process);
  DWORD before = 0, after = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(waitForExit(s.pid, Duration{kMillisecond}));
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
  EXPECT_EQ(after, before);
  TerminateProcess(s.process.get(), 1);
}

}  // namespace
}  // namespace qu
