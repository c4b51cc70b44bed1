// Marks of life and the reclaim of what dead runs left, over the fake file
// system, whose open files refuse deletion as the real ones held without
// delete sharing do.
#include "archive/reclaim.h"

#include <gtest/gtest.h>

#include "archive/extract_rules.h"
#include "testing/fake_fs.h"

namespace qu {
namespace {

using testing::FakeFs;

constexpr uint32_t kAccessDenied = 5;

TEST(Reclaim, DeadRunsGoLiveAndUnmarkedOnesStay) {
  FakeFs fake;
  fake.AddFile("C:\\Apps\\Prog\\app.exe", "old");
  // A run that was killed: its mark is there but nobody holds it.
  fake.AddFile("C:\\Apps\\.quarnel-nouveau-11\\app.exe", "new");
  fake.AddFile("C:\\Apps\\.quarnel-nouveau-11\\sub\\data", "x");
  fake.AddFile("C:\\Apps\\.quarnel-nouveau-11.alive");
  // A live run: its mark is held open.
  fake.AddFile("C:\\Apps\\.quarnel-nouveau-22\\app.exe", "new");
  auto held = markAlive("C:\\Apps\\.quarnel-nouveau-22", fake);
  ASSERT_TRUE(held.has_value());
  // A directory without a mark, as older relays leave them.
  fake.AddFile("C:\\Apps\\.quarnel-nouveau-33\\app.exe", "new");
  // A mark whose directory is gone already, and names of other forms.
  fake.AddFile("C:\\Apps\\.quarnel-nouveau-44.alive");
  fake.AddFile("C:\\Apps\\.quarnel-nouveau-x5.alive");
  fake.AddFile("C:\\Apps\\.quarnel-nouveau-.alive");
  fake.AddDir("C:\\Apps\\.quarnel-nouveau-66.alive");

  RecordingLog log;
  reclaimLeftovers(freshPrefix("C:\\Apps\\Prog"), log, fake);

  EXPECT_EQ(log.lines, std::vector<std::string>{"reste d'une execution interrompue supprime : "
                                                "C:\\Apps\\.quarnel-nouveau-11"});
  EXPECT_EQ(fake.Tree("C:\\Apps"), (std::vector<std::string>{
                                       "C:\\Apps\\.quarnel-nouveau-.alive",
                                       "C:\\Apps\\.quarnel-nouveau-22",
                                       "C:\\Apps\\.quarnel-nouveau-22.alive",
                                       "C:\\Apps\\.quarnel-nouveau-22\\app.exe",
                                       "C:\\Apps\\.quarnel-nouveau-33",
                                       "C:\\Apps\\.quarnel-nouveau-33\\app.exe",
                                       "C:\\Apps\\.quarnel-nouveau-66.alive",
                                       "C:\\Apps\\.quarnel-nouveau-x5.alive",
                                       "C:\\Apps\\Prog",
                                       "C:\\Apps\\Prog\\app.exe",
                                   }));
}

TEST(Reclaim, DirectoryThatResistsKeepsAMarkForTheNextRun) {
  FakeFs fake;
  fake.AddFile("C:\\Apps\\.quarnel-nouveau-7\\locked", "x");
  fake.AddFile("C:\\Apps\\.quarnel-nouveau-7.alive");
  fake.Fail(FakeFs::Op::kRemoveFile, "C:\\Apps\\.quarnel-nouveau-7\\locked", kAccessDenied);

  RecordingLog log;
  reclaimLeftovers(freshPrefix("C:\\Apps\\Prog"), log, fake);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(log.lines[0].starts_with("menage de C:\\Apps\\.quarnel-nouveau-7 : remove "))
      << log.lines[0];
  EXPECT_TRUE(fake.Exists("C:\\Apps\\.quarnel-nouveau-7.alive"));

  fake.Fail(FakeFs::Op::kRemoveFile, "C:\\Apps\\.quarnel-nouveau-7\\locked", 0);
  RecordingLog next;
  reclaimLeftovers(freshPrefix("C:\\Apps\\Prog"), next, fake);
  EXPECT_EQ(next.lines.size(), 1u);
  EXPECT_EQ(fake.Tree("C:\\Apps"), std::vector<std::string>{});
}

// A parent that cannot be read, or holds no fresh directory, is no fault.
TEST(Reclaim, NothingToReclaim) {
  FakeFs fake;
  fake.AddDir("C:\\Apps\\Prog");
  RecordingLog log;
  reclaimLeftovers(freshPrefix("C:\\Apps\\Prog"), log, fake);
  reclaimLeftovers(freshPrefix("C:\\Missing\\Prog"), log, fake);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(fake.Tree("C:\\Apps"), std::vector<std::string>{"C:\\Apps\\Prog"});
}

// The run's own clean-up: the directory, then its mark once it is gone; a
// directory that resists keeps its mark, closed, for a later run.
TEST(Reclaim, DropFresh) {
  FakeFs fake;
  fake.AddFile("C:\\Apps\\.quarnel-nouveau-5\\f", "x");
  auto alive = markAlive("C:\\Apps\\.quarnel-nouveau-5", fake);
  ASSERT_TRUE(alive.has_value());
  // Held: nobody else can delete it.
  EXPECT_FALSE(fake.RemoveFile("C:\\Apps\\.quarnel-nouveau-5.alive").has_value());
  fake.Fail(FakeFs::Op::kRemoveFile, "C:\\Apps\\.quarnel-nouveau-5\\f", kAccessDenied);
  dropFresh("C:\\Apps\\.quarnel-nouveau-5", *alive, fake);
  EXPECT_FALSE(alive->is_open());
  EXPECT_TRUE(fake.Exists("C:\\Apps\\.quarnel-nouveau-5.alive"));

  fake.Fail(FakeFs::Op::kRemoveFile, "C:\\Apps\\.quarnel-nouveau-5\\f", 0);
  auto again = markAlive("C:\\Apps\\.quarnel-nouveau-6", fake);
  fake.AddDir("C:\\Apps\\.quarnel-nouveau-6");
  ASSERT_TRUE(again.has_value());
  dropFresh("C:\\Apps\\.quarnel-nouveau-6", *again, fake);
  EXPECT_FALSE(fake.Exists("C:\\Apps\\.quarnel-nouveau-6"));
  EXPECT_FALSE(fake.Exists("C:\\Apps\\.quarnel-nouveau-6.alive"));
  // After a swap the directory is gone already: only the mark goes.
  auto moved = markAlive("C:\\Apps\\.quarnel-nouveau-8", fake);
  ASSERT_TRUE(moved.has_value());
  dropFresh("C:\\Apps\\.quarnel-nouveau-8", *moved, fake);
  EXPECT_FALSE(fake.Exists("C:\\Apps\\.quarnel-nouveau-8.alive"));
}

}  // namespace
}  // namespace qu
