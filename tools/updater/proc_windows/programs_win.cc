#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "proc_windows/disentangle_self.h"
#include "proc_windows/programs.h"

namespace qu {
namespace {

// A path as the system names its file: links, junctions and 8.3 aliases
// resolved when the file can be opened, the text as given otherwise; then
// in the form in which spellings compare (letter case folded, "\\?\" gone).
std::string FinalComparable(std::string_view path) {
  auto final = fs::System().FinalPath(path);
  return winpath::Comparable(final ? *final : path);
}

class SystemWatch final : public ProgramWatch {
 public:
  SystemWatch(std::string_view target, std::function<bool(uint32_t)> isRelay)
      : isRelay_(std::move(isRelay)) {
    dirs_.push_back(winpath::Comparable(target));
    if (std::string f = FinalComparable(target); f != dirs_[0]) dirs_.push_back(f);
    if (auto exe = executablePath()) self_ = FinalComparable(*exe);
  }

  std::vector<RunningProgram> Scan() override {
    held_.clear();
    // The relay test is per process, after the image's cached verdict: a
    // relay's image is also that of processes that are not relays.
    // Processes opened and left out by an earlier look are not opened again:
    // what they run does not change while they live.
    std::vector<std::pair<uint32_t, int64_t>> opened;
    auto found = sys::RunningProcesses(
        [this](uint32_t pid, const std::string& image) {
          return OfTheInstallation(image) && !(isRelay_ && isRelay_(pid));
        },
        [&](const sys::ListedProcess& p) {
          if (p.created == 0) return true;  // an id alone may name another process later
          if (judged_.contains({p.pid, p.created})) return false;
          opened.emplace_back(p.pid, p.created);
          return true;
        });
    // A list the system does not give cannot be waited on.
    if (!found) return {};
    held_ = std::move(*found);
    for (const auto& key : opened) judged_.insert(key);
    for (const sys::RunningProcess& p : held_) {
      auto it = std::find_if(opened.begin(), opened.end(),
                             [&](const auto& key) { return key.first == p.pid; });
      if (it != opened.end()) judged_.erase(*it);
    }
    std::vector<RunningProgram> out;
    out.reserve(held_.size());
    for (const sys::RunningProcess& p : held_) out.push_back({p.pid, winpath::Base(p.image)});
    return out;
  }

  void WaitForScanned(Duration d) override { sys::WaitForProcesses(held_, d); }

 private:
  // Judged once per executable path: many processes share a few images.
  bool OfTheInstallation(const std::string& image) {
    auto [it, fresh] = verdicts_.try_emplace(image, false);
    if (fresh) {
      std::string p = FinalComparable(image);
      // Another relay for this installation runs the same file as this one;
      // the installation's lock orders the two.
      bool inside = false;
      for (const std::string& d : dirs_) inside = inside || winpath::IsInside(p, d);
      it->second = inside && p != self_;
    }
    return it->second;
  }

  struct KeyHash {
    size_t operator()(const std::pair<uint32_t, int64_t>& k) const {
      return std::hash<int64_t>()(k.second) ^ (static_cast<size_t>(k.first) * 0x9E3779B97F4A7C15u);
    }
  };

  std::function<bool(uint32_t)> isRelay_;
  // Processes (id and start) already opened and found not to be programs
  // of the installation, or not to be open to this relay.
  std::unordered_set<std::pair<uint32_t, int64_t>, KeyHash> judged_;
  std::vector<std::string> dirs_;  // the installation's spellings
  std::string self_;               // this relay's executable
  std::unordered_map<std::string, bool> verdicts_;
  std::vector<sys::RunningProcess> held_;
};

}  // namespace

std::unique_ptr<ProgramWatch> NewSystemProgramWatch(std::string_view target,
                                                    std::function<bool(uint32_t)> isRelay) {
  return std::make_unique<SystemWatch>(target, std::move(isRelay));
}

}  // namespace qu
