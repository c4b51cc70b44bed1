#include "swap/remove_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/fs.h"
#include "platform/syserror.h"
#include "testing/fake_fs.h"

namespace qu {
namespace {

using testing::FakeFs;
namespace code = sys::code;

// Every test runs with the files deleted on the calling thread and on a
// pool: the outcome must not depend on it.
class RemoveTree : public ::testing::TestWithParam<int> {
 protected:
  int workers() const { return GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Workers, RemoveTree, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::to_string(p.param);
                         });

constexpr uint32_t kReadOnly = fs::attr::kReadOnly;

TEST_P(RemoveTree, LinksAreRemovedAsLinksNeverFollowed) {
  FakeFs t;
  t.AddFile("C:\\elsewhere\\precious.txt", "keep");
  t.AddDir("T");
  t.AddLink("T\\junction", "C:\\elsewhere");
  t.AddLink("T\\filelink", "C:\\elsewhere\\precious.txt", false);
  t.AddLink("T\\ro-junction", "C:\\elsewhere");
  ASSERT_TRUE(t.SetAttributes("T\\ro-junction", kReadOnly));
  t.AddLink("L", "C:\\elsewhere");
  std::vector<std::string> listed;
  std::mutex mu;
  t.SetHook([&](FakeFs::Op op, std::string_view p, std::string_view) -> std::optional<Error> {
    std::lock_guard lock(mu);
    if (op == FakeFs::Op::kList) listed.emplace_back(p);
    return std::nullopt;
  });

  Status st = removeTree("T", t, workers());
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(listed, std::vector<std::string>{"T"});
  EXPECT_FALSE(t.Exists("T"));
  // A link at the top is removed the same way.
  ASSERT_TRUE(removeTree("L", t, workers()));
  EXPECT_FALSE(t.Exists("L"));
  EXPECT_EQ(listed, std::vector<std::string>{"T"});
  EXPECT_EQ(t.Content("C:\\elsewhere\\precious.txt"), "keep");
}

TEST_P(RemoveTree, ErrorOfTheFirstEntryThatResists) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, uint32_t>> resisting;  // path, code
    std::string want;
  };
  const std::vector<Case> cases = {
      {"first of two in listing order", {{"T\\a\\x", 32}, {"T\\b", 32}}, "remove T\\a\\x: "},
      {"deep entry before a later sibling", {{"T\\a\\x", 5}, {"T\\c", 32}}, "remove T\\a\\x: "},
      {"a later file that fails first", {{"T\\a\\x", 32}, {"T\\c", 5}}, "remove T\\a\\x: "},
      {"the directory itself when nothing below resists", {{"T", 32}}, "remove T: "},
      {"a subdirectory that resists once emptied", {{"T\\b", 32}}, "remove T\\b: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFs t;
    t.AddFile("T\\a\\x");
    t.AddFile("T\\b\\y", "", kReadOnly);
    t.AddFile("T\\c");
    uint32_t code = 0;
    for (const auto& [path, rc] : c.resisting) {
      t.Fail(FakeFs::Op::kRemoveFile, path, rc);
      t.Fail(FakeFs::Op::kRemoveDir, path, rc);
      if (c.want.starts_with("remove " + path + ":")) code = rc;
    }
    // The entry whose error counts is the slowest to give it.
    t.SetHook([](FakeFs::Op, std::string_view p, std::string_view) -> std::optional<Error> {
      if (p == "T\\a\\x") std::this_thread::sleep_for(std::chrono::milliseconds(30));
      return std::nullopt;
    });
    Status st = removeTree("T", t, workers());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.want + sys::MessageText(code));
    EXPECT_TRUE(st.error().HasSystemCode(code));
    // Everything that did not resist, nor hold what resisted, is gone.
    EXPECT_FALSE(t.Exists("T\\b\\y"));
    for (const auto& [path, rc] : c.resisting) EXPECT_TRUE(t.Exists(path)) << path;
    std::vector<std::string> left;
    for (const char* p : {"T\\a", "T\\a\\x", "T\\b", "T\\c"}) {
      if (t.Exists(p)) left.push_back(p);
    }
    std::vector<std::string> want;
    for (const char* p : {"T\\a", "T\\a\\x", "T\\b", "T\\c"}) {
      for (const auto& [path, rc] : c.resisting) {
        if (path == p || path.starts_with(std::string(p) + "\\")) {
          want.push_back(p);
          break;
        }
      }
    }
    EXPECT_EQ(left, want);
  }
}

TEST_P(RemoveTree, ListingFailureIsReportedWhenTheDirectoryStays) {
  FakeFs t;
  t.AddFile("T\\x");
  t.Fail(FakeFs::Op::kList, "T", code::kAccessDenied);
  Status st = removeTree("T", t, workers());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open T: " + sys::MessageText(code::kAccessDenied));
  EXPECT_TRUE(t.Exists("T\\x"));
}

// Deeper than any stack the removal could recurse on, and than the machine
// could hold: each level one directory, some read-only, a file at the bottom.
TEST_P(RemoveTree, TreeOneHundredThousandLevelsDeep) {
#if defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer every level's long path costs a hundred times more:
  // fewer levels still show that the walk keeps no stack.
  constexpr int kLevels = 10000;
#else
  constexpr int kLevels = 100000;
#endif
  FakeFs t;
  std::string p = "T";
  t.AddDir(p);
  for (int i = 1; i < kLevels; ++i) {
    p += "\\d";
    t.AddDir(p, i % 1000 == 0 ? kReadOnly : 0);
  }
  t.AddFile(p + "\\f.txt", "x");
  Status st = removeTree("T", t, workers());
  ASSERT_TRUE(st) << st.error().message().substr(0, 200);
  EXPECT_FALSE(t.Exists("T"));
  EXPECT_EQ(t.Calls(FakeFs::Op::kList), kLevels);
}

// A file at the bottom that resists keeps every level above it, and its
// error is the one reported.  (Less deep: each level's refusal formats a
// message as long as its path.)
TEST_P(RemoveTree, DeepTreeWithAFileThatResists) {
  constexpr int kLevels = 10000;
  FakeFs t;
  std::string p = "T";
  for (int i = 1; i < kLevels; ++i) p += "\\d";
  const std::string bottom = p + "\\f.txt";
  t.AddFile(bottom, "x");
  t.AddFile("T\\z.txt", "x");
  t.Fail(FakeFs::Op::kRemoveFile, bottom, code::kSharingViolation);
  Status st = removeTree("T", t, workers());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "remove " + bottom + ": " + sys::MessageText(code::kSharingViolation));
  EXPECT_TRUE(t.Exists(bottom));
  EXPECT_FALSE(t.Exists("T\\z.txt"));
}

}  // namespace
}  // namespace qu
