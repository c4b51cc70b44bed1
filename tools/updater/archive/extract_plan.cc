#include "archive/extract_plan.h"

#include <unordered_map>
#include <unordered_set>

#include "archive/entry.h"
#include "archive/extract_rules.h"

namespace qu {
namespace {

// What is left of `remaining` after a file of `size` bytes; -1 when the file
// cannot fit, so that no later entry is given a share it could use.
int64_t After(int64_t remaining, uint64_t size) {
  if (remaining < 0 || size > static_cast<uint64_t>(remaining)) return -1;
  return remaining - static_cast<int64_t>(size);
}

// Letters beyond ASCII fold by tables the plan does not hold, and "~" is how
// short (8.3) names alias long ones.
bool Uncertain(std::string_view key) {
  for (unsigned char c : key) {
    if (c >= 0x80 || c == '~') return true;
  }
  return false;
}

}  // namespace

ExtractPlan planExtraction(const std::vector<zip::Entry>& entries, const std::string& fresh,
                           int64_t budget) {
  ExtractPlan plan;
  plan.entries.reserve(entries.size());
  struct Seen {
    uint32_t last = 0;  // the latest entry with this key; it waited for the ones before
    bool file = false;  // some entry with this key is a file
  };
  std::unordered_map<std::string, Seen> byKey;
  byKey.reserve(entries.size());
  // Keys of the directories that earlier entries need made.
  std::unordered_set<std::string> parents;
  std::optional<uint32_t> lastAlone;
  int64_t remaining = budget;

  for (size_t i = 0; i < entries.size(); ++i) {
    const zip::Entry& e = entries[i];
    auto cleaned = entryPath(e.name);
    if (!cleaned) {
      plan.refused = cleaned.error();
      break;
    }
    PlannedEntry p;
    p.index = i;
    p.dest = entryDestination(fresh, *cleaned);
    p.dir = isDirMode(entryMode(e));
    p.remaining = remaining;
    if (!p.dir) remaining = After(remaining, e.uncompressed_size);

    const std::string key = nameKey(*cleaned);
    const auto self = static_cast<uint32_t>(i);
    // A file at one of this entry's parent directories.
    for (size_t slash = key.find('/'); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
      auto it = byKey.find(key.substr(0, slash));
      if (it != byKey.end() && it->second.file) p.after.push_back(it->second.last);
    }
    // The same name in another spelling.
    auto same = byKey.find(key);
    if (same != byKey.end()) p.after.push_back(same->second.last);
    // A file where an earlier entry needs a directory, or a name that cannot
    // be compared here.
    p.alone = (!p.dir && parents.contains(key)) || Uncertain(key);
    if (lastAlone && !p.alone) p.after.push_back(*lastAlone);
    if (p.alone) lastAlone = self;

    Seen& seen = byKey[key];
    seen.last = self;
    seen.file = seen.file || !p.dir;
    for (size_t slash = key.find('/'); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
      parents.insert(key.substr(0, slash));
    }
    plan.entries.push_back(std::move(p));
  }
  return plan;
}

}  // namespace qu
