#include "archive/reclaim.h"

#include <cctype>
#include <utility>
#include <vector>

#include "base/journal_lines.h"
#include "swap/remove_tree.h"

namespace qu {
namespace {

constexpr std::string_view kAliveSuffix = ".alive";

// The number of a mark's name "<base><digits>.alive", or empty when the name
// has another form (the listing matches patterns loosely).
std::string_view MarkNumber(std::string_view name, std::string_view base) {
  if (name.size() <= base.size() + kAliveSuffix.size()) return {};
  if (!name.starts_with(base) || !name.ends_with(kAliveSuffix)) return {};
  std::string_view digits =
      name.substr(base.size(), name.size() - base.size() - kAliveSuffix.size());
  if (digits.size() > 10) return {};
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return {};
  }
  return digits;
}

}  // namespace

std::string aliveMarkPath(std::string_view fresh) {
  return std::string(fresh) + std::string(kAliveSuffix);
}

Expected<fs::File> markAlive(std::string_view fresh, fs::FileSystem& fs) {
  return fs.CreateExclusive(aliveMarkPath(fresh), 0644);
}

void dropFresh(std::string_view fresh, fs::File& alive, fs::FileSystem& fs) {
  Status removed = removeTree(fresh, fs);
  if (!alive.is_open()) return;
  std::string mark = alive.path();
  (void)alive.Close();
  if (removed) (void)fs.RemoveFile(mark);
}

void reclaimLeftovers(std::string_view prefix, Log& log, fs::FileSystem& fs) {
  size_t cut = prefix.find_last_of("\\/");
  if (cut == std::string_view::npos) return;
  std::string dir(prefix.substr(0, cut == 2 && prefix[1] == ':' ? cut + 1 : cut));
  std::string_view base = prefix.substr(cut + 1);
  auto listed = fs.ListMatching(dir, std::string(base) + "*" + std::string(kAliveSuffix));
  if (!listed) return;  // none, or the parent cannot be read: nothing to reclaim
  for (const fs::DirEntry& e : *listed) {
    if (e.attributes & fs::attr::kDirectory) continue;
    std::string_view number = MarkNumber(e.name, base);
    if (number.empty()) continue;
    std::string fresh = std::string(prefix) + std::string(number);
    // The mark can be deleted only once the run that held it has ended.
    if (!fs.RemoveFile(aliveMarkPath(fresh))) continue;
    auto attrs = fs.Attributes(fresh);
    if (!attrs || !(*attrs & fs::attr::kDirectory)) continue;
    if (Status st = removeTree(fresh, fs); !st) {
      logf(log, journal_lines::kCleanupFailed, fresh, st.error());
      // Marked again, closed at once: the next run tries again.
      if (auto again = markAlive(fresh, fs)) (void)again->Close();
      continue;
    }
    logf(log, journal_lines::kLeftoverRemoved, fresh);
  }
}

}  // namespace qu
