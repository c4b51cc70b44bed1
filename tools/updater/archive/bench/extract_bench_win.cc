// Figures for extraction under Windows (or Wine): the time `extract` takes
// for an archive, its peak working set, and the time to write the same
// directories and file sizes from a zero buffer (the cost of the writes
// alone).  Usage: extract_bench ARCHIVE.zip TARGET [--no-mirror]
// The fresh directory and TARGET.mirror are left for the caller to remove.

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/archive_file.h"
#include "archive/entry.h"
#include "archive/extract.h"
#include "archive/extract_rules.h"
#include "archive/read_ahead.h"
#include "platform/fs.h"
#include "platform/win32.h"

#include <psapi.h>

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double PeakWorkingSetMB() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return -1;
  return static_cast<double>(pmc.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

// Writes every entry's size of zeros under `root`, directories as extract
// makes them.
int Mirror(qu::ArchiveFile& file, const std::string& root) {
  auto archive = qu::zip::Archive::Open(file);
  if (!archive) return 1;
  if (!qu::fs::MkdirAll(root)) return 1;
  std::vector<char> zeros(256 * 1024);
  std::unordered_set<std::string> dirs{root};
  for (const auto& e : archive->entries()) {
    auto rel = qu::entryPath(e.name);
    if (!rel) return 1;
    std::string dest = qu::entryDestination(root, *rel);
    bool dir = (qu::entryMode(e).bits & qu::mode::kDir) != 0;
    std::string parent = dir ? dest : dest.substr(0, dest.rfind('\\'));
    if (!dirs.contains(parent)) {
      if (!qu::fs::MkdirAll(parent)) return 1;
      dirs.insert(parent);
    }
    if (dir) continue;
    auto f = qu::fs::File::CreateExclusive(dest, 0644);
    if (!f) return 1;
    for (uint64_t left = e.uncompressed_size; left > 0;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
      if (!f->Write(zeros.data(), n)) return 1;
      left -= n;
    }
    if (!f->Close()) return 1;
  }
  return 0;
}

// Reads every entry's stream through the relay's reader, nothing written.
int StreamAll(qu::ArchiveFile& file, uint64_t* total) {
  qu::zip::ReadAheadSource source(file, 1024 * 1024);  // as extract reads
  auto archive = qu::zip::Archive::Open(source);
  if (!archive) return 1;
  std::vector<char> buf(256 * 1024);
  for (const auto& e : archive->entries()) {
    if (qu::entryMode(e).bits & qu::mode::kDir) continue;
    auto r = archive->OpenEntry(e);
    if (!r) return 1;
    for (;;) {
      auto n = (*r)->Read(buf.data(), buf.size());
      if (!n) return 1;
      if (*n == 0) break;
      *total += *n;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: extract_bench ARCHIVE.zip TARGET [--no-mirror]\n");
    return 1;
  }
  const std::string path = argv[1], target = argv[2];
  const bool mirror = !(argc > 3 && std::string_view(argv[3]) == "--no-mirror");
  double before = PeakWorkingSetMB();

  auto t0 = std::chrono::steady_clock::now();
  auto file = qu::ArchiveFile::Open(path);
  if (!file) {
    std::fprintf(stderr, "open: %s\n", file.error().message().c_str());
    return 1;
  }
  qu::Extraction ex = qu::extract(*file, target, INT64_MAX);
  double extract_s = Seconds(t0);
  if (!ex.status) {
    std::fprintf(stderr, "extract: %s\n", ex.status.error().message().c_str());
    return 1;
  }
  double peak = PeakWorkingSetMB();
  std::printf("fresh %s\n", ex.fresh.c_str());
  std::printf("relay extract (wine): %.3f s\n", extract_s);
  std::printf("peak working set: %.1f MB (%.1f MB before extraction)\n", peak, before);

  if (mirror) {
    uint64_t total = 0;
    t0 = std::chrono::steady_clock::now();
    if (StreamAll(*file, &total) != 0) {
      std::fprintf(stderr, "streams failed\n");
      return 1;
    }
    std::printf("entry streams only, nothing written (wine): %.3f s for %llu bytes\n", Seconds(t0),
                static_cast<unsigned long long>(total));

    t0 = std::chrono::steady_clock::now();
    if (Mirror(*file, target + ".mirror") != 0) {
      std::fprintf(stderr, "mirror failed\n");
      return 1;
    }
    std::printf("write same sizes from zeros (wine): %.3f s\n", Seconds(t0));
  }
  return 0;
}
