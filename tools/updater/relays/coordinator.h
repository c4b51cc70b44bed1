// The relays' protocol over their shared table: each step is one atomic
// change of the table (RelayStore::Update), so that the interleaving test
// can run every order of the steps of several relays; the waits of the
// Relays interface are these steps tried again until the span runs out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/clock.h"
#include "relays/relay_store.h"
#include "relays/relays.h"

namespace qu::relays {

// One step of a wait: go on, or wait for the relay `pid` for `why`.
struct Step {
  enum Kind {
    kGo,              // AwaitTurn: swap; MayRelaunch: start the application
    kStop,            // AwaitTurn: superseded; MayRelaunch: a later relay took over
    kWaitSuperseder,  // a later relay's update is prepared and not yet in place
    kWaitPreparing,   // a later relay is still preparing
    kWaitHolder,      // another relay has the installation
    kBusy,            // the table's lock is held by someone else right now
  } kind = kGo;
  uint32_t pid = 0;
  bool lookAgain = false;  // kGo of a turn: see Turn::lookAgain
};

class Coordinator final : public Relays {
 public:
  // Registers the relay `pid` for the installation `target` in `store`;
  // `registered`, when given, is called as relays.h says.  `look` tells what
  // a relay that died in its renames left (without it: nothing is known, and
  // such a relay is taken over as one that died before its renames).
  static Expected<std::unique_ptr<Coordinator>> Join(std::unique_ptr<RelayStore> store,
                                                     std::string target, uint32_t pid, Clock& clock,
                                                     LookAtTrees look = {},
                                                     const OnRegistered& registered = {});
  ~Coordinator() override;

  // The steps.  `timedOut` is the last try of a wait whose span has run out:
  // later relays still preparing are no longer waited for.
  Step TryTurn(bool timedOut);
  Step TryRelaunchAfterSwap(bool timedOut);
  // The relay that ran before this one started... see Relays.
  bool TryClaimRelaunchAfterFailure(uint32_t* by);
  // This relay will not install: it stands aside (superseded, or its wait
  // ran out).
  void Withdraw();
  // Leaves the table; done by the destructor when not before.
  void Leave();

  uint64_t ticket() const { return ticket_; }

  // A relay's place in the table, so that a test can stop and resume its
  // coordinator between steps (Forget drops it without leaving).
  struct Membership {
    int slot = -1;
    uint64_t ticket = 0;
    uint64_t changesSeen = 0;
    bool othersAtStart = false;
  };
  Membership membership() const { return {slot_, ticket_, changesSeen_, othersAtStart_}; }
  static std::unique_ptr<Coordinator> Resume(std::unique_ptr<RelayStore> store, std::string target,
                                             uint32_t pid, Clock& clock, Membership m,
                                             LookAtTrees look = {});
  void Forget() { slot_ = -1; }

  // Relays.
  void Prepared(bool ok) override;
  Turn AwaitTurn(Duration wait, Log& log) override;
  void Renaming() override;
  void InPlace() override;
  bool MayRelaunch(Duration wait, Log& log) override;
  bool ClaimRelaunchAfterFailure(Log& log) override;
  bool StartLeftToLater() override;
  bool ClaimRepair() override;
  bool IsRelay(uint32_t pid) override;
  bool Shared() override;

 private:
  Coordinator(std::unique_ptr<RelayStore> store, std::string target, uint32_t pid, Clock& clock,
              LookAtTrees look)
      : store_(std::move(store)),
        target_(std::move(target)),
        pid_(pid),
        clock_(clock),
        look_(std::move(look)) {}
  Status Register(const OnRegistered& registered);
  // A relay that died in its renames with the newer tree already at the
  // target (the old one still at TARGET.old) put its update in place: the
  // table says so, and its entry is left for the repair, which removes
  // TARGET.old.  Under the table's lock.
  bool NoteDeadRenamers(RelayTable& t);
  // Runs `change` on the table with this relay's entry.
  enum Outcome { kDone, kBusy, kFailed };
  Outcome Change(const std::function<bool(RelayTable&, RelayEntry& me)>& change);
  // Another relay that still runs has slot `i`.
  bool Live(const RelayTable& t, int i);

  std::unique_ptr<RelayStore> store_;
  std::string target_;
  uint32_t pid_;
  Clock& clock_;
  LookAtTrees look_;
  int slot_ = -1;
  uint64_t ticket_ = 0;
  uint64_t changesSeen_ = 0;    // the table's count of changes at registration
  bool othersAtStart_ = false;  // another relay ran when this one registered
};

}  // namespace qu::relays
