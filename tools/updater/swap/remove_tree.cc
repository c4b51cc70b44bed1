#include "swap/remove_tree.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/bounded_queue.h"
#include "base/format.h"
#include "base/winpath.h"

namespace qu {
namespace {

// A junction or symbolic link is removed as itself: descending into it
// would delete what it points to, which may lie anywhere.
bool Descend(uint32_t attributes) {
  return (attributes & fs::attr::kDirectory) && !(attributes & fs::attr::kReparsePoint);
}

// The results of a directory's entries, one per entry in listing order; the
// files among them are filled in by the deleting threads.
struct Results {
  std::vector<Status> of;
  std::atomic<int> pending{0};  // file deletions handed out and not yet done
};

// Deletes files and links on a few threads, or on the calling thread when
// given one worker (or when no thread can be started).  Every wake-up and
// every contended lock is a system call, about the cost of a deletion
// itself, so work goes in batches of kBatch paths: one call to hand over
// or take a batch for up to 32 deletions.
class Deleter {
 public:
  Deleter(fs::FileSystem& fs, int workers) : fs_(fs), workers_(workers) {}

  ~Deleter() {
    jobs_.Close();
    for (std::thread& t : threads_) t.join();
  }

  void Add(std::string_view path, uint32_t attributes, Results& results, size_t index) {
    if (workers_ > 1 && threads_.empty()) Start();
    if (threads_.empty()) {
      results.of[index] = Run(path, attributes);
      return;
    }
    results.pending.fetch_add(1, std::memory_order_relaxed);
    batch_.push_back(Job{std::string(path), attributes, &results, index});
    if (batch_.size() >= kBatch) Flush();
  }

  // Hands the files added so far to the threads.
  void Flush() {
    if (!batch_.empty()) (void)jobs_.PushAll(batch_);
  }

  // Until every deletion added for `results` is done; meanwhile this thread
  // takes queued deletions too rather than idle.
  void Wait(Results& results) {
    if (threads_.empty()) return;
    Flush();
    std::vector<Job> mine;
    while (results.pending.load(std::memory_order_acquire) > 0) {
      mine.clear();
      if (jobs_.TryPop(mine, Share()) > 0) {
        RunAll(mine);
        continue;
      }
      // Nothing queued: the rest is in the threads' hands.
      std::unique_lock lock(mu_);
      ++waiting_;
      done_.wait(lock, [&] { return results.pending.load(std::memory_order_acquire) == 0; });
      --waiting_;
    }
  }

 private:
  static constexpr size_t kBatch = 32;
  // Paths queued at most: a directory of many files must not queue all its
  // paths at once; this many keep the threads busy while the walk lists
  // the next directory.
  static constexpr size_t kMaxQueued = 1024;

  struct Job {
    std::string path;
    uint32_t attributes;
    Results* results;
    size_t index;
  };

  void Start() {
    try {
      for (int i = 0; i < workers_; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked (perhaps none): the rest runs here.
      if (threads_.empty()) workers_ = 1;
    }
  }

  Status Run(std::string_view path, uint32_t attributes) {
    try {
      return fs::RemoveEntry(fs_, path, attributes);
    } catch (const std::exception& e) {
      return Errorf("remove %s: %s", path, e.what());
    }
  }

  // A thread's share of what is queued, so that a batch is split among the
  // threads rather than taken whole by the first one awake.
  size_t Share() { return std::clamp<size_t>(jobs_.size() / (threads_.size() + 1), 1, kBatch); }

  void RunAll(std::vector<Job>& mine) {
    bool finished = false;
    for (Job& job : mine) {
      job.results->of[job.index] = Run(job.path, job.attributes);
      if (job.results->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) finished = true;
    }
    if (!finished) return;
    std::lock_guard lock(mu_);
    if (waiting_ > 0) done_.notify_all();
  }

  void Work() {
    std::vector<Job> mine;
    for (;;) {
      mine.clear();
      if (!jobs_.Pop(mine, Share())) return;
      RunAll(mine);
    }
  }

  fs::FileSystem& fs_;
  int workers_;
  std::vector<std::thread> threads_;
  std::vector<Job> batch_;  // added, not yet handed out
  BoundedQueue<Job> jobs_{kMaxQueued};
  std::mutex mu_;
  std::condition_variable done_;
  int waiting_ = 0;  // walkers asleep until a directory's deletions end
};

// A directory being emptied.  Its path is the first `len` characters of the
// walk's one path buffer, so a deep tree costs no more than its listings.
struct Frame {
  size_t len = 0;
  uint32_t attributes = 0;
  std::vector<fs::DirEntry> entries;
  std::unique_ptr<Results> results;  // stays put while the stack grows
  size_t next = 0;
  std::optional<Error> listError;
  bool gone = false;  // vanished before it could be listed
};

}  // namespace

Status removeTree(std::string_view path, fs::FileSystem& fs, int workers) {
  auto attributes = fs.Attributes(path);
  if (!attributes) {
    if (fs::IsNotExist(attributes.error())) return Ok();
    return attributes.error();
  }
  if (!Descend(*attributes)) return fs::RemoveEntry(fs, path, *attributes);

  // The frames outlive the deleter, whose queued work points into them.
  std::vector<Frame> stack;
  Deleter deleter(fs, workers);
  std::string cur(path);
  auto open = [&](uint32_t a) {
    Frame f;
    f.len = cur.size();
    f.attributes = a;
    f.results = std::make_unique<Results>();
    if (auto listed = fs.List(cur); !listed) {
      if (fs::IsNotExist(listed.error())) {
        f.gone = true;
      } else {
        f.listError = listed.error();
      }
    } else {
      f.entries = std::move(*listed);
      f.results->of.resize(f.entries.size());
    }
    stack.push_back(std::move(f));
  };

  open(*attributes);
  for (;;) {
    Frame& f = stack.back();
    if (f.next < f.entries.size()) {
      size_t i = f.next++;
      const fs::DirEntry& e = f.entries[i];
      if (!cur.empty() && !winpath::IsSep(cur.back())) cur += '\\';
      cur += e.name;
      if (Descend(e.attributes)) {
        // The files met so far are deleted while the walk goes down.
        deleter.Flush();
        open(e.attributes);
        continue;
      }
      deleter.Add(cur, e.attributes, *f.results, i);
      cur.resize(f.len);
      continue;
    }

    // Everything below has been handed out: once the deletions are done,
    // the directory goes, and its error is the first one below it.
    Status done;
    if (!f.gone) {
      deleter.Wait(*f.results);
      std::optional<Error> first = f.listError;
      for (size_t i = 0; !first && i < f.results->of.size(); ++i) {
        if (!f.results->of[i]) first = f.results->of[i].error();
      }
      Status st = fs::RemoveEntry(fs, cur, f.attributes);
      if (!st) done = first ? Status(*first) : st;
    }
    stack.pop_back();
    if (stack.empty()) return done;
    Frame& parent = stack.back();
    parent.results->of[parent.next - 1] = std::move(done);
    cur.resize(parent.len);
  }
}

}  // namespace qu
