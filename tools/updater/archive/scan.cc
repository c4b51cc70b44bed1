#include "archive/scan.h"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>

#include "archive/entry.h"
#include "archive/errors.h"
#include "archive/name_tree.h"
#include "base/format.h"

namespace qu {
namespace {

// The names of the entries seen so far as Windows compares them.  A file
// can share its name with nothing, and nothing can lie below a file; two
// directories spelt in different letter case are one directory.
class WindowsNames {
 public:
  explicit WindowsNames(const std::vector<zip::Entry>& entries)
      : entries_(entries), tree_(entries.size()) {
    nodes_.reserve(entries.size() + 1);
    nodes_.push_back({});
  }

  Status Add(size_t index, std::string_view cleaned, bool dir) {
    const std::string& raw = entries_[index].name;
    Status result = Ok();
    uint32_t node = NameTree::kRoot;
    ForEachElement(cleaned, [&](std::string_view element, bool last) {
      bool made = false;
      node = tree_.Child(node, element, &made);
      if (made) {
        nodes_.push_back({static_cast<uint32_t>(index), !last ? kNeeded : dir ? kDir : kFile});
        return true;
      }
      const Node& n = nodes_[node];
      const std::string& other = entries_[n.entry].name;
      if (!last) {
        if (n.kind == kFile) {
          result = Errorf("%w : entree %q sous le fichier %q", errArchiveInvalid(), raw, other);
        }
      } else if (n.kind == kFile || (!dir && n.kind == kDir)) {
        result = Errorf("%w : entree %q confondue avec %q sous Windows", errArchiveInvalid(), raw,
                        other);
      } else if (!dir) {
        result = Errorf("%w : entree %q confondue avec le dossier de %q sous Windows",
                        errArchiveInvalid(), raw, other);
      }
      return bool(result);
    });
    return result;
  }

 private:
  enum Kind : uint8_t { kNeeded, kDir, kFile };  // kNeeded: a parent of some entry
  struct Node {
    uint32_t entry = 0;  // the first entry that named or needed it
    Kind kind = kNeeded;
  };

  const std::vector<zip::Entry>& entries_;
  NameTree tree_;
  std::vector<Node> nodes_;  // by node number
};

}  // namespace

Status scanArchive(zip::Source& source, int64_t budget, const EntryBound& bound) {
  const uint64_t maxEntries = std::min(bound.max, relay_settings::kMaxEntriesCeiling);
  // One header more than accepted is kept, so that too many shows as too
  // many without holding them all.
  auto archive = zip::Archive::Open(source, static_cast<size_t>(maxEntries) + 1);
  if (!archive) return Errorf("%w : %v", errArchiveInvalid(), archive.error());
  const auto& entries = archive->entries();
  const uint64_t n = archive->count();
  if (n == 0) return Errorf("%w : %d entree(s)", errArchiveInvalid(), n);
  if (n > maxEntries && bound.notTaken.empty()) {
    return Errorf("%w : %d entree(s), au plus %d", errArchiveInvalid(), n, maxEntries);
  }
  // The caller meant another bound: say that its value was not taken.
  if (n > maxEntries) {
    return Errorf("%w : %d entree(s), au plus %d (%s=%q non retenu : un entier de 1 a %d)",
                  errArchiveInvalid(), n, maxEntries, relay_settings::kMaxEntries, bound.notTaken,
                  relay_settings::kMaxEntriesCeiling);
  }

  // The cleaned names seen so far, by their hash: a name is not copied, and
  // a hash met again is settled by cleaning the earlier entry's name anew.
  std::unordered_multimap<size_t, uint32_t> seen;
  seen.reserve(entries.size());
  WindowsNames windowsNames(entries);
  const uint64_t limit = static_cast<uint64_t>(budget);
  // Each admitted size is at most the budget (below 2^63), so the sum of the
  // sizes so far plus one more always fits in 64 unsigned bits.
  uint64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const zip::Entry& e = entries[i];
    auto path = entryPath(e.name);
    if (!path) return path.error();
    const size_t hash = std::hash<std::string>{}(*path);
    for (auto [it, end] = seen.equal_range(hash); it != end; ++it) {
      // Every earlier name was accepted by entryPath.
      if (*entryPath(entries[it->second].name) == *path) {
        return Errorf("%w : entree %q en double", errArchiveInvalid(), e.name);
      }
    }
    seen.emplace(hash, static_cast<uint32_t>(i));
    const FileMode m = entryMode(e);
    if (!isDirMode(m) && !isRegularMode(m)) {
      return Errorf("%w : entree non reguliere %q (%v)", errArchiveInvalid(), e.name, m);
    }
    if (Status st = windowsNames.Add(i, *path, isDirMode(m)); !st) return st;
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
