// The wait for the installation's other programs over a scripted process
// list and a hand-driven clock: helpers that end, restart, appear late or
// outlive the span.
#include "proc_windows/programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace qu {
namespace {

class FakeClock final : public Clock {
 public:
  int64_t Now() override { return now; }
  void Sleep(Duration d) override { now += d.ns; }
  int64_t now = 1'000 * kSecond;
};

// A scan gives the current scripted list; once its programs have ended
// (`endsAfter` after it was first seen) the next scan gives the next list.
// A wait lets the clock run until they end or the wait is over.
class FakeWatch final : public ProgramWatch {
 public:
  struct Look {
    std::vector<RunningProgram> running;
    int64_t endsAfter = 0;
  };
  FakeWatch(FakeClock& clock, std::deque<Look> script)
      : clock_(clock), script_(std::move(script)) {}

  std::vector<RunningProgram> Scan() override {
    if (scans++ == 0) {
      endAt_ = clock_.now + script_.front().endsAfter;
    } else if (clock_.now >= endAt_ && script_.size() > 1) {
      script_.pop_front();
      endAt_ = clock_.now + script_.front().endsAfter;
    }
    return script_.front().running;
  }
  void WaitForScanned(Duration d) override {
    waits.push_back(d);
    clock_.now = std::min(clock_.now + d.ns, std::max(clock_.now, endAt_));
  }

  int scans = 0;
  std::vector<Duration> waits;

 private:
  FakeClock& clock_;
  std::deque<Look> script_;
  int64_t endAt_ = 0;
};

constexpr int64_t kNever = int64_t{1} << 60;
const Duration kSpan{120 * kSecond};

// Nothing runs: the empty look is confirmed over kConfirmSpan, then the run
// goes on.
TEST(WaitForPrograms, NothingRunningWritesNothingAfterTheConfirmingLooks) {
  FakeClock clock;
  const int64_t start = clock.now;
  FakeWatch watch(clock, {{{}, 0}});
  RecordingLog log;
  EXPECT_TRUE(waitForPrograms(watch, clock, clock.now + kSpan.ns, kSpan, log));
  EXPECT_EQ(watch.scans, 1 + kConfirmSpan.ns / kConfirmStep.ns);
  EXPECT_EQ(clock.now - start, kConfirmSpan.ns);
  EXPECT_TRUE(watch.waits.empty());
  EXPECT_TRUE(log.lines.empty());
}

// A watchdog starts the helper again when it ends: the moment in which none
// runs is not taken for the end, at the first look or later, whatever the
// helpers' lifetimes.
TEST(WaitForPrograms, WatchdogGapIsNotTakenForTheEnd) {
  for (int64_t gap : {int64_t{50}, int64_t{120}, int64_t{300}}) {
    for (bool gapFirst : {true, false}) {
      FakeClock clock;
      const int64_t start = clock.now;
      std::deque<FakeWatch::Look> script;
      if (!gapFirst) script.push_back({{{10, "helper.exe"}}, 100 * kMillisecond});
      for (uint32_t pid = 11; pid < 200; ++pid) {
        script.push_back({{}, gap * kMillisecond});
        script.push_back({{{pid, "helper.exe"}}, 100 * kMillisecond});
      }
      FakeWatch watch(clock, std::move(script));
      RecordingLog log;
      const Duration span{5 * kSecond};
      Status st = waitForPrograms(watch, clock, start + span.ns, span, log);
      EXPECT_FALSE(st) << "gap " << gap << " ms, first look " << (gapFirst ? "empty" : "full");
      EXPECT_LE(clock.now - start, span.ns + kConfirmSpan.ns);
    }
  }
}

// One line for the first look; programs that end, and one that starts
// while another is waited for, are all waited for; the run goes on as soon
// as the last has ended.
TEST(WaitForPrograms, WaitsForHelpersThatEndAndThoseThatStartMeanwhile) {
  FakeClock clock;
  const int64_t start = clock.now;
  FakeWatch watch(clock, {{{{12, "helper.exe"}, {13, "crash.exe"}}, 1200 * kMillisecond},
                          {{{14, "late.exe"}}, 300 * kMillisecond},
                          {{}, 0}});
  RecordingLog log;
  EXPECT_TRUE(waitForPrograms(watch, clock, start + kSpan.ns, kSpan, log));
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "programmes de l'installation encore ouverts, attente : helper.exe pid "
                           "12, crash.exe pid 13"});
  // 500 ms looks at most; no time lost once the last one has ended.
  for (Duration d : watch.waits) EXPECT_LE(d.ns, 500 * kMillisecond);
  EXPECT_EQ(clock.now - start, 1500 * kMillisecond + kConfirmSpan.ns);
}

// A watchdog that restarts itself under a new id keeps the wait going until
// the span ends, and not a moment longer; the error names what still runs.
TEST(WaitForPrograms, RestartingWatchdogOutlivesTheSpan) {
  FakeClock clock;
  const int64_t start = clock.now;
  std::deque<FakeWatch::Look> script;
  for (uint32_t pid = 100; pid < 400; ++pid)
    script.push_back({{{pid, "watchdog.exe"}}, 200 * kMillisecond});
  script.push_back({{{400, "watchdog.exe"}}, kNever});
  FakeWatch watch(clock, std::move(script));
  RecordingLog log;
  const Duration span{10 * kSecond};
  Status st = waitForPrograms(watch, clock, start + span.ns, span, log);
  ASSERT_FALSE(st);
  EXPECT_EQ(clock.now, start + span.ns);
  EXPECT_EQ(st.error().message(), "toujours actifs apres 10s : watchdog.exe pid 150");
  EXPECT_EQ(log.lines.size(), 1u);
}

// The application took the whole span: what still runs is named at once,
// with no further wait.
TEST(WaitForPrograms, SpanAlreadySpent) {
  FakeClock clock;
  FakeWatch watch(clock, {{{{7, "tray.exe"}}, kNever}});
  RecordingLog log;
  Status st = waitForPrograms(watch, clock, clock.now - 1, kSpan, log);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "toujours actifs apres 2m0s : tray.exe pid 7");
  EXPECT_TRUE(watch.waits.empty());
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST(DescribePrograms, TenNamedThenCounted) {
  std::vector<RunningProgram> many;
  for (uint32_t i = 1; i <= 12; ++i) many.push_back({i, "h" + std::to_string(i) + ".exe"});
  EXPECT_EQ(describePrograms({many.begin(), many.begin() + 1}), "h1.exe pid 1");
  EXPECT_EQ(describePrograms({many.begin(), many.begin() + 10}),
            "h1.exe pid 1, h2.exe pid 2, h3.exe pid 3, h4.exe pid 4, h5.exe pid 5, h6.exe pid 6, "
            "h7.exe pid 7, h8.exe pid 8, h9.exe pid 9, h10.exe pid 10");
  EXPECT_EQ(describePrograms(many),
            "h1.exe pid 1, h2.exe pid 2, h3.exe pid 3, h4.exe pid 4, h5.exe pid 5, h6.exe pid 6, "
            "h7.exe pid 7, h8.exe pid 8, h9.exe pid 9, h10.exe pid 10 et 2 autres");
}

}  // namespace
}  // namespace qu
