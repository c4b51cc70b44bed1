#include "archive/extract_plan.h"

#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "archive/entry.h"
#include "archive/extract_rules.h"
#include "archive/name_tree.h"

namespace qu {
namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// What is left of `remaining` after a file of `size` bytes; -1 when the file
// cannot fit, so that no later entry is given a share it could use.
int64_t After(int64_t remaining, uint64_t size) {
  if (remaining < 0 || size > static_cast<uint64_t>(remaining)) return -1;
  return remaining - static_cast<int64_t>(size);
}

// Letters beyond ASCII may fold otherwise on the file system at hand than in
// our table, and "~" is how short (8.3) names alias long ones.
bool Uncertain(std::string_view cleaned) {
  for (unsigned char c : cleaned) {
    if (c >= 0x80 || c == '~') return true;
  }
  return false;
}

// What the plan knows of one node of the name tree.
struct Node {
  uint32_t last = kNone;         // the latest entry with this name
  uint32_t firstNeeder = kNone;  // the first entry that needs this directory
  bool file = false;             // some entry with this name is a file
  bool parent = false;           // some entry lies below this name
  // firstNeeder spells the element otherwise than the entry that made the
  // node (a file's name, later needed as a directory): its spelling is kept
  // aside.  Otherwise the tree's spelling is firstNeeder's.
  bool respelt = false;
};

void WaitFor(PlannedEntry& p, uint32_t entry) {
  if (p.after.empty() || p.after.back() != entry) p.after.push_back(entry);
}

}  // namespace

ExtractPlan planExtraction(const std::vector<zip::Entry>& entries, int64_t budget,
                           const std::atomic<bool>* stop) {
  ExtractPlan plan;
  plan.entries.reserve(entries.size());
  NameTree tree(entries.size());
  std::vector<Node> nodes(1);
  plan.parentNode.push_back(NameTree::kRoot);
  std::unordered_map<uint32_t, std::string> respelt;
  auto spelling = [&](uint32_t node) -> std::string_view {
    return nodes[node].respelt ? std::string_view(respelt.at(node)) : tree.Spelling(node);
  };
  std::optional<uint32_t> lastAlone;
  int64_t remaining = budget;

  for (size_t i = 0; i < entries.size(); ++i) {
    if (stop && stop->load(std::memory_order_relaxed)) {
      plan.stopped = true;
      break;
    }
    const zip::Entry& e = entries[i];
    auto cleaned = entryPath(e.name);
    if (!cleaned) {
      plan.refused = cleaned.error();
      break;
    }
    PlannedEntry p;
    p.index = i;
    p.dir = isDirMode(entryMode(e));
    p.remaining = remaining;
    if (!p.dir) remaining = After(remaining, e.uncompressed_size);
    const auto self = static_cast<uint32_t>(i);

    uint32_t node = NameTree::kRoot;
    ForEachElement(*cleaned, [&](std::string_view element, bool last) {
      bool made = false;
      const uint32_t child = tree.Child(node, element, &made);
      if (made) {
        nodes.emplace_back();
        plan.parentNode.push_back(node);
      }
      Node& n = nodes[child];
      // A file at one of this entry's parent directories.
      if (!last && n.file) WaitFor(p, n.last);
      if (!last || p.dir) {
        // This entry needs the directory made.
        if (n.firstNeeder == kNone) {
          n.firstNeeder = self;
          if (element != tree.Spelling(child)) {
            n.respelt = true;
            respelt.emplace(child, element);
          }
        } else if (spelling(child) != element) {
          // Spelt otherwise: the first entry that needs it names it, so
          // this one starts after it.
          p.speltAsFirst = false;
          WaitFor(p, n.firstNeeder);
        }
      }
      node = child;
      return true;
    });
    Node& n = nodes[node];
    // The same name in another spelling.
    if (n.last != kNone) WaitFor(p, n.last);
    // A file where an earlier entry needs a directory, or a name that cannot
    // be compared here.
    p.alone = (!p.dir && n.parent) || Uncertain(*cleaned);
    if (lastAlone && !p.alone) WaitFor(p, *lastAlone);
    if (p.alone) lastAlone = self;
    p.dirNode = p.dir ? node : plan.parentNode[node];

    n.last = self;
    n.file = n.file || !p.dir;
    for (uint32_t up = plan.parentNode[node]; up != NameTree::kRoot && !nodes[up].parent;
         up = plan.parentNode[up]) {
      nodes[up].parent = true;
    }
    plan.entries.push_back(std::move(p));
  }
  return plan;
}

}  // namespace qu
