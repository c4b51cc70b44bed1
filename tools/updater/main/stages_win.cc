// The real stages of an update, bound to the system.
#include <optional>

#include "archive/archive_file.h"
#include "archive/digest.h"
#include "archive/extract.h"
#include "archive/extract_rules.h"
#include "archive/reclaim.h"
#include "archive/scan.h"
#include "main/run.h"
#include "platform/elevation.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/named_lock.h"
#include "platform/priority.h"
#include "proc_windows/self_exile.h"
#include "proc_windows/spawn.h"
#include "proc_windows/wait.h"
#include "swap/remove_tree.h"
#include "swap/swap.h"

namespace qu {
namespace {

class SystemStages final : public Stages {
 public:
  Status CheckElevation(std::string_view target) override {
    if (!win::RunsElevated()) return Ok();
    return win::OnlyAdministratorsCanChange(target);
  }

  void ChangeDirectory(std::string_view dir) override { (void)fs::Chdir(dir); }

  void ReclaimLeftovers(std::string_view target, Log& log) override {
    reclaimLeftovers(freshPrefix(target), log);
  }

  Status WaitForExit(int64_t pid, Duration wait) override { return waitForExit(pid, wait); }

  Status VerifyDigest(std::string_view archive, std::string_view sha256,
                      const std::atomic<bool>& stop) override {
    auto held = verifySHA256(archive, sha256, &stop);
    if (!held) return held.error();
    archive_.emplace(std::move(*held));
    return Ok();
  }

  Status Scan(int64_t budget) override { return scanArchive(*archive_, budget); }

  StageExtraction Extract(std::string_view target, int64_t budget,
                          const std::atomic<bool>& stop) override {
    const size_t flushers = env::Get(kNoFlushVariable) == "1" ? 0 : kDefaultFlushers;
    Extraction ex =
        extract(*archive_, target, budget, defaultExtractWorkers(), fs::System(), &stop, flushers);
    // The archive is no longer needed: let others have it again.
    archive_.reset();
    alive_ = std::move(ex.alive);
    return {std::move(ex.fresh), std::move(ex.status)};
  }

  Expected<bool> LockInstallation(std::string_view target, Duration wait, Log& log) override {
    // Every spelling of the installation's path, and every link to it,
    // meets on one name.
    auto final = fs::System().FinalPath(target);
    std::string name = sys::LockNameForPath(final ? *final : std::string(target));
    auto lock = sys::NamedLock::Take(name, Duration{0});
    if (lock && !lock->held()) {
      logf(log, "un autre relais met a jour %s, attente", target);
      lock = sys::NamedLock::Take(name, wait);
    }
    if (!lock) return Errorf("verrou de l'installation : %w", lock.error());
    if (!lock->held()) return false;
    lock_ = std::move(*lock);
    return true;
  }

  void Background(bool on) override { sys::SetBackgroundMode(on); }

  void DisentangleSelf(std::string_view target, Log& log,
                       std::optional<ParkedExe>& parked) override {
    disentangleSelf(target, log, &parked);
  }

  Status Swap(std::string_view fresh, std::string_view target, Duration retry, Log& log,
              OldTree& where) override {
    return swap(fresh, target, retry, log, &where);
  }

  void RestoreSelf(const ParkedExe& parked, std::string_view movedTo, Log& log) override {
    restoreSelf(parked, movedTo, log);
  }

  Status Relaunch(std::string_view program, std::string_view dir) override {
    return spawnDetached(program, dir);
  }

  void RemoveTree(std::string_view path) override { dropFresh(path, alive_); }

 private:
  std::optional<ArchiveFile> archive_;
  // Released when the run ends, by the thread that ran it.
  sys::NamedLock lock_;
  fs::File alive_;  // the fresh directory's mark, held for the whole run
};

}  // namespace

std::unique_ptr<Stages> systemStages() { return std::make_unique<SystemStages>(); }

}  // namespace qu
