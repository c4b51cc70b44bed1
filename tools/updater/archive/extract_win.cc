#include "archive/extract.h"
#include "archive/reclaim.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "archive/entry.h"
#include "archive/errors.h"
#include "archive/extract_plan.h"
#include "archive/extract_pool.h"
#include "archive/extract_rules.h"
#include "archive/read_ahead.h"
#include "base/format.h"
#include "platform/fs.h"
#include "platform/handle.h"
#include "platform/syserror.h"
#include "platform/win32.h"

namespace qu {
namespace {

// One copy buffer per worker: memory does not depend on the sizes of the
// entries.
constexpr size_t kCopyBuffer = 256 * 1024;
// Workers that unpack entries side by side: one per core, at least two, so
// that inflating one entry overlaps writing another even on two cores (1.7 x
// faster than one worker on the reference update under Wine), and more
// workers than cores measured slower.
constexpr size_t kMinWorkers = 2;
constexpr size_t kMaxWorkers = 4;
constexpr int kFreshAttempts = 10000;
// Each worker reads the archive through a window of this size: the local
// headers and small entries of a release come in few large reads.
constexpr size_t kReadAhead = 1024 * 1024;

bool IsExist(const Error& err) {
  return err.HasSystemCode(ERROR_ALREADY_EXISTS) || err.HasSystemCode(ERROR_FILE_EXISTS);
}

// bcrypt.dll is not a known DLL: it is loaded from the system directory
// only, never from wherever the relay was started.
using GenRandomFn = LONG(WINAPI*)(void*, PUCHAR, ULONG, ULONG);
constexpr ULONG kUseSystemPreferredRng = 0x00000002;

struct RandomSource {
  win::Library lib;
  GenRandomFn gen = nullptr;
  std::optional<Error> err;
};

const RandomSource& Rng() {
  static const RandomSource rng = [] {
    RandomSource r;
    r.lib = win::Library(LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!r.lib) {
      r.err = Errorf("load bcrypt.dll: %w", sys::Last());
      return r;
    }
    r.gen = reinterpret_cast<GenRandomFn>(
        reinterpret_cast<void*>(GetProcAddress(r.lib.get(), "BCryptGenRandom")));
    if (!r.gen) r.err = Errorf("BCryptGenRandom: %w", sys::Last());
    return r;
  }();
  return rng;
}

// The file-system calls of extraction live in DirMaker, WriteFrom and
// createFreshDir.

// Makes the directories that entries need, from any worker.  The outcome for
// a directory is the one fs::MkdirAll gives: a directory already there is
// success, anything else in its place is an error.
class DirMaker {
 public:
  DirMaker(fs::FileSystem& fs, std::string fresh) : fs_(fs), fresh_(std::move(fresh)) {
    known_.insert(fresh_);
  }

  Status Make(const std::string& dir) {
    bool parent_known = false;
    {
      std::lock_guard lock(mu_);
      if (known_.contains(dir)) return Ok();
      parent_known = known_.contains(dir.substr(0, dir.rfind('\\')));
    }
    // With its parent in place one call makes it.  When that call fails, for
    // a race between workers or a real fault, MkdirAll judges the path again
    // and its verdict is the one that counts.
    if (!parent_known || !fs_.Mkdir(dir)) {
      if (auto st = fs::MkdirAll(fs_, dir); !st) return st;
    }
    // The directory and every one above it are in place now.
    std::lock_guard lock(mu_);
    for (std::string d = dir; d.size() > fresh_.size() && known_.insert(d).second;
         d.resize(d.rfind('\\'))) {
    }
    return Ok();
  }

 private:
  fs::FileSystem& fs_;
  const std::string fresh_;
  std::mutex mu_;
  // Directories made or found by this run; each one's parents are here too,
  // so each is asked of the file system once, not once per file in it.
  std::unordered_set<std::string> known_;
};

// writeEntry once the entry's data stream was opened (or failed to open).
Written WriteFrom(Expected<std::unique_ptr<zip::EntryReader>> reader, const zip::Entry& entry,
                  std::string_view dest, int64_t remaining, std::span<char> buffer,
                  fs::FileSystem& fs) {
  if (!reader) return {0, Errorf("%w : %s : %v", errArchiveInvalid(), entry.name, reader.error())};

  auto file = fs.CreateExclusive(dest, filePerm(entryMode(entry)));
  if (!file) return {0, file.error()};

  // Reading one byte more than what remains shows an entry that goes beyond
  // it.  In unsigned arithmetic the bound fits even for the largest budget.
  uint64_t limit = static_cast<uint64_t>(std::max<int64_t>(remaining, -1)) + 1;
  uint64_t written = 0;
  std::optional<Error> failure;
  while (written < limit) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit - written));
    auto got = (*reader)->Read(buffer.data(), want);
    if (!got) {
      failure = got.error();
      break;
    }
    if (*got == 0) break;
    if (auto put = file->Write(buffer.data(), *got); !put) {
      failure = put.error();
      break;
    }
    written += *got;
  }
  if (auto closed = file->Close(); !closed && !failure) failure = closed.error();

  int64_t bytes = static_cast<int64_t>(std::min<uint64_t>(written, INT64_MAX));
  if (remaining < 0 || written > static_cast<uint64_t>(remaining)) {
    return {bytes,
            Errorf("%w : %s deborde la borne d'extraction", errArchiveInvalid(), entry.name)};
  }
  if (!failure) return {bytes, Ok()};
  if (failure->Is(zip::ErrChecksum()) || failure->Is(zip::ErrFormat())) {
    return {bytes, Errorf("%w : %s : %v", errArchiveInvalid(), entry.name, *failure)};
  }
  return {bytes, *failure};
}

}  // namespace

