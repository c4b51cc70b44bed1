// The wait loop over a scripted system and a hand-driven clock: the
// outcomes a real system seldom gives, and the exact schedule of attempts.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "platform/syserror.h"
#include "proc_windows/wait.h"

namespace qu {
namespace {

using Api = ProcessWaitApi;

class FakeClock final : public Clock {
 public:
  int64_t Now() override { return now; }
  void Sleep(Duration d) override {
    sleeps.push_back(d);
    now += d.ns;
  }
  int64_t now = 1'000 * kSecond;
  std::vector<Duration> sleeps;
};

// Open() fails with `openError` while it is not 0, else hands out a fresh
// handle.  Wait() returns the next scripted result; a timeout lets the
// clock run for the time asked.
class FakeApi final : public Api {
 public:
  explicit FakeApi(FakeClock& clock) : clock_(clock) {}

  Handle Open(uint32_t pid, uint32_t* error) override {
    pids.push_back(pid);
    if (openError != 0) {
      *error = openError;
      return nullptr;
    }
    ++opened;
    return reinterpret_cast<Handle>(static_cast<uintptr_t>(opened));
  }
  uint32_t Wait(Handle h, uint32_t ms) override {
    waits.push_back(ms);
    EXPECT_EQ(h, reinterpret_cast<Handle>(static_cast<uintptr_t>(opened)));
    uint32_t r = results.empty() ? Api::kWaitTimeout : results.front();
    if (!results.empty()) results.pop_front();
    if (r == Api::kWaitTimeout) clock_.now += int64_t{ms} * kMillisecond;
    return r;
  }
  void Close(Handle) override { ++closed; }

  uint32_t openError = 0;
  std::deque<uint32_t> results;
  std::vector<uint32_t> pids;
  std::vector<uint32_t> waits;
  int opened = 0;
  int closed = 0;

 private:
  FakeClock& clock_;
};

struct Fixture {
  FakeClock clock;
  FakeApi api{clock};
};

TEST(WaitRules, EndedDuringTheWait) {
  Fixture f;
  f.api.results = {Api::kWaitObject0};
  ASSERT_TRUE(waitForExit(42, Duration{3 * kSecond}, f.api, f.clock));
  EXPECT_EQ(f.api.pids, std::vector<uint32_t>{42});
  EXPECT_EQ(f.api.waits, std::vector<uint32_t>{3000});
  EXPECT_EQ(f.api.closed, 1);
  EXPECT_TRUE(f.clock.sleeps.empty());
}

TEST(WaitRules, NoSuchProcessIsSuccessAtOnce) {
  Fixture f;
  f.api.openError = sys::code::kInvalidParameter;
  ASSERT_TRUE(waitForExit(7, Duration{3 * kSecond}, f.api, f.clock));
  EXPECT_EQ(f.api.pids.size(), 1u);
  EXPECT_TRUE(f.api.waits.empty());
  EXPECT_TRUE(f.clock.sleeps.empty());
}

TEST(WaitRules, OutlivedGivesOneWaitAndTheConfiguredSpan) {
  Fixture f;
  Status st = waitForExit(42, Duration{120 * kSecond}, f.api, f.clock);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "toujours vivant apres 2m0s");
  EXPECT_EQ(f.api.waits, std::vector<uint32_t>{120000});
  EXPECT_EQ(f.api.pids.size(), 1u);  // no further attempt
  EXPECT_TRUE(f.clock.sleeps.empty());
  EXPECT_EQ(f.api.closed, 1);
}

TEST(WaitRules, AccessDeniedRetriedEvery500msUntilPastTheDeadline) {
  Fixture f;
  f.api.openError = 5;
  Status st = waitForExit(42, Duration{2 * kSecond}, f.api, f.clock);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "toujours vivant apres 2s");
  // Attempts at 0, 0.5, 1, 1.5 and 2 s (not strictly past), then at 2.5 s.
  EXPECT_EQ(f.api.pids.size(), 6u);
  EXPECT_EQ(f.clock.sleeps, std::vector<Duration>(5, Duration{500 * kMillisecond}));
  EXPECT_TRUE(f.api.waits.empty());
}

TEST(WaitRules, FailedOrOddWaitIsRetriedAndTheHandleClosedEachTime) {
  for (uint32_t odd : {Api::kWaitFailed, uint32_t{0x80} /* WAIT_ABANDONED */}) {
    Fixture f;
    f.api.results = {odd, odd, Api::kWaitObject0};
    ASSERT_TRUE(waitForExit(42, Duration{10 * kSecond}, f.api, f.clock)) << odd;
    EXPECT_EQ(f.api.opened, 3);
    EXPECT_EQ(f.api.closed, 3);
    EXPECT_EQ(f.clock.sleeps.size(), 2u);
    // Each wait is bounded by what is left of the deadline.
    EXPECT_EQ(f.api.waits, (std::vector<uint32_t>{10000, 9500, 9000}));
  }
}

