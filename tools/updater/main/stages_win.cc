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
#include "platform/named_lock.h"
#include "platform/priority.h"
#include "platform/relay_registry.h"
#include "proc_windows/disentangle_self.h"
#include "proc_windows/programs.h"
#include "proc_windows/spawn.h"
#include "proc_windows/wait.h"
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

  void RegisterRelay(std::string_view target, Log& log) override {
    // Every spelling of the installation's path meets on one name, also
    // while another relay has the installation moved aside.
    lockName_ = sys::LockNameForInstallation(target, fs::System());
    auto joined = sys::RelayRegistry::Join(lockName_);
    if (!joined) {
      logf(log, journal_lines::kRelayOrderNotKept, joined.error());
      return;
    }
    registry_ = std::move(*joined);
  }

  void TellPrepared(bool prepared) override {
    if (registry_.joined()) (void)registry_.Settle(prepared);
  }

  bool Superseded() override { return registry_.Superseded(); }

  void TellRelaunched() override { registry_.TellRelaunched(); }
  bool ClaimRelaunchAfterFailure() override {
    return !registry_.joined() || registry_.ClaimRelaunch();
  }

  void WaitForLaterRelays(std::string_view target, Duration wait, Log& log) override {
    if (!registry_.joined()) return;
    // When the span runs out the swap goes on: a later relay that prepares
    // after it swaps after it, and the newer update still ends in place.
    (void)registry_.AwaitLater(wait,
                               [&] { logf(log, journal_lines::kAwaitingLaterRelay, target); });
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
    // are not its programs: the installation's lock orders them.
    auto watch = NewSystemProgramWatch(
        target, [this](uint32_t pid) { return registry_.IsRelayProcess(pid); });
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

  Expected<LockWait> LockInstallation(std::string_view target, Duration wait, Log& log) override {
    if (lockName_.empty()) lockName_ = sys::LockNameForInstallation(target, fs::System());
    auto lock = sys::NamedLock::Take(lockName_, Duration{0});
    if (lock && !lock->held()) {
      // Relays register before anything else: a holder while none other
      // runs is not a relay.
      if (registry_.joined() && !registry_.OthersRunning()) {
        logf(log, journal_lines::kLockHeldByOtherWaiting, target);
      } else {
        logf(log, journal_lines::kOtherRelayUpdating, target);
      }
      lock = sys::NamedLock::Take(lockName_, wait);
    }
    if (!lock) {
      if (sys::IsNameTaken(lock.error())) {
        return Errorf("verrou de l'installation pris par un autre programme : %w", lock.error());
      }
      return Errorf("verrou de l'installation : %w", lock.error());
    }
    if (!lock->held()) {
      return registry_.joined() && !registry_.OthersRunning() ? LockWait::kOtherProgramHolds
                                                              : LockWait::kRelayStillActive;
    }
    lock_ = std::move(*lock);
    return LockWait::kTaken;
  }

  void Background(bool on) override { sys::SetBackgroundMode(on); }

  void DisentangleSelf(std::string_view target, Log& log,
                       std::optional<DisentangledExe>& moved) override {
    disentangleSelf(target, log, &moved);
  }

  Status Swap(std::string_view fresh, std::string_view target, Duration retry, Log& log,
              OldTree& where) override {
    return swap(fresh, target, retry, log, &where, swapFault_);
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
  std::string lockName_;  // the installation's, made once at the start
  // This relay among those for the installation; left by the thread that
  // ran the update, after the lock.
  sys::RelayRegistry registry_;
  // Released when the run ends, by the thread that ran it.
  sys::NamedLock lock_;
  fs::File freshMark_;  // the fresh directory's mark, held for the whole run
};

}  // namespace

std::unique_ptr<Stages> systemStages(const RelaySettings& settings) {
  return std::make_unique<SystemStages>(settings);
}

}  // namespace qu
