// The update sequence: options, settings, journal, then the steps of the
// update in their fixed order; the first that ends the run gives its exit
// code and journal line, the steps done are undone in reverse, and the
// fresh directory and then the journal are released on every way out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/journal_lines.h"
#include "base/log.h"
#include "base/relay_settings.h"
#include "main/settings.h"
#include "platform/clock.h"
#include "proc_windows/disentangle_self.h"
#include "relays/relays.h"
#include "swap/swap.h"

namespace qu {

// What the fresh extraction gave: its directory (empty only when it could
// not be made) and the outcome.
struct StageExtraction {
  std::string fresh;
  Status status;
};

// The wait span and the moment it ends, on the stages' clock: the wait for
// the application and the wait for the installation's other programs share
// it.
struct WaitSpan {
  Duration span;     // what the errors of the waits name
  int64_t deadline;  // a reading of Stages::clock()
};

// The stages the sequence runs, one after the other.  The system's stages
// do the real work; tests replace them to check the sequence itself.
class Stages {
 public:
  virtual ~Stages() = default;
  // An error when the relay runs with administrator rights and others can
  // change what it would create or delete beside the installation.
  virtual Status CheckElevation(std::string_view target) {
    (void)target;
    return Ok();
  }
  // This relay's process id, for the journal.
  virtual uint32_t ProcessId() { return 0; }
  // Registers this relay among those started for the installation, in the
  // order of their starts (relays/relays.h); `registered` is called once it
  // has its place.  An error when it cannot: the run then goes on alone.
  virtual Expected<std::unique_ptr<Relays>> JoinRelays(std::string_view target,
                                                       const OnRegistered& registered) {
    (void)target;
    registered(false);
    return soloRelays();
  }
  // Puts back what a relay that ended in the middle of its swap left: the
  // old tree at the target when the target is missing, and no TARGET.old.
  virtual void RepairInstallation(std::string_view target, Duration retry, Log& log) {
    (void)target;
    (void)retry;
    (void)log;
  }
  virtual void ChangeDirectory(std::string_view dir) = 0;
  // Removes the fresh directories that runs which have ended left beside
  // `target`, one journal line each; never fails the run.
  virtual void ReclaimLeftovers(std::string_view target, Log& log) = 0;
  // The clock the wait span is measured on.
  virtual Clock& clock() = 0;
  virtual Status WaitForExit(int64_t pid, const WaitSpan& wait) = 0;
  // Once the application has ended: waits for the other programs that run
  // from the installation (a helper, a crash reporter), until the same
  // deadline; one line when some run.  An error naming them when they
  // outlive it.
  virtual Status WaitForInstallationPrograms(std::string_view target, const WaitSpan& wait,
                                             Log& log) = 0;
  // Proves the digest and keeps the archive open (and unchangeable by
  // others) for the inspection and the extraction.  The preparation (digest,
  // inspection, extraction) may run on another thread than the rest, beside
  // the wait; `stop` set ends the digest and the extraction early, with an
  // error that is not reported.
  virtual Status VerifyDigest(std::string_view archive, std::string_view sha256,
                              const std::atomic<bool>& stop) = 0;
  // Refuses more entries than the bound, or declared sizes above `budget`.
  virtual Status Scan(int64_t budget, const EntryBound& maxEntries) = 0;
  virtual StageExtraction Extract(std::string_view target, int64_t budget,
                                  const std::atomic<bool>& stop) = 0;
  // Background scheduling on or off, so that a preparation beside a
  // running application does not slow its shutdown.
  virtual void Background(bool on) = 0;
  // Moves the relay's executable out of the installation when it runs from
  // there; `moved` receives the move as soon as it is made.
  virtual void DisentangleSelf(std::string_view target, Log& log,
                               std::optional<DisentangledExe>& moved) = 0;
  // `where` follows the installation that stood at the target, also when
  // the swap is cut short.  The relays joined hear when its renames begin
  // and when the new tree stands at the target.
  virtual Status Swap(std::string_view fresh, std::string_view target, Duration retry, Log& log,
                      OldTree& where) = 0;
  // Puts the moved executable back into the old installation: where it
  // was, or at its place in the tree moved to `movedTo` when that is given.
  virtual void UndoDisentangle(const DisentangledExe& moved, std::string_view movedTo,
                               Log& log) = 0;
  virtual Status Relaunch(std::string_view program, std::string_view dir) = 0;
  // Removes a fresh directory with everything in it, and its mark.
  virtual void RemoveTree(std::string_view path) = 0;
};

// The system's stages; the test switches among `settings` reach them here.
std::unique_ptr<Stages> systemStages(const RelaySettings& settings);

// Runs one update with the arguments that follow the program's name and
// returns the exit code: the settings are read from the environment right
// after the arguments, and the stages are the system's.
int run(const std::vector<std::string>& args);
// The same with given stages and settings, for tests of the sequence.
int run(const std::vector<std::string>& args, Stages& stages, const RelaySettings& settings = {});

}  // namespace qu
