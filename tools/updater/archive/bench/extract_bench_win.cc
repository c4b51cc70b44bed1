// Figures for extraction under Windows (or Wine), not a test.
//   extract_bench ARCHIVE.zip TARGET [WORKERS [FLUSHERS]]
//       `extract` with that many workers and flushes in flight (the defaults
//       when omitted; 0 flushers writes nothing through to the disk): its
//       time and peak working set.  The fresh directory is left for the
//       caller.
//   extract_bench --ceilings ARCHIVE.zip ROOT
//       what the same output costs without the relay: the entry streams
//       read and checked with nothing written, and raw Win32 writes of the
//       same directories and file sizes from zeros (CreateDirectoryW, then
//       CreateFileW(CREATE_NEW) + WriteFile + CloseHandle per file) on 1 and
//       on 2 threads, into ROOT.1 and ROOT.2, left for the caller.
//   extract_bench --one raw|bare|flushed ARCHIVE.zip DIR
//       one way of making the archive's output, into DIR (made here): raw
//       Win32 writes of the same directories and files on as many threads as
//       the relay has workers, or the relay's `extract` without flushes or
//       with its default ones; prints "SECONDS ENTRIES".
//       per-entry.sh beside this file runs them with the host's disk settled
//       between and their order alternated.
//   extract_bench --flushes ARCHIVE.zip ROOT
//       the same raw writes on 2 threads, each file then handed to 8
//       threads that flush and close it, as the relay does, once per kind
//       of flush, interleaved: none, FlushFileBuffers, and
//       NtFlushBuffersFileEx with FLUSH_FLAGS_NO_SYNC, FILE_DATA_ONLY and
//       FILE_DATA_SYNC_ONLY (the first two kinds followed by one full flush
//       at the end); into ROOT.KIND.ROUND, left for the caller.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "archive/archive_file.h"
#include "archive/entry.h"
#include "archive/extract.h"
#include "archive/extract_rules.h"
#include "archive/read_ahead.h"
#include "base/bounded_queue.h"
#include "platform/win32.h"

#include <psapi.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double PeakWorkingSetMB() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return -1;
  return static_cast<double>(pmc.PeakWorkingSetSize) / 1e6;
}

struct Output {
  std::vector<std::wstring> dirs;  // parents before children
  std::vector<std::pair<std::wstring, uint64_t>> files;
};

// The directories and files the archive unpacks to under `root`.
bool Layout(const qu::zip::Archive& archive, const std::string& root, Output& out) {
  std::unordered_set<std::string> seen;
  auto addDir = [&](const std::string& dir) {
    std::vector<std::string> chain;
    for (std::string d = dir; d.size() > root.size() && !seen.contains(d);
         d.resize(d.rfind('\\'))) {
      chain.push_back(d);
      seen.insert(d);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) out.dirs.push_back(qu::win::Wide(*it));
  };
  for (const auto& e : archive.entries()) {
    auto rel = qu::entryPath(e.name);
    if (!rel) return false;
    std::string dest = qu::entryDestination(root, *rel);
    if (qu::isDirMode(qu::entryMode(e))) {
      addDir(dest);
      continue;
    }
    addDir(dest.substr(0, dest.rfind('\\')));
    out.files.emplace_back(qu::win::Wide(dest), e.uncompressed_size);
  }
  return true;
}