Expected<uint32_t> randomUint32() {
  const RandomSource& rng = Rng();
  if (rng.err) return *rng.err;
  uint32_t v = 0;
  LONG status = rng.gen(nullptr, reinterpret_cast<PUCHAR>(&v), sizeof v, kUseSystemPreferredRng);
  if (status < 0) return Errorf("BCryptGenRandom: status %d", static_cast<uint32_t>(status));
  return v;
}

Expected<std::string> createFreshDir(std::string_view prefix,
                                     const std::function<Expected<uint32_t>()>& random,
                                     fs::FileSystem& fs) {
  std::optional<Error> last;
  for (int i = 0; i < kFreshAttempts; ++i) {
    auto n = random();
    if (!n) return n.error();
    std::string path = std::string(prefix) + std::to_string(*n);
    auto made = fs.Mkdir(path);
    if (made) return path;
    if (!IsExist(made.error())) return made.error();
    last = made.error();
  }
  return *last;
}

Written writeEntry(const zip::Archive& archive, const zip::Entry& entry, std::string_view dest,
                   int64_t remaining, std::span<char> buffer, fs::FileSystem& fs) {
  if (buffer.empty()) return writeEntry(archive, entry, dest, remaining, fs);
  return WriteFrom(archive.OpenEntry(entry), entry, dest, remaining, buffer, fs);
}

Written writeEntry(const zip::Archive& archive, const zip::Entry& entry, std::string_view dest,
                   int64_t remaining, fs::FileSystem& fs) {
  std::vector<char> buffer(kCopyBuffer);
  return writeEntry(archive, entry, dest, remaining, buffer, fs);
}

size_t defaultExtractWorkers() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), kMinWorkers, kMaxWorkers);
}

namespace {

// Everything extract does once the fresh directory exists.
Status Fill(ArchiveFile& archive, const std::string& fresh, int64_t budget, size_t workers,
            fs::FileSystem& fs, const std::atomic<bool>* stop) {
  if (auto st = fs.Chmod(fresh, 0755); !st) return st;
  zip::ReadAheadSource source(archive, kReadAhead);
  auto zr = zip::Archive::Open(source);
  if (!zr) return Errorf("%w : %v", errArchiveInvalid(), zr.error());

  const ExtractPlan plan = planExtraction(zr->entries(), fresh, budget);
  DirMaker dirs(fs, fresh);
  // Each worker reads through a window of its own over the one held file
  // (positional reads of a shared handle are safe) and copies through a
  // buffer of its own: memory grows with the workers, never with the
  // archive.
  struct Worker {
    zip::ReadAheadSource source;
    std::vector<char> buffer;
  };
  workers = std::clamp<size_t>(workers, 1, kMaxWorkers);
  std::vector<std::unique_ptr<Worker>> pool;
  for (size_t w = 0; w < workers; ++w) {
    pool.push_back(std::make_unique<Worker>(
        Worker{zip::ReadAheadSource(archive, kReadAhead), std::vector<char>(kCopyBuffer)}));
  }
  auto failure = runPlanned(plan.entries, workers, [&](size_t w, const PlannedEntry& p) -> Status {
    if (stop && stop->load()) return errStopped();
    if (p.dir) return dirs.Make(p.dest);
    if (auto st = dirs.Make(p.dest.substr(0, p.dest.rfind('\\'))); !st) return st;
    const zip::Entry& e = zr->entries()[p.index];
    Worker& own = *pool[w];
    return WriteFrom(zr->OpenEntry(e, own.source), e, p.dest, p.remaining, own.buffer, fs).status;
  });
  if (failure) return failure->error;
  if (plan.refused) return *plan.refused;
  return Ok();
}

}  // namespace

Extraction extract(ArchiveFile& archive, std::string_view target, int64_t budget, size_t workers,
                   fs::FileSystem& fs, const std::atomic<bool>* stop) {
  auto fresh = createFreshDir(freshPrefix(target), randomUint32, fs);
  if (!fresh) return {"", fresh.error()};
  Extraction out{*fresh, Ok()};
  // Marked before anything is written into it, so that a later run can
  // reclaim it if this one dies.  Without a mark it is left alone as the
  // directories of unmarking relays are: never a reason to stop.
  if (auto alive = markAlive(out.fresh, fs)) out.alive = std::move(*alive);
  // From here the caller must learn the fresh directory whatever happens,
  // or it would stay behind: an exception becomes the outcome.
  try {
    out.status = Fill(archive, out.fresh, budget, workers, fs, stop);
  } catch (...) {
    out.status = Error("erreur interne : " + ExceptionText(std::current_exception()));
  }
  return out;
}

}  // namespace qu
