#include "archive/extract_plan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archive/errors.h"
#include "archive/extract_pool.h"

namespace qu {
namespace {

zip::Entry File(std::string name, uint64_t size = 0) {
  zip::Entry e;
  e.name = std::move(name);
  e.version_made_by = 3 << 8;
  e.external_attrs = 0100644u << 16;
  e.uncompressed_size = size;
  return e;
}

zip::Entry Dir(std::string name, uint64_t size = 0) {
  zip::Entry e = File(std::move(name), size);
  e.external_attrs = 040755u << 16;
  return e;
}

TEST(ExtractPlan, BudgetShareIsWhatEarlierFilesLeave) {
  const auto plan = planExtraction(
      {File("a", 100), Dir("d/", 50), File("d/b", 100), File("c", 100), File("e", 0)}, 250);
  ASSERT_FALSE(plan.refused);
  std::vector<int64_t> remaining;
  for (const auto& p : plan.entries) remaining.push_back(p.remaining);
  // A directory writes nothing; once the sizes exceed the budget no later
  // entry gets a share (the third file must fail first).
  EXPECT_EQ(remaining, (std::vector<int64_t>{250, 150, 150, 50, -1}));
  EXPECT_TRUE(plan.entries[1].dir);

  // Sizes beyond the signed range.
  const auto huge = planExtraction({File("a", UINT64_MAX), File("b", 1)}, INT64_MAX);
  EXPECT_EQ(huge.entries[0].remaining, INT64_MAX);
  EXPECT_EQ(huge.entries[1].remaining, -1);
}

TEST(ExtractPlan, StopsAtTheFirstRefusedName) {
  const auto plan = planExtraction({File("a"), File("b"), File("../x"), File("c")}, 1000);
  EXPECT_EQ(plan.entries.size(), 2u);
  ASSERT_TRUE(plan.refused);
  EXPECT_TRUE(plan.refused->Is(errArchiveInvalid()));
  EXPECT_EQ(plan.refused->message(), "archive invalide : chemin traversant ou absolu \"../x\"");
}

// Which earlier entries each entry waits for, and which go alone.
TEST(ExtractPlan, NamesThatMeetWait) {
  struct Case {
    const char* what;
    std::vector<zip::Entry> entries;
    std::vector<std::vector<uint32_t>> after;
    std::vector<bool> alone;
  };
  const std::vector<Case> cases = {
      {"independent names",
       {File("a/1"), File("a/2"), Dir("b/"), File("b/3"), File("A1")},
       {{}, {}, {}, {}, {}},
       {false, false, false, false, false}},
      {"names differing in case",
       {File("Readme.txt"), File("x"), File("README.TXT"), File("readme.TXT")},
       {{}, {}, {0}, {2}},
       {false, false, false, false}},
      {"file then a name under it",
       {File("a"), File("A/b/c"), Dir("a/d/")},
       {{}, {0}, {0, 1}},
       {false, false, false}},
      {"directory then names under it",
       {Dir("a/"), File("A/b"), Dir("a/c/")},
       {{}, {0}, {}},
       {false, false, false}},
      {"one directory spelt otherwise waits for the entry that names it",
       {File("Dir/a.txt"), File("Dir/c.txt"), File("dir/b.txt"), Dir("Data/"), File("data/b.txt"),
        File("Assets/Img/x.png"), File("assets/IMG/y.png"), File("Assets/img/z.png"), File("x/Y/z"),
        File("X/Y/w")},
       {{}, {}, {0}, {}, {3}, {}, {5}, {5}, {}, {8}},
       {false, false, false, false, false, false, false, false, false, false}},
      {"directory then a file of the same name", {Dir("a/"), File("A")}, {{}, {0}}, {false, false}},
      {"a file where an earlier entry needs a directory",
       {File("a/b/c"), File("x"), File("A/B"), File("y")},
       {{}, {}, {0}, {2}},
       {false, false, true, false}},
      {"names the plan cannot compare",
       {File("a"), File("PROGRA~1/x"), File("b"), File("d\xc3\xa9j\xc3\xa0"), File("c")},
       {{}, {}, {1}, {}, {3}},
       {false, true, false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto plan = planExtraction(c.entries, 1000);
    ASSERT_EQ(plan.entries.size(), c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      SCOPED_TRACE(c.entries[i].name);
      EXPECT_EQ(plan.entries[i].after, c.after[i]);
      EXPECT_EQ(plan.entries[i].alone, c.alone[i]);
    }
  }
}

// A plan of `n` independent entries, with a few dependencies and lone
// entries sprinkled in.
std::vector<PlannedEntry> SyntheticPlan(size_t n) {
  std::vector<PlannedEntry> plan(n);
  std::optional<uint32_t> last_alone;
  for (size_t i = 0; i < n; ++i) {
    plan[i].index = i;
    if (i % 7 == 3) plan[i].after = {static_cast<uint32_t>(i - 3), static_cast<uint32_t>(i - 1)};
    // Far back: most likely in another worker's run of entries.
    if (i % 11 == 5 && i >= 100) plan[i].after.push_back(static_cast<uint32_t>(i - 100));
    plan[i].alone = i % 50 == 25;
    // As planExtraction does: what follows a lone entry waits for it.
    if (last_alone && !plan[i].alone) plan[i].after.push_back(*last_alone);
    if (plan[i].alone) last_alone = static_cast<uint32_t>(i);
  }
  return plan;
}

// Whatever the number of workers: every entry before the earliest failure
// runs, none runs before what it waits for, a lone entry runs with nothing
// else, and the failure reported is the earliest in archive order.
TEST(RunPlanned, EarliestFailureAndOrderHold) {
  const size_t n = 300;
  auto plan = SyntheticPlan(n);
  for (size_t workers : {size_t{1}, size_t{2}, size_t{4}}) {
    for (size_t first_failure : {size_t{0}, size_t{137}, size_t{299}, n}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, failure at " << first_failure);
      std::atomic<int> clock{0};
      std::atomic<int> running{0};
      std::vector<int> started(n, -1), finished(n, -1);
      std::vector<char> crowded(n, 0);
      std::vector<size_t> worker_of(n, 99);
      std::mt19937 rng(static_cast<uint32_t>(workers * 1000 + first_failure));
      std::vector<int> pause(n);
      for (int& p : pause) p = static_cast<int>(rng() % 200);
      auto failure = runPlanned(plan, workers, [&](size_t w, const PlannedEntry& p) -> Status {
        started[p.index] = clock++;
        if (++running > 1 && p.alone) crowded[p.index] = 1;
        worker_of[p.index] = w;
        std::this_thread::sleep_for(std::chrono::microseconds(pause[p.index]));
        if (p.alone && running > 1) crowded[p.index] = 1;
        --running;
        finished[p.index] = clock++;
        // Later entries fail too, sooner: the earliest must still win.
        if (p.index == first_failure || (p.index > first_failure && p.index % 2 == 0)) {
          return Error("entry " + std::to_string(p.index));
        }
        return Ok();
      });
      if (first_failure == n) {
        EXPECT_FALSE(failure);
      } else {
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->index, first_failure);
        EXPECT_EQ(failure->error.message(), "entry " + std::to_string(first_failure));
      }
      for (size_t i = 0; i < n; ++i) {
        if (i <= first_failure) {
          ASSERT_GE(started[i], 0) << i;
          EXPECT_LT(worker_of[i], workers) << i;
        }
        // One worker runs nothing past the failure; more run at most what
        // was already handed out.
        if (i > first_failure && workers == 1) {
          EXPECT_EQ(started[i], -1) << i;
        }
        if (started[i] < 0) continue;
        for (uint32_t d : plan[i].after) EXPECT_LT(finished[d], started[i]) << i << " after " << d;
        if (plan[i].alone) {
          EXPECT_FALSE(crowded[i]) << i;
          for (size_t j = 0; j < i; ++j) EXPECT_LT(finished[j], started[i]) << i << " after " << j;
        }
      }
    }
  }
}

// An exception thrown for an entry fails that entry, whichever thread ran
// it, instead of ending the process.
TEST(RunPlanned, AnExceptionFailsItsEntry) {
  auto plan = SyntheticPlan(64);
  for (size_t workers : {size_t{1}, size_t{3}}) {
    auto failure = runPlanned(plan, workers, [&](size_t, const PlannedEntry& p) -> Status {
      if (p.index == 40) throw std::length_error("too long");
      return Ok();
    });
    ASSERT_TRUE(failure) << workers;
    EXPECT_EQ(failure->index, 40u);
    EXPECT_EQ(failure->error.message(), "erreur interne : too long");
  }
}

}  // namespace
}  // namespace qu
