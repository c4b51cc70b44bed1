// Arbitrary entry lists against the extraction plan, under a memory bound
// that a plan growing with the square of a name's length would exceed (one
// 65,535-byte name once cost about 1 GB).  Input: one entry per line; a name
// ending in "/" is a directory; inside a line, byte 0x01 followed by a
// two-byte count (little endian) and a length byte L repeats the next L
// bytes that many times, so that a short input makes a long, deep name; the
// names together hold at most four times 65,535 bytes.
//
// What must hold: entries planned in order up to the first refused name;
// every wait points back; the node tree points back; and, for lists short
// enough to compare every pair, an entry waits (directly or through others)
// for every earlier entry that Windows takes for the same name, for a file
// at one of its directories, and for the entries below a name it makes a
// file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry.h"
#include "archive/extract_plan.h"
#include "base/name_case.h"

namespace {

constexpr size_t kMaxName = 65535;
// Four names of the longest kind: enough to show growth faster than linear,
// and a run stays quick.
constexpr size_t kMaxTotal = 4 * kMaxName;
constexpr size_t kMaxEntries = 10000;
constexpr size_t kPairwise = 64;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "plan property broken: %s\n", what);
  std::abort();
}

std::string Expand(std::string_view line) {
  std::string out;
  size_t i = 0;
  while (i < line.size() && out.size() < kMaxName) {
    if (line[i] == '\x01' && i + 3 < line.size()) {
      size_t count = static_cast<unsigned char>(line[i + 1]) |
                     (static_cast<size_t>(static_cast<unsigned char>(line[i + 2])) << 8);
      size_t len = static_cast<unsigned char>(line[i + 3]);
      std::string_view pattern = line.substr(i + 4, len);
      for (size_t k = 0; k < count && !pattern.empty() && out.size() < kMaxName; ++k) {
        out += pattern;
      }
      i += 4 + pattern.size();
      continue;
    }
    out += line[i++];
  }
  if (out.size() > kMaxName) out.resize(kMaxName);
  return out;
}

// True when `dir` (folded) is one of the directories above `name` (folded).
bool Below(const std::string& name, const std::string& dir) {
  return name.size() > dir.size() && name.compare(0, dir.size(), dir) == 0 &&
         name[dir.size()] == '/';
}

std::vector<std::string> Elements(std::string_view cleaned) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    size_t j = cleaned.find('/', i);
    out.emplace_back(cleaned.substr(i, j == std::string_view::npos ? j : j - i));
    if (j == std::string_view::npos) return out;
    i = j + 1;
  }
}

// The first `depth` elements name one directory for Windows.
bool SamePrefix(const std::vector<std::string>& a, const std::vector<std::string>& b,
                size_t depth) {
  for (size_t k = 0; k < depth; ++k) {
    if (qu::namecase::Fold(a[k]) != qu::namecase::Fold(b[k])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<qu::zip::Entry> entries;
  size_t total = 0;
  for (size_t i = 0; i <= in.size() && entries.size() < kMaxEntries;) {
    size_t j = in.find('\n', i);
    if (j == std::string_view::npos) j = in.size();
    qu::zip::Entry e;
    e.name = Expand(in.substr(i, j - i));
    if (total + e.name.size() > kMaxTotal) break;
    total += e.name.size();
    e.version_made_by = 3 << 8;
    e.external_attrs = 0100644u << 16;
    e.uncompressed_size = e.name.size() % 7;
    entries.push_back(std::move(e));
    i = j + 1;
  }

  const qu::ExtractPlan plan = qu::planExtraction(entries, 1000);
  Check(plan.refused.has_value() == (plan.entries.size() < entries.size()),
        "refused exactly when an entry is left out");
  for (size_t x = 1; x < plan.parentNode.size(); ++x) {
    Check(plan.parentNode[x] < x, "a node's parent is made before it");
  }
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    const qu::PlannedEntry& p = plan.entries[i];
    Check(p.index == i, "entries planned in order");
    Check(p.dirNode < plan.parentNode.size(), "directory node in the tree");
    for (uint32_t d : p.after) Check(d < i, "waits only for earlier entries");
  }

  const size_t n = plan.entries.size();
  if (n > kPairwise) return 0;
  std::vector<std::string> folded;
  std::vector<bool> file;
  std::vector<std::vector<std::string>> elements;
  std::vector<uint64_t> reach(n, 0);  // bit j: entry i starts only after entry j
  for (size_t i = 0; i < n; ++i) {
    folded.push_back(qu::namecase::Fold(*qu::entryPath(entries[i].name)));
    elements.push_back(Elements(*qu::entryPath(entries[i].name)));
    file.push_back(!plan.entries[i].dir);
    const qu::PlannedEntry& p = plan.entries[i];
    if (p.alone) reach[i] = (uint64_t{1} << i) - 1;
    for (uint32_t d : p.after) reach[i] |= (uint64_t{1} << d) | reach[d];
    for (size_t j = 0; j < i; ++j) {
      const bool waits = (reach[i] >> j) & 1;
      if (folded[j] == folded[i]) Check(waits, "waits for the same name in another spelling");
      if (file[j] && Below(folded[i], folded[j])) Check(waits, "waits for a file at its directory");
      if (file[i] && Below(folded[j], folded[i])) Check(waits, "a file waits for names below it");
    }
    // Each directory this entry needs whose last element the first entry
    // that needs it spells otherwise: this entry starts after that one.
    const std::vector<std::string>& mine = elements[i];
    if (mine.size() > kPairwise) continue;  // keeps deep names quick
    const size_t needed = file[i] ? mine.size() - 1 : mine.size();
    for (size_t depth = 1; depth <= needed; ++depth) {
      for (size_t j = 0; j < i; ++j) {
        const std::vector<std::string>& other = elements[j];
        const size_t otherNeeds = file[j] ? other.size() - 1 : other.size();
        if (otherNeeds < depth || !SamePrefix(mine, other, depth)) continue;
        if (other[depth - 1] != mine[depth - 1]) {
          Check((reach[i] >> j) & 1, "waits for the entry that names a directory");
        }
        break;
      }
    }
  }
  return 0;
}
