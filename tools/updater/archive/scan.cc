#include "archive/scan.h"

#include <string>
#include <unordered_set>

#include "archive/entry.h"
#include "archive/errors.h"
#include "base/format.h"

namespace qu {

static_assert(zip::kMaxKeptEntries > kMaxEntries, "the reader must keep one entry too many");

Status scanArchive(zip::Source& source, int64_t budget) {
  auto archive = zip::Archive::Open(source);
  if (!archive) return Errorf("%w : %v", errArchiveInvalid(), archive.error());
  const auto& entries = archive->entries();
  const uint64_t n = archive->count();
  if (n == 0 || n > kMaxEntries) return Errorf("%w : %d entree(s)", errArchiveInvalid(), n);

  std::unordered_set<std::string> seen;
  seen.reserve(entries.size());
  const uint64_t limit = static_cast<uint64_t>(budget);
  // Each admitted size is at most the budget (below 2^63), so the sum of the
  // sizes so far plus one more always fits in 64 unsigned bits.
  uint64_t total = 0;
  for (const zip::Entry& e : entries) {
    auto path = entryPath(e.name);
    if (!path) return path.error();
    if (!seen.insert(std::move(*path)).second) {
      return Errorf("%w : entree %q en double", errArchiveInvalid(), e.name);
    }
    const FileMode m = entryMode(e);
    if (!isDirMode(m) && !isRegularMode(m)) {
      return Errorf("%w : entree non reguliere %q (%v)", errArchiveInvalid(), e.name, m);
    }
    const uint64_t size = e.uncompressed_size;
    if (size > limit) {
      return Errorf("%w : %q declare %d octets, borne %d", errArchiveInvalid(), e.name, size,
                    budget);
    }
    total += size;
    if (budget < 0 || total > limit) {
      return Errorf("%w : %d octets declares au total, borne %d", errArchiveInvalid(), total,
                    budget);
    }
  }
  return Ok();
}

}  // namespace qu