// Creates the file and writes its size in zeros: CreateFileW(CREATE_NEW),
// then WriteFile; the handle, still open, or INVALID_HANDLE_VALUE.
HANDLE CreateAndWrite(const std::pair<std::wstring, uint64_t>& file, std::vector<char>& zeros) {
  HANDLE h = CreateFileW(file.first.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  for (uint64_t left = file.second; left > 0;) {
    DWORD n = static_cast<DWORD>(std::min<uint64_t>(left, zeros.size()));
    DWORD put = 0;
    if (!WriteFile(h, zeros.data(), n, &put, nullptr) || put != n) {
      CloseHandle(h);
      return INVALID_HANDLE_VALUE;
    }
    left -= n;
  }
  return h;
}

// Raw writes of the layout from zeros on `threads` threads; the directories
// first, on one.  Each file's handle goes to `written` when given, else is
// closed.
double RawWrites(const Output& out, const std::string& root, int threads,
                 const std::function<void(HANDLE)>& written = {}) {
  auto t0 = Clock::now();
  if (!CreateDirectoryW(qu::win::Wide(root).c_str(), nullptr)) return -1;
  for (const std::wstring& d : out.dirs) {
    if (!CreateDirectoryW(d.c_str(), nullptr)) return -1;
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  auto work = [&] {
    std::vector<char> zeros(256 * 1024);
    for (size_t i; (i = next++) < out.files.size();) {
      HANDLE h = CreateAndWrite(out.files[i], zeros);
      if (h == INVALID_HANDLE_VALUE) {
        ok = false;
        return;
      }
      if (written) {
        written(h);
      } else {
        CloseHandle(h);
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return ok ? Seconds(t0) : -1;
}

// How the raw writes' flushes are made.
struct FlushKind {
  const char* name;
  int how;  // -1 none, 0 FlushFileBuffers, else NtFlushBuffersFileEx's flags + 1
  bool finalFull;
};

using FlushExFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, void*);

FlushExFn FlushEx() {
  static FlushExFn fn = reinterpret_cast<FlushExFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtFlushBuffersFileEx")));
  return fn;
}

bool FlushOne(HANDLE h, int how) {
  if (how < 0) return true;
  if (how == 0) return FlushFileBuffers(h) != 0;
  if (!FlushEx()) return false;
  ULONG_PTR io[2] = {};
  return FlushEx()(h, static_cast<ULONG>(how - 1), nullptr, 0, io) >= 0;
}

// Raw writes of the layout from zeros on 2 threads, each file handed to 8
// threads that flush it as `kind` says and close it.
double RawWritesFlushed(const Output& out, const std::string& root, const FlushKind& kind) {
  auto t0 = Clock::now();
  qu::BoundedQueue<HANDLE> handed(256);
  std::atomic<bool> ok{true};
  HANDLE kept = INVALID_HANDLE_VALUE;  // the first file, flushed in full at the end
  std::mutex keptMu;
  std::vector<std::thread> flushers;
  for (int t = 0; t < 8; ++t) {
    flushers.emplace_back([&] {
      while (auto h = handed.Pop()) {
        if (!FlushOne(*h, kind.how)) ok = false;
        CloseHandle(*h);
      }
    });
  }
  const double written = RawWrites(out, root, 2, [&](HANDLE h) {
    if (kind.finalFull) {
      std::lock_guard lock(keptMu);
      if (kept == INVALID_HANDLE_VALUE) {
        kept = h;
        return;
      }
    }
    handed.Push(h);
  });
  handed.Close();
  for (auto& t : flushers) t.join();
  if (kept != INVALID_HANDLE_VALUE) {
    if (!FlushFileBuffers(kept)) ok = false;
    CloseHandle(kept);
  }
  return ok && written >= 0 ? Seconds(t0) : -1;
}

// One way of making the archive's output under `dir` (made here): "raw"
// writes, the relay's extract without flushes ("bare") or with its default
// ones ("flushed").  Its time in seconds, or -1.
double Phase(std::string_view how, qu::ArchiveFile& file, const qu::zip::Archive& archive,
             const std::string& dir, size_t& files) {
  const size_t workers = qu::defaultExtractWorkers();
  if (how == "raw") {
    // At the depth of the relay's fresh directory (DIR\\.quarnel-nouveau-N),
    // so that both make the same calls per path.
    Output out;
    const std::string root = dir + "\\App";
    if (!CreateDirectoryW(qu::win::Wide(dir).c_str(), nullptr) || !Layout(archive, root, out)) {
      return -1;
    }
    files = out.files.size();
    return RawWrites(out, root, static_cast<int>(workers));
  }
  if (how != "bare" && how != "flushed") return -1;
  if (!CreateDirectoryW(qu::win::Wide(dir).c_str(), nullptr)) return -1;
  auto t0 = Clock::now();
  qu::Extraction ex = qu::extract(file, dir + "\\App", INT64_MAX, workers, qu::fs::System(),
                                  nullptr, how == "bare" ? 0 : qu::kDefaultFlushers);
  return ex.status ? Seconds(t0) : -1.0;
}

// One phase alone, so that a script can settle the host's disk between
// phases and vary their order: "SECONDS ENTRIES" on one line.
int OnePhase(std::string_view how, const std::string& path, const std::string& dir) {
  auto file = qu::ArchiveFile::Open(path);
  if (!file) return 1;
  auto archive = qu::zip::Archive::Open(*file);
  if (!archive) return 1;
  size_t files = 0;
  const double s = Phase(how, *file, *archive, dir, files);
  if (s < 0) return 1;
  std::printf("%.3f %zu\n", s, archive->entries().size());
  return 0;
}

int Flushes(const std::string& path, const std::string& root) {
  auto file = qu::ArchiveFile::Open(path);
  if (!file) return 1;
  auto archive = qu::zip::Archive::Open(*file);
  if (!archive) return 1;
  const FlushKind kinds[] = {
      {"none", -1, false},
      {"FlushFileBuffers", 0, false},
      {"NO_SYNC + one full", 1 + 0x2, true},
      {"FILE_DATA_ONLY + one full", 1 + 0x1, true},
      {"FILE_DATA_SYNC_ONLY", 1 + 0x4, false},
  };
  std::printf("NtFlushBuffersFileEx %s\n",
              FlushEx() ? "present" : "missing: the relay flushes every file in full here");
  for (int round = 0; round < 2; ++round) {
    int k = 0;
    for (const FlushKind& kind : kinds) {
      if (kind.how > 0 && !FlushEx()) continue;  // the relay flushes in full here
      Output out;
      const std::string dir = root + "." + std::to_string(k++) + "." + std::to_string(round);
      if (!Layout(*archive, dir, out)) return 1;
      std::printf("raw writes, 2 threads, 8 flushing, %s (wine): %.3f s (%zu files)\n", kind.name,
                  RawWritesFlushed(out, dir, kind), out.files.size());
      std::fflush(stdout);
    }
  }
  return 0;
}

// Every entry's stream through the relay's reader, nothing written, on
// `threads` threads each with its own read-ahead window.
double StreamsOnly(qu::ArchiveFile& file, int threads, uint64_t& total) {
  auto t0 = Clock::now();
  qu::zip::ReadAheadSource source(file, 1024 * 1024);
  auto archive = qu::zip::Archive::Open(source);
  if (!archive) return -1;
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> sum{0};
  std::atomic<bool> ok{true};
  auto work = [&] {
    qu::zip::ReadAheadSource own(file, 1024 * 1024);
    std::vector<char> buf(256 * 1024);
    for (size_t i; (i = next++) < archive->entries().size();) {
      const auto& e = archive->entries()[i];
      if (qu::isDirMode(qu::entryMode(e))) continue;
      auto r = archive->OpenEntry(e, own);
      if (!r) {
        ok = false;
        return;
      }
      for (;;) {
        auto n = (*r)->Read(buf.data(), buf.size());
        if (!n) {
          ok = false;
          return;
        }
        if (*n == 0) break;
        sum += *n;
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  total = sum;
  return ok ? Seconds(t0) : -1;
}

int Ceilings(const std::string& path, const std::string& root) {
  auto file = qu::ArchiveFile::Open(path);
  if (!file) return 1;
  for (int threads : {1, 2}) {
    uint64_t total = 0;
    double streams = StreamsOnly(*file, threads, total);
    std::printf("entry streams only, %d thread(s), nothing written (wine): %.3f s for %llu bytes\n",
                threads, streams, static_cast<unsigned long long>(total));
  }
  auto archive = qu::zip::Archive::Open(*file);
  Output out;
  if (!archive || !Layout(*archive, root + ".1", out)) return 1;
  std::printf("raw writes, 1 thread (wine): %.3f s (%zu directories, %zu files)\n",
              RawWrites(out, root + ".1", 1), out.dirs.size(), out.files.size());
  out = {};
  if (!Layout(*archive, root + ".2", out)) return 1;
  std::printf("raw writes, 2 threads (wine): %.3f s\n", RawWrites(out, root + ".2", 2));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--ceilings") return Ceilings(argv[2], argv[3]);
  if (argc == 4 && std::string_view(argv[1]) == "--flushes") return Flushes(argv[2], argv[3]);
  if (argc == 5 && std::string_view(argv[1]) == "--one") return OnePhase(argv[2], argv[3], argv[4]);
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: extract_bench ARCHIVE.zip TARGET [WORKERS] | --ceilings ARCHIVE.zip ROOT\n");
    return 1;
  }
  const std::string path = argv[1], target = argv[2];
  const size_t workers =
      argc > 3 ? static_cast<size_t>(std::atoi(argv[3])) : qu::defaultExtractWorkers();
  const size_t flushers = argc > 4 ? static_cast<size_t>(std::atoi(argv[4])) : qu::kDefaultFlushers;
  double before = PeakWorkingSetMB();

  auto t0 = Clock::now();
  auto file = qu::ArchiveFile::Open(path);
  if (!file) {
    std::fprintf(stderr, "open: %s\n", file.error().message().c_str());
    return 1;
  }
  qu::Extraction ex =
      qu::extract(*file, target, INT64_MAX, workers, qu::fs::System(), nullptr, flushers);
  double extract_s = Seconds(t0);
  // A failed run still has a peak worth showing (names too deep for the
  // host's file system fail after the whole plan was made); its message is
  // cut, since it can name a path of 64 KB.
  if (!ex.status) {
    std::fprintf(stderr, "extract: %.300s\n", ex.status.error().message().c_str());
  }
  std::printf(
      "relay extract, %zu worker(s), %zu flush(es) in flight (wine): %.3f s, peak working set "
      "%.1f MB (%.1f before)\n",
      workers, flushers, extract_s, PeakWorkingSetMB(), before);
  std::printf("fresh %s\n", ex.fresh.c_str());
  return ex.status ? 0 : 1;
}
