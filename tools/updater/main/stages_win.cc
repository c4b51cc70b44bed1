// The real stages of an update, bound to the system.
#include <optional>

#include "archive/archive_file.h"
#include "archive/digest.h"
#include "archive/extract.h"
#include "archive/extract_rules.h"
#include "archive/reclaim.h"
#include "archive/scan.h"
#include "archive/signature_check.h"
#include "base/journal_lines.h"
#include "base/relay_settings.h"
#include "main/run.h"
#include "platform/clock.h"
#include "platform/elevation.h"
#include "platform/fs.h"
#include "platform/priority.h"
#include "proc_windows/disentangle_self.h"
#include "proc_windows/programs.h"
#include "proc_windows/spawn.h"
#include "proc_windows/wait.h"
#include "relays/coordinator.h"
#include "relays/relay_file.h"
#include "swap/remove_tree.h"
#include "swap/swap.h"

namespace qu {
namespace {

class SystemStages final : public Stages {
 public:
  explicit SystemStages(const RelaySettings& settings)
      : noFlush_(settings.noFlush),
        signature_(settings.signature),
        swapFault_(settings.failSwap ? SwapFault::kSecondRename : SwapFault::kNone) {}

  Status CheckElevation(std::string_view target) override {
    if (!win::RunsElevated()) return Ok();
    return win::OnlyAdministratorsCanChange(target);
  }

  uint32_t ProcessId() override { return relays::ownProcessId(); }

  Expected<std::unique_ptr<Relays>> JoinRelays(std::string_view target,
                                               const OnRegistered& registered) override {
    // One file for every spelling of the installation, beside it, in a
    // directory that only those who may change the installation can write.
    const std::string path = relays::relaysFilePath(target, fs::System());
    auto store = relays::openRelayFile(path);
    if (!store) return store.error();
    // What a relay that died in its renames left, as the swap would find it.
    const std::string at(target), old = oldPath(target);
    LookAtTrees look = [at, old] {
      auto present = [](const std::string& p) {
        auto st = fs::System().Stat(p);
        return st || !fs::IsNotExist(st.error());
      };
      return Trees{present(at), present(old)};
    };
    auto joined =
        relays::Coordinator::Join(std::move(*store), std::string(target), relays::ownProcessId(),
                                  SystemClock(), look, registered);
    if (!joined) return joined.error();
    relays_ = joined->get();
    return std::unique_ptr<Relays>(std::move(*joined));
  }

  void RepairInstallation(std::string_view target, Duration retry, Log& log) override {
    if (auto st = clearOldPath(target, retry, log, fs::System(), SystemClock()); !st) {
      logf(log, journal_lines::kRepairFailed, target, st.error());
    }
  }

  void ChangeDirectory(std::string_view dir) override { (void)fs::Chdir(dir); }

  void ReclaimLeftovers(std::string_view target, Log& log) override {
    reclaimLeftovers(freshPrefix(target), log);
  }

  Clock& clock() override { return SystemClock(); }

  Status WaitForExit(int64_t pid, const WaitSpan& wait) override {
    return waitForExitUntil(pid, wait.deadline, wait.span, SystemProcessWaitApi(), SystemClock());
  }

  Status WaitForInstallationPrograms(std::string_view target, const WaitSpan& wait,
                                     Log& log) override {
    // Other relays for the installation, from whatever copy of the relay,
    // are not its programs: their turns order them.
    auto watch = NewSystemProgramWatch(
        target, [this](uint32_t pid) { return relays_ && relays_->IsRelay(pid); });
    return waitForPrograms(*watch, SystemClock(), wait.deadline, wait.span, log);
  }

  Status VerifyDigest(std::string_view archive, std::string_view sha256,
                      const std::atomic<bool>& stop) override {
    std::array<uint8_t, 32> digest;
    auto held = verifySHA256(archive, sha256, &stop, &digest);
    if (!held) return held.error();
    // The publisher's signature of that digest, when this relay carries
    // keys: before anything reads the archive's content.
    if (auto st = verifyPublisherSignature(archive, signature_, digest); !st) return st.error();
    archive_.emplace(std::move(*held));
    return Ok();
  }

  Status Scan(int64_t budget, const EntryBound& maxEntries) override {
    return scanArchive(*archive_, budget, maxEntries);
  }

  StageExtraction Extract(std::string_view target, int64_t budget,
                          const std::atomic<bool>& stop) override {
    const size_t flushers = noFlush_ ? 0 : kDefaultFlushers;
    Extraction ex =
        extract(*archive_, target, budget, defaultExtractWorkers(), fs::System(), &stop, flushers);
    // The archive is no longer needed: let others have it again.
    archive_.reset();
    freshMark_ = std::move(ex.alive);
    return {std::move(ex.fresh), std::move(ex.status)};
  }

  void Background(bool on) override { sys::SetBackgroundMode(on); }

  void DisentangleSelf(std::string_view target, Log& log,
                       std::optional<DisentangledExe>& moved) override {
    disentangleSelf(target, log, &moved);
  }

  Status Swap(std::string_view fresh, std::string_view target, Duration retry, Log& log,
              OldTree& where) override {
    // The others learn when the renames begin and as soon as this update
    // stands at the target, so that a relay that ends in the middle of this
    // swap is taken over or repaired the right way.
    SwapSteps steps;
    if (relays_) {
      steps.renaming = [this] { relays_->Renaming(); };
      steps.replaced = [this] { relays_->InPlace(); };
    }
    return swap(fresh, target, retry, log, &where, swapFault_, steps);
  }

  void UndoDisentangle(const DisentangledExe& moved, std::string_view movedTo, Log& log) override {
    undoDisentangle(moved, movedTo, log);
  }

  Status Relaunch(std::string_view program, std::string_view dir) override {
    return spawnDetached(program, dir);
  }

  void RemoveTree(std::string_view path) override { dropFresh(path, freshMark_); }

 private:
  const bool noFlush_;           // extract without flushing, for the benchmark
  const std::string signature_;  // the publisher's signature, when given elsewhere
  const SwapFault swapFault_;
  std::optional<ArchiveFile> archive_;
  // The relays for the installation, owned by the run; set while it runs.
  Relays* relays_ = nullptr;
  fs::File freshMark_;  // the fresh directory's mark, held for the whole run
};

}  // namespace

std::unique_ptr<Stages> systemStages(const RelaySettings& settings) {
  return std::make_unique<SystemStages>(settings);
}

}  // namespace qu
