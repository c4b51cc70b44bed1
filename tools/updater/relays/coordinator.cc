#include "relays/coordinator.h"

#include <algorithm>
#include <utility>

#include "base/journal_lines.h"

namespace qu::relays {
namespace {

// How often a waiting relay looks at the table again: relays change it a
// few times per run, and a wait is for one of them to take a step.
constexpr Duration kPoll{50 * kMillisecond};
// A busy table is tried again this often, this many times (half a second).
constexpr Duration kBusyPause{10 * kMillisecond};
constexpr int kBusyTries = 50;

bool MayInstall(RelayState s) {
  return s == RelayState::kPreparing || s == RelayState::kPrepared || s == RelayState::kSwapping ||
         s == RelayState::kRenaming || s == RelayState::kInPlace;
}

// Has the installation and has not put its update in place yet.
bool Swapping(RelayState s) { return s == RelayState::kSwapping || s == RelayState::kRenaming; }

}  // namespace

Expected<std::unique_ptr<Coordinator>> Coordinator::Join(std::unique_ptr<RelayStore> store,
                                                         std::string target, uint32_t pid,
                                                         Clock& clock, LookAtTrees look,
                                                         const OnRegistered& registered) {
  std::unique_ptr<Coordinator> c(
      new Coordinator(std::move(store), std::move(target), pid, clock, std::move(look)));
  // The lock is held for a few calls at a time: a busy store is tried again
  // for a moment before the relay gives up its place in the order.
  Status st = c->Register(registered);
  for (int tries = 0; !st && st.error().Is(errStoreBusy()) && tries < kBusyTries; ++tries) {
    clock.Sleep(kBusyPause);
    st = c->Register(registered);
  }
  if (!st) return st.error();
  return c;
}

std::unique_ptr<Coordinator> Coordinator::Resume(std::unique_ptr<RelayStore> store,
                                                 std::string target, uint32_t pid, Clock& clock,
                                                 Membership m, LookAtTrees look) {
  std::unique_ptr<Coordinator> c(
      new Coordinator(std::move(store), std::move(target), pid, clock, std::move(look)));
  c->slot_ = m.slot;
  c->ticket_ = m.ticket;
  c->changesSeen_ = m.changesSeen;
  c->othersAtStart_ = m.othersAtStart;
  return c;
}

Coordinator::~Coordinator() { Leave(); }

Status Coordinator::Register(const OnRegistered& registered) {
  Status failed = Ok();
  Status st = store_->Update([&](RelayTable& t) {
    // Free entries first; then those of relays that have ended, those that
    // ended in the middle of a swap last (their entry tells the next one to
    // put the installation back).
    for (int pass = 0; pass < 3 && slot_ < 0; ++pass) {
      for (int i = 0; i < kSlots && slot_ < 0; ++i) {
        const RelayEntry& e = t.entries[i];
        const bool free = e.ticket == 0 || e.state == RelayState::kFree;
        const bool swapping = Swapping(e.state);
        if ((pass == 0 && !free) || (pass == 1 && (free || swapping)) || (pass == 2 && !swapping)) {
          continue;
        }
        if (!free && store_->Alive(i)) continue;
        if (store_->Occupy(i)) slot_ = i;
      }
    }
    if (slot_ < 0) {
      failed = Error("tous les emplacements du fichier des relais sont pris");
      return false;
    }
    // Tickets never fall below the system's monotonic clock, which every
    // process of the machine shares: a table lost while relays run (written
    // over by another program, say) still gives a later relay a later ticket
    // than those that hold theirs from before.
    ticket_ = std::max<uint64_t>(t.lastTicket + 1,
                                 static_cast<uint64_t>(std::max<int64_t>(clock_.Now(), 0)));
    t.lastTicket = ticket_;
    changesSeen_ = t.changes;
    t.entries[slot_] = RelayEntry{ticket_, pid_, RelayState::kPreparing};
    othersAtStart_ = false;
    for (int i = 0; i < kSlots; ++i) othersAtStart_ = othersAtStart_ || Live(t, i);
    if (registered) registered(othersAtStart_);
    return true;
  });
  if (!st) return st;
  return failed;
}

Coordinator::Outcome Coordinator::Change(
    const std::function<bool(RelayTable&, RelayEntry& me)>& change) {
  if (slot_ < 0) return kFailed;
  auto once = [&] {
    return store_->Update([&](RelayTable& t) {
      RelayEntry& me = t.entries[slot_];
      // The entry is this relay's for as long as it holds the slot.
      if (me.ticket != ticket_) {
        me = RelayEntry{ticket_, pid_, RelayState::kPreparing};
        t.lastTicket = std::max(t.lastTicket, ticket_);
      }
      return change(t, me);
    });
  };
  // Relays hold the lock for a few calls: a lock still busy after a moment
  // is held by another program.
  Status st = once();
  for (int tries = 0; !st && st.error().Is(errStoreBusy()) && tries < kBusyTries; ++tries) {
    clock_.Sleep(kBusyPause);
    st = once();
  }
  if (st) return kDone;
  return st.error().Is(errStoreBusy()) ? kBusy : kFailed;
}

bool Coordinator::Live(const RelayTable& t, int i) {
  return i != slot_ && t.entries[i].ticket != 0 && t.entries[i].state != RelayState::kFree &&
         store_->Alive(i);
}

void Coordinator::Prepared(bool ok) {
  (void)Change([&](RelayTable&, RelayEntry& me) {
    me.state = ok ? RelayState::kPrepared : RelayState::kWithdrawn;
    return true;
  });
}

bool Coordinator::NoteDeadRenamers(RelayTable& t) {
  bool noted = false;
  for (int i = 0; i < kSlots; ++i) {
    RelayEntry& e = t.entries[i];
    if (i == slot_ || e.ticket == 0 || e.state != RelayState::kRenaming || store_->Alive(i)) {
      continue;
    }
    // Looked at once: after the repair TARGET.old is gone and the same
    // look would no longer tell.
    e.state = RelayState::kSwapping;
    noted = true;
    if (!look_) continue;
    const Trees trees = look_();
    if (!trees.target || !trees.old) continue;
    if (e.ticket > t.inPlaceTicket) {
      t.inPlaceTicket = e.ticket;
      t.inPlacePid = e.pid;
    }
    ++t.changes;
  }
  return noted;
}

Step Coordinator::TryTurn(bool timedOut) {
  Step step;
  Outcome done = Change([&](RelayTable& t, RelayEntry& me) {
    const bool noted = NoteDeadRenamers(t);
    Step superseder, preparing, holder;
    bool deadSwapper = false;
    for (int i = 0; i < kSlots; ++i) {
      const RelayEntry& e = t.entries[i];
      if (i == slot_ || e.ticket == 0 || e.state == RelayState::kFree) continue;
      const bool live = store_->Alive(i);
      if (!live) {
        deadSwapper = deadSwapper || Swapping(e.state);
        continue;
      }
      if (e.ticket > ticket_ && (e.state == RelayState::kPrepared || Swapping(e.state))) {
        superseder = {Step::kWaitSuperseder, e.pid};
      } else if (e.ticket > ticket_ && e.state == RelayState::kPreparing) {
        preparing = {Step::kWaitPreparing, e.pid};
      }
      if (HasInstallation(e.state)) holder = {Step::kWaitHolder, e.pid};
    }
    if (superseder.kind != Step::kGo) {
      step = superseder;
    } else if (t.inPlaceTicket > ticket_) {
      step = {Step::kStop, t.inPlacePid};
    } else if (preparing.kind != Step::kGo && !timedOut) {
      step = preparing;
    } else if (holder.kind != Step::kGo) {
      step = holder;
    } else {
      // The installation is this relay's until it ends.  A relay that ended
      // in the middle of its swap is repaired by this one's swap.
      if (deadSwapper) {
        for (int i = 0; i < kSlots; ++i) {
          RelayEntry& e = t.entries[i];
          if (i != slot_ && Swapping(e.state) && !store_->Alive(i)) e = {};
        }
      }
      me.state = RelayState::kSwapping;
      step = {Step::kGo, 0, t.changes != changesSeen_};
      return true;
    }
    // Written also when only a dead relay's renames were noted.
    return noted;
  });
  if (done == kBusy) return {Step::kBusy};
  // Without the table the relay goes on as it would alone.
  if (done == kFailed) return {Step::kGo};
  return step;
}

void Coordinator::Withdraw() {
  (void)Change([&](RelayTable&, RelayEntry& me) {
    me.state = RelayState::kWithdrawn;
    return true;
  });
}

void Coordinator::Renaming() {
  (void)Change([&](RelayTable&, RelayEntry& me) {
    me.state = RelayState::kRenaming;
    return true;
  });
}

void Coordinator::InPlace() {
  (void)Change([&](RelayTable& t, RelayEntry& me) {
    me.state = RelayState::kInPlace;
    if (ticket_ > t.inPlaceTicket) {
      t.inPlaceTicket = ticket_;
      t.inPlacePid = pid_;
    }
    ++t.changes;
    return true;
  });
}

Step Coordinator::TryRelaunchAfterSwap(bool timedOut) {
  Step step;
  Outcome done = Change([&](RelayTable& t, RelayEntry& me) {
    Step later;
    for (int i = 0; i < kSlots; ++i) {
      const RelayEntry& e = t.entries[i];
      if (e.ticket <= ticket_ || !Live(t, i)) continue;
      if (e.state == RelayState::kPrepared || HasInstallation(e.state)) {
        later = {Step::kStop, e.pid};
        break;
      }
      if (e.state == RelayState::kPreparing && !timedOut) later = {Step::kWaitPreparing, e.pid};
    }
    // A later relay that has taken over starts the application once its
    // own update is in place; should its swap fail, it starts this one's.
    if (later.kind == Step::kStop) t.startLeftBy = pid_;
    if (later.kind == Step::kGo && t.inPlaceTicket > ticket_) later = {Step::kStop, t.inPlacePid};
    step = later;
    if (step.kind == Step::kStop) me.state = RelayState::kSettled;
    if (step.kind != Step::kGo) return step.kind == Step::kStop;
    me.state = RelayState::kSettled;
    t.relaunchMark = t.lastTicket;
    t.relaunchPid = pid_;
    t.startLeftBy = 0;
    ++t.changes;
    return true;
  });
  if (done == kBusy) return {Step::kBusy};
  if (done == kFailed) return {Step::kGo};
  return step;
}

bool Coordinator::TryClaimRelaunchAfterFailure(uint32_t* by) {
  bool claimed = true;
  (void)Change([&](RelayTable& t, RelayEntry&) {
    // Started since this relay was: the application runs its new start.
    if (t.relaunchMark >= ticket_) {
      *by = t.relaunchPid;
      claimed = false;
      return false;
    }
    // A relay that may still install starts the application itself, or
    // claims the start when it fails in turn; one started before the update
    // in place will not install.
    for (int i = 0; i < kSlots; ++i) {
      if (Live(t, i) && MayInstall(t.entries[i].state) && t.entries[i].ticket >= t.inPlaceTicket) {
        *by = t.entries[i].pid;
        claimed = false;
        return false;
      }
    }
    t.relaunchMark = t.lastTicket;
    t.relaunchPid = pid_;
    t.startLeftBy = 0;
    ++t.changes;
    return true;
  });
  return claimed;
}

bool Coordinator::StartLeftToLater() {
  bool left = false;
  (void)Change([&](RelayTable& t, RelayEntry&) {
    left = t.startLeftBy != 0;
    return false;
  });
  return left;
}

bool Coordinator::ClaimRepair() {
  bool claimed = false;
  (void)Change([&](RelayTable& t, RelayEntry& me) {
    if (HasInstallation(me.state)) return false;
    const bool noted = NoteDeadRenamers(t);
    bool dead = false;
    for (int i = 0; i < kSlots; ++i) {
      const RelayEntry& e = t.entries[i];
      if (i == slot_ || e.ticket == 0 || e.state == RelayState::kFree) continue;
      const bool live = store_->Alive(i);
      // One that has the installation repairs it with its own swap.
      if (live && HasInstallation(e.state)) return noted;
      dead = dead || (!live && Swapping(e.state));
    }
    if (!dead) return noted;
    for (int i = 0; i < kSlots; ++i) {
      RelayEntry& e = t.entries[i];
      if (i != slot_ && Swapping(e.state) && !store_->Alive(i)) e = {};
    }
    me.state = RelayState::kSwapping;
    claimed = true;
    return true;
  });
  return claimed;
}

void Coordinator::Leave() {
  if (slot_ < 0) return;
  Status st = store_->Update([&](RelayTable& t) {
    RelayEntry& me = t.entries[slot_];
    if (me.ticket != ticket_) return false;
    me = {};
    return true;
  });
  // A busy lock is tried again for a moment; the entry of a relay that has
  // ended counts for nothing anyway once its slot is free.
  for (int tries = 0; !st && st.error().Is(errStoreBusy()) && tries < kBusyTries; ++tries) {
    clock_.Sleep(kBusyPause);
    st = store_->Update([&](RelayTable& t) {
      RelayEntry& me = t.entries[slot_];
      if (me.ticket != ticket_) return false;
      me = {};
      return true;
    });
  }
  store_->Vacate(slot_);
  slot_ = -1;
}

bool Coordinator::Shared() {
  bool shared = othersAtStart_;
  (void)Change([&](RelayTable& t, RelayEntry&) {
    shared = shared || t.lastTicket > ticket_;
    return false;
  });
  return shared;
}

bool Coordinator::IsRelay(uint32_t pid) {
  bool found = false;
  // Through Change, which tries a table that another relay has for a
  // moment again: a busy table must not make a relay look like a program.
  (void)Change([&](RelayTable& t, RelayEntry&) {
    for (int i = 0; i < kSlots && !found; ++i) {
      found = t.entries[i].pid == pid && Live(t, i);
    }
    return false;
  });
  return found;
}

Turn Coordinator::AwaitTurn(Duration wait, Log& log) {
  const int64_t deadline = clock_.Now() + std::max<int64_t>(wait.ns, 0);
  Step told;  // the last wait written to the journal
  for (;;) {
    const bool timedOut = clock_.Now() >= deadline;
    Step s = TryTurn(timedOut);
    // A busy store shows as a wait on nobody.
    switch (s.kind) {
      case Step::kGo:
        if (told.kind == Step::kWaitSuperseder) {
          logf(log, journal_lines::kTakeOver, told.pid, target_);
        }
        return {Turn::kSwap, 0, s.lookAgain};
      case Step::kStop:
        Withdraw();
        return {Turn::kSuperseded, s.pid};
      default:
        break;
    }
    if (s.kind != told.kind || s.pid != told.pid) {
      switch (s.kind) {
        case Step::kBusy:
          logf(log, journal_lines::kLockHeldByOtherWaiting, target_);
          break;
        case Step::kWaitSuperseder:
          logf(log, journal_lines::kAwaitingSuperseder, s.pid, target_);
          break;
        case Step::kWaitPreparing:
          logf(log, journal_lines::kAwaitingLaterRelay, s.pid, target_);
          break;
        default:
          logf(log, journal_lines::kOtherRelayUpdating, s.pid, target_);
          break;
      }
      told = s;
    }
    if (timedOut) {
      Withdraw();
      // The span is over: a relay that prepared a later update will install it.
      if (s.kind == Step::kWaitSuperseder) return {Turn::kSuperseded, s.pid};
      if (s.kind == Step::kBusy) return {Turn::kOtherHolds};
      return {Turn::kRelayHolds, s.pid};
    }
    clock_.Sleep(Duration{std::min(kPoll.ns, deadline - clock_.Now())});
  }
}

bool Coordinator::MayRelaunch(Duration wait, Log& log) {
  const int64_t deadline = clock_.Now() + std::max<int64_t>(wait.ns, 0);
  uint32_t told = 0;
  for (;;) {
    Step s = TryRelaunchAfterSwap(clock_.Now() >= deadline);
    if (s.kind == Step::kGo || (s.kind == Step::kBusy && clock_.Now() >= deadline)) return true;
    if (s.kind == Step::kStop) {
      logf(log, journal_lines::kNoRelaunchLaterRelay, s.pid, target_);
      return false;
    }
    if (s.kind == Step::kWaitPreparing && s.pid != told) {
      logf(log, journal_lines::kAwaitingLaterRelay, s.pid, target_);
      told = s.pid;
    }
    clock_.Sleep(Duration{std::min(kPoll.ns, std::max<int64_t>(deadline - clock_.Now(), 0))});
  }
}

bool Coordinator::ClaimRelaunchAfterFailure(Log& log) {
  uint32_t by = 0;
  if (TryClaimRelaunchAfterFailure(&by)) return true;
  logf(log, journal_lines::kNoRelaunchOtherRelay, by, target_);
  return false;
}

}  // namespace qu::relays

namespace qu {
namespace {

class Solo final : public Relays {
 public:
  void Prepared(bool) override {}
  Turn AwaitTurn(Duration, Log&) override { return {}; }
  void Renaming() override {}
  void InPlace() override {}
  bool MayRelaunch(Duration, Log&) override { return true; }
  bool ClaimRelaunchAfterFailure(Log&) override { return true; }
  bool StartLeftToLater() override { return false; }
  bool ClaimRepair() override { return false; }
  bool IsRelay(uint32_t) override { return false; }
  bool Shared() override { return false; }
};

}  // namespace

std::unique_ptr<Relays> soloRelays() { return std::make_unique<Solo>(); }

}  // namespace qu
