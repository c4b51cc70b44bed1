// Extraction through the fake file system with several workers: the tree
// made and the error reported are those of one worker.  Portable, so that
// the workers run under the native sanitizers too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/extract.h"
#include "archive/flush_pool.h"
#include "archive/testing/zip_writer.h"
#include "archive/zip_reader.h"
#include "platform/syserror.h"
#include "testing/fake_fs.h"

namespace qu {
namespace {

using testing::FakeFs;

constexpr const char* kFresh = "C:\\t\\fresh";

struct Outcome {
  std::string error;
  std::vector<std::pair<std::string, std::string>> tree;
};

Outcome Extract(const std::string& zip, size_t workers, int64_t budget,
                const std::function<void(FakeFs&)>& setup,
                const std::atomic<bool>* stop = nullptr) {
  FakeFs fake;
  fake.AddDir(kFresh);
  setup(fake);
  zip::MemorySource source(zip.data(), zip.size());
  Status st = fillFresh(source, kFresh, budget, workers, fake, stop);
  Outcome out;
  if (!st) out.error = st.error().message();
  for (const std::string& path : fake.Tree(kFresh)) {
    out.tree.emplace_back(path, fake.Content(path).value_or("<dir>"));
  }
  return out;
}

// Forty entries over a few directories, nested and flat, so that runs of
// entries go to different workers.
std::vector<ziptest::FileSpec> Entries() {
  std::vector<ziptest::FileSpec> files;
  files.push_back(ziptest::Dir("empty/"));
  for (int i = 0; i < 40; ++i) {
    std::string dir = "d" + std::to_string(i % 5) + (i % 3 == 0 ? "/sub/" : "/");
    files.push_back(ziptest::File(dir + "f" + std::to_string(i),
                                  std::string(i * 7, static_cast<char>('a' + i % 26))));
  }
  return files;
}

TEST(ExtractThroughTheFake, AnyNumberOfWorkersMakesTheTreeOfOne) {
  const std::string zip = ziptest::Build(Entries());
  struct Case {
    const char* name;
    int64_t budget;
    std::function<void(FakeFs&)> setup;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"everything", INT64_MAX, [](FakeFs&) {}, false},
      {"a refused creation", INT64_MAX,
       [](FakeFs& f) {
         f.Fail(FakeFs::Op::kCreate, std::string(kFresh) + "\\d3\\f23", sys::code::kAccessDenied);
       },
       true},
      {"a directory that cannot be made", INT64_MAX,
       [](FakeFs& f) {
         f.Fail(FakeFs::Op::kMkdir, std::string(kFresh) + "\\d4\\sub", sys::code::kAccessDenied);
       },
       true},
      {"a full disk", INT64_MAX,
       [](FakeFs& f) {
         f.Fail(FakeFs::Op::kWrite, std::string(kFresh) + "\\d2\\f32", sys::code::kDiskFull);
       },
       true},
      {"over the budget", 2000, [](FakeFs&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome one = Extract(zip, 1, c.budget, c.setup);
    EXPECT_EQ(!one.error.empty(), c.fails) << one.error;
    if (!c.fails) {
      EXPECT_EQ(one.tree.size(), 1u + 5 + 5 + 40);
    }
    for (size_t workers : {2, 4}) {
      SCOPED_TRACE(workers);
      const Outcome many = Extract(zip, workers, c.budget, c.setup);
      EXPECT_EQ(many.error, one.error);
      if (!c.fails) {
        EXPECT_EQ(many.tree, one.tree);
        continue;
      }
      // Entries past the failing one may have been made too.
      for (const auto& entry : one.tree) {
        EXPECT_NE(std::find(many.tree.begin(), many.tree.end(), entry), many.tree.end())
            << entry.first;
      }
    }
  }
}

// More entries than the relay takes by default are all unpacked, not the
// first ten thousand or so.
TEST(ExtractThroughTheFake, EveryEntryOfALargeArchive) {
  std::vector<ziptest::FileSpec> files;
  for (int i = 0; i < 12000; ++i) {
    files.push_back(ziptest::File("d" + std::to_string(i / 100) + "/f" + std::to_string(i), "x"));
  }
  Outcome out = Extract(ziptest::Build(files), 2, INT64_MAX, [](FakeFs&) {});
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.tree.size(), 12000u + 120u);
  EXPECT_TRUE(std::find(out.tree.begin(), out.tree.end(),
                        std::pair<std::string, std::string>(std::string(kFresh) + "\\d119\\f11999",
                                                            "x")) != out.tree.end());
}

// Files wait for their flush with their handles open: however slow the
// device, no more than a bounded number wait at once (a process's handles
// run out), the workers waiting for room instead.
TEST(ExtractThroughTheFake, FilesWaitingForTheirFlushAreBounded) {
  std::vector<ziptest::FileSpec> files;
  for (int i = 0; i < 1000; ++i) {
    files.push_back(ziptest::File("d" + std::to_string(i / 100) + "/f" + std::to_string(i), "x"));
  }
  const std::string zip = ziptest::Build(files);
  std::mutex mu;
  std::condition_variable grew;
  size_t open = 0, most = 0;
  bool slowed = false;
  FakeFs fake;
  fake.AddDir(kFresh);
  fake.SetHook([&](FakeFs::Op op, std::string_view, std::string_view) {
    std::unique_lock lock(mu);
    if (op == FakeFs::Op::kCreate) {
      most = std::max(most, ++open);
      grew.notify_all();
    } else if (op == FakeFs::Op::kClose) {
      --open;
    } else if (op == FakeFs::Op::kFlush && !slowed) {
      // A slow device: the first flush waits until the workers have made
      // more files than may wait, or have stopped making them.
      slowed = true;
      grew.wait_for(lock, std::chrono::seconds(2), [&] { return open > kMaxQueuedFlushes + 8; });
    }
    return std::optional<Error>();
  });
  zip::MemorySource source(zip.data(), zip.size());
  Status st = fillFresh(source, kFresh, INT64_MAX, 2, fake, nullptr, /*flushers=*/1);
  EXPECT_TRUE(st) << st.error().message();
  // The queue, one file in each worker's hands, one being flushed, the one
  // held for the closing full flush.
  EXPECT_LE(most, kMaxQueuedFlushes + 2 + 1 + 1);
  EXPECT_EQ(fake.Tree(kFresh).size(), 1000u + 10u);
}

// A stop asked while a large entry is being written ends it at the next
// chunk, whichever worker writes it, and no later entry is started; one asked
// before anything is written makes nothing.
TEST(ExtractThroughTheFake, StopEndsALargeEntryWithinAChunk) {
  constexpr size_t kChunk = 256 * 1024;
  const std::string big = std::string(kFresh) + "\\big";
  const std::string zip = ziptest::Build({ziptest::File("a", "first"),
                                          ziptest::File("big", std::string(16 * kChunk, '\0'), 8),
                                          ziptest::File("z", "last")});
  for (size_t workers : {1, 2, 4}) {
    SCOPED_TRACE(workers);
    std::atomic<bool> stop{false};
    const Outcome out = Extract(
        zip, workers, INT64_MAX,
        [&](FakeFs& f) {
          f.SetHook([&](FakeFs::Op op, std::string_view path, std::string_view) {
            if (op == FakeFs::Op::kWrite && path == big) stop = true;
            return std::optional<Error>();
          });
        },
        &stop);
    EXPECT_EQ(out.error, "preparation arretee");
    std::vector<std::pair<std::string, size_t>> sizes;
    for (const auto& [path, content] : out.tree) sizes.emplace_back(path, content.size());
    const std::vector<std::pair<std::string, size_t>> made = {{std::string(kFresh) + "\\a", 5},
                                                              {big, kChunk}};
    EXPECT_EQ(sizes, made);
  }
  std::atomic<bool> stopped{true};
  const Outcome none = Extract(
      zip, 2, INT64_MAX, [](FakeFs&) {}, &stopped);
  EXPECT_EQ(none.error, "preparation arretee");
  EXPECT_TRUE(none.tree.empty());
}

}  // namespace
}  // namespace qu