TEST(WaitRules, ZeroWait) {
  {  // Running and open: no blocking wait, error after the one pause.
    Fixture f;
    Status st = waitForExit(42, Duration{0}, f.api, f.clock);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "toujours vivant apres 0s");
    EXPECT_TRUE(f.api.waits.empty());
    EXPECT_EQ(f.api.opened, 2);
    EXPECT_EQ(f.api.closed, 2);
    EXPECT_EQ(f.clock.sleeps.size(), 1u);
  }
  {  // Gone: still success.
    Fixture f;
    f.api.openError = sys::code::kInvalidParameter;
    EXPECT_TRUE(waitForExit(42, Duration{0}, f.api, f.clock));
  }
}

TEST(WaitOnHandle, Outcomes) {
  const Duration wait{90 * kSecond};
  struct Case {
    const char* name;
    int64_t remaining;  // ns from now to the deadline
    std::deque<uint32_t> results;
    std::vector<uint32_t> waits;
    int outcome;  // 1 ended, 0 nothing learnt, -1 error
  } cases[] = {
      {"ended", 5 * kSecond, {Api::kWaitObject0}, {5000}, 1},
      {"timed out", 5 * kSecond, {Api::kWaitTimeout}, {5000}, -1},
      {"failed", 5 * kSecond, {Api::kWaitFailed}, {5000}, 0},
      {"deadline passed", -1, {}, {}, 0},
      {"deadline now", 0, {}, {}, 0},
      {"under a millisecond tests the state", 999'999, {Api::kWaitObject0}, {0}, 1},
      {"milliseconds truncated", 2'999'999, {Api::kWaitTimeout}, {2}, -1},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.api.results = c.results;
    uint32_t unused = 0;
    Api::Handle h = f.api.Open(1, &unused);
    Expected<bool> r = waitOnHandle(f.api, f.clock, h, f.clock.now + c.remaining, wait);
    EXPECT_EQ(f.api.waits, c.waits) << c.name;
    EXPECT_EQ(f.api.closed, 1) << c.name;
    if (c.outcome < 0) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), "toujours vivant apres 1m30s") << c.name;
    } else {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(*r, c.outcome == 1) << c.name;
    }
  }
}

TEST(WaitRules, VeryLongWaitIsNeverInfiniteNorCutShort) {
  Fixture f;
  // 60 days: more milliseconds than 32 bits hold.
  const Duration wait{60 * 24 * kHour};
  f.api.results = {Api::kWaitTimeout, Api::kWaitTimeout};
  Status st = waitForExit(42, wait, f.api, f.clock);
  ASSERT_FALSE(st);
  ASSERT_EQ(f.api.waits.size(), 2u);
  EXPECT_EQ(f.api.waits[0], kMaxFiniteTimeoutMs);
  EXPECT_EQ(uint64_t{f.api.waits[0]} + f.api.waits[1], uint64_t{60} * 24 * 3600 * 1000);
  EXPECT_EQ(f.api.opened, 1);
  EXPECT_EQ(f.api.closed, 1);

  // The largest wait there is: the deadline saturates instead of wrapping
  // into the past.
  Fixture g;
  g.api.results = {Api::kWaitObject0};
  EXPECT_TRUE(waitForExit(42, Duration{INT64_MAX}, g.api, g.clock));
  EXPECT_EQ(g.api.waits, std::vector<uint32_t>{kMaxFiniteTimeoutMs});
}

TEST(WaitRules, IdsWithoutA32BitFormNameNoProcess) {
  for (int64_t pid : {int64_t{0x100000000}, int64_t{0x100000000} + 42, INT64_MAX, int64_t{-1}}) {
    Fixture f;
    EXPECT_TRUE(waitForExit(pid, Duration{kSecond}, f.api, f.clock)) << pid;
    EXPECT_TRUE(f.api.pids.empty()) << pid;  // never cut down to another id
  }
  Fixture f;
  f.api.results = {Api::kWaitObject0};
  EXPECT_TRUE(waitForExit(0xFFFFFFFF, Duration{kSecond}, f.api, f.clock));
  EXPECT_EQ(f.api.pids, std::vector<uint32_t>{0xFFFFFFFF});
}

}  // namespace
}  // namespace qu
