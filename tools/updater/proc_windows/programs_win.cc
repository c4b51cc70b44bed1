#include <functional>
#include <unordered_map>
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
    auto found = sys::RunningProcesses([this](uint32_t pid, const std::string& image) {
      return OfTheInstallation(image) && !(isRelay_ && isRelay_(pid));
    });
    // A list the system does not give cannot be waited on.
    if (!found) return {};
    held_ = std::move(*found);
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

  std::function<bool(uint32_t)> isRelay_;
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
