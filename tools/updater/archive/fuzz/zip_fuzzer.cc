// Feeds arbitrary bytes to the ZIP reader as an archive: the central
// directory, the name rules and mode of every entry, the inspection, and the
// data stream of every entry.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/entry.h"
#include "archive/scan.h"
#include "archive/zip_reader.h"

namespace {

// Bounds the work per input: a small archive may declare or inflate to
// gigabytes.
constexpr size_t kMaxBytesPerEntry = 1 << 20;
constexpr size_t kMaxEntriesRead = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qu::zip::MemorySource src(data, size);
  auto archive = qu::zip::Archive::Open(src);
  if (!archive) return 0;
  // Kept headers are bounded whatever the directory declares.
  if (archive->entries().size() > qu::zip::kMaxKeptEntries) __builtin_trap();
  if (archive->count() < archive->entries().size()) __builtin_trap();

  std::vector<uint8_t> buf(64 * 1024);
  size_t read_entries = 0;
  for (const qu::zip::Entry& e : archive->entries()) {
    auto path = qu::entryPath(e.name);
    if (path && (path->empty() || path->front() == '/')) __builtin_trap();
    (void)qu::entryMode(e);
    if (read_entries++ >= kMaxEntriesRead) continue;
    auto reader = archive->OpenEntry(e);
    if (!reader) continue;
    size_t total = 0;
    while (total < kMaxBytesPerEntry) {
      auto got = (*reader)->Read(buf.data(), buf.size());
      if (!got || *got == 0) break;
      if (*got > buf.size()) __builtin_trap();
      total += *got;
    }
  }
  (void)qu::scanArchive(src, 1 << 30);
  return 0;
}
