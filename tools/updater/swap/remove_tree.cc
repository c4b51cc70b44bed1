#include "swap/remove_tree.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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
// given one worker (or when no thread can be started).  Under Wine every
// wake-up and every contended lock is a round trip to the server, about
// the cost of a deletion itself, so work goes in batches and threads are
// woken only when they sleep.
class Deleter {
 public:
  Deleter(fs::FileSystem& fs, int workers) : fs_(fs), workers_(workers) {}

  ~Deleter() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    work_.notify_all();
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
    if (batch_.empty()) return;
    std::unique_lock lock(mu_);
    // A directory of many files must not queue all its paths at once.
    if (jobs_.size() >= kMaxQueued) {
      ++full_;
      room_.wait(lock, [&] { return jobs_.size() < kMaxQueued; });
      --full_;
    }
    for (Job& j : batch_) jobs_.push_back(std::move(j));
    batch_.clear();
    bool wake = idle_ > 0;
    lock.unlock();
    if (wake) work_.notify_all();
  }

  // Until every deletion added for `results` is done; meanwhile this thread
  // takes queued deletions too rather than idle.
  void Wait(Results& results) {
    if (threads_.empty()) return;
    Flush();
    std::unique_lock lock(mu_);
    while (results.pending.load(std::memory_order_acquire) > 0) {
      if (jobs_.empty()) {
        ++waiting_;
        done_.wait(lock);
        --waiting_;
        continue;
      }
      RunSome(lock);
    }
  }

 private:
  static constexpr size_t kBatch = 32;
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

  // Takes a share of the queue and runs it; `lock` is held on entry and on
  // return.
  void RunSome(std::unique_lock<std::mutex>& lock) {
    size_t n = std::clamp<size_t>(jobs_.size() / (threads_.size() + 1), 1, kBatch);
    std::vector<Job> mine;
    mine.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      mine.push_back(std::move(jobs_.front()));
      jobs_.pop_front();
    }
    bool wake = full_ > 0;
    lock.unlock();
    if (wake) room_.notify_one();
    bool finished = false;
    for (Job& job : mine) {
      job.results->of[job.index] = Run(job.path, job.attributes);
      if (job.results->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) finished = true;
    }
    lock.lock();
    if (finished && waiting_ > 0) done_.notify_all();
  }

  void Work() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (jobs_.empty() && !stop_) {
        ++idle_;
        work_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        --idle_;
      }
      if (jobs_.empty()) return;
      RunSome(lock);
    }
  }

  fs::FileSystem& fs_;
  int workers_;
  std::vector<std::thread> threads_;
  std::vector<Job> batch_;  // added, not yet handed out
  std::mutex mu_;
  std::condition_variable work_, room_, done_;
  std::deque<Job> jobs_;
  bool stop_ = false;
  int idle_ = 0;     // workers asleep for want of work
  int full_ = 0;     // adders asleep for want of room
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
