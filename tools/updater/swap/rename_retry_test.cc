/*
 * Drives renameRetry through a fake file system whose hook fails each rename, and a fake clock
 * that moves only by the code's sleeps and each attempt's cost. The tests then check attempt
 * times, sleeps, journal lines and the error returned. Each attempt's error carries its number, so
 * the returned message shows which attempt came last.
 */
#include "swap/rename_retry.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "testing/fake_fs.h"

namespace qu {
namespace {

// A clock that moves only when the code sleeps or an attempt takes time.
class FakeClock final : public Clock {
 public:
  int64_t Now() override { return now; }
  void Sleep(Duration d) override {
    sleeps.push_back(d.ns);
    now += d.ns;
  }
  // Attempt times are taken relative to the clock at the start of Run, so this starting value
  // never shows in them.
  int64_t now = 1'000'000;
  std::vector<int64_t> sleeps;
};

// Renames in the fake file system, each attempt taking `attemptCost` of
// the clock's time and failing until `failuresLeft` runs out.
struct Recorder {
  FakeClock clock;
  testing::FakeFs fs;
  int64_t attemptCost = 0;
  // Large enough that every rename fails unless a test lowers it.
  int failuresLeft = 1 << 30;
  std::vector<int64_t> attemptTimes;  // relative to the start

  Status Run(Duration span, Log& log) {
    // The source must exist for a rename to succeed once the failures run out.
    fs.AddDir("C:\\a");
    const int64_t start = clock.now;
    fs.SetHook([&](testing::FakeFs::Op, std::string_view from,
                   std::string_view to) -> std::optional<Error> {
      attemptTimes.push_back(clock.now - start);
      // The cost is charged before the outcome is decided, so a failing attempt moves the clock
      // too.
      clock.now += attemptCost;
      // Post-decrement: with failuresLeft 3, attempts 1 to 3 fail and the fourth succeeds.
      if (failuresLeft-- <= 0) return std::nullopt;
      return Error(
          Sprintf("rename %s %s: try %d", from, to, static_cast<int>(attemptTimes.size())));
    });
    return renameRetry("C:\\a", "C:\\b", span, log, fs, clock);
  }
};

TEST(RenameRetry, SpanZeroReturnsFirstErrorOnceTheClockHasMoved) {
  Recorder r;
  r.attemptCost = 1;
  RecordingLog log;
  // Span 0 puts the deadline at the start; the attempt's 1 ns cost puts the clock past it, so the
  // first failure comes back with no sleep and no line.
  Status st = r.Run(Duration{0}, log);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "rename C:\\a C:\\b: try 1");
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(r.clock.sleeps.empty());
}

TEST(RenameRetry, SpanZeroWithAStillClockRetriesOnceAfter100ms) {
  Recorder r;
  RecordingLog log;
  // With no cost, the clock still equals the deadline after the first failure, which is not past
  // it, so one 100 ms sleep and a second attempt follow.
  Status st = r.Run(Duration{0}, log);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "rename C:\\a C:\\b: try 2");
  EXPECT_EQ(log.lines,
            std::vector<std::string>{
                "renommage C:\\a -> C:\\b : rename C:\\a C:\\b: try 1, nouvel essai dans "
                "100ms"});
  EXPECT_EQ(r.attemptTimes, (std::vector<int64_t>{0, 100 * kMillisecond}));
}

TEST(RenameRetry, DefaultSpanGivesNineAttemptsAndEightLines) {
  Recorder r;
  RecordingLog log;
  // The failure at 9500 ms is still before the 10 s deadline, so one more 3200 ms sleep runs; the
  // failure at 12700 ms ends it.
  Status st = r.Run(Duration{10 * kSecond}, log);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "rename C:\\a C:\\b: try 9");
  const int64_t ms = kMillisecond;
  EXPECT_EQ(r.attemptTimes, (std::vector<int64_t>{0, 100 * ms, 300 * ms, 700 * ms, 1500 * ms,
                                                  3100 * ms, 6300 * ms, 9500 * ms, 12700 * ms}));
  const std::vector<std::string> delays = {"100ms", "200ms", "400ms", "800ms",
                                           "1.6s",  "3.2s",  "3.2s",  "3.2s"};
  ASSERT_EQ(log.lines.size(), delays.size());
  for (size_t i = 0; i < delays.size(); ++i) {
    EXPECT_EQ(log.lines[i], "renommage C:\\a -> C:\\b : rename C:\\a C:\\b: try " +
                                std::to_string(i + 1) + ", nouvel essai dans " + delays[i]);
  }
}

TEST(RenameRetry, SuccessAfterRetriesStopsTheLines) {
  Recorder r;
  r.failuresLeft = 3;
  r.attemptCost = 5 * kMillisecond;
  RecordingLog log;
  Status st = r.Run(Duration{10 * kSecond}, log);
  EXPECT_TRUE(st);
  EXPECT_EQ(r.attemptTimes.size(), 4u);
  EXPECT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(r.clock.sleeps,
            (std::vector<int64_t>{100 * kMillisecond, 200 * kMillisecond, 400 * kMillisecond}));
}

TEST(RenameRetry, AttemptAfterTheDeadlineStillFollowsTheSleep) {
  // Span 250 ms with slow attempts: the sleep that ends past the deadline is
  // followed by one more attempt, whose failure is returned.
  Recorder r;
  r.attemptCost = 100 * kMillisecond;
  RecordingLog log;
  Status st = r.Run(Duration{250 * kMillisecond}, log);
  ASSERT_FALSE(st);
  const int64_t ms = kMillisecond;
  // Fails at 100 (retry), at 300 past 250: returned.
  EXPECT_EQ(r.attemptTimes, (std::vector<int64_t>{0, 200 * ms}));
  EXPECT_EQ(st.error().message(), "rename C:\\a C:\\b: try 2");
  EXPECT_EQ(log.lines.size(), 1u);
}

}  // namespace
}  // namespace qu
