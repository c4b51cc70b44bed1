// The relays started for one installation, as the update sequence sees
// them: a few plain questions, asked in the order of a run.
//
// The rules, in one place (coordinator.cc applies them, the interleaving
// test checks them over every order of two and three relays' steps):
// - the update of the relay started last that prepared successfully ends
//   in place;
// - a relay superseded before its own swap does not swap; one whose
//   superseder ended before its update was in place takes over with its own
//   prepared update, and one whose superseder ended between its renames and
//   telling the others finds the newer tree at the target and leaves it;
// - once a later relay has taken over, an earlier relay that already
//   swapped does not start the application: the last one does, even when
//   its own swap fails;
// - a relay that takes its turn after another one changed the installation
//   looks at the installation's programs again;
// - after failures exactly one relay starts the application, when asked; a
//   start by a relay that ran before this one started never stops it;
// - a relay that ended in the middle of its swap leaves nothing missing: the
//   next relay to end or swap puts the installation back;
// - no relay waits past its span.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/format.h"
#include "base/log.h"

namespace qu {

// What AwaitTurn gave.
struct Turn {
  enum Kind {
    kSwap,        // this relay may swap now; the installation is its own
    kSuperseded,  // a later relay's update is, or is being put, in place
    kRelayHolds,  // another relay (`pid`) kept the installation for the whole span
    kOtherHolds,  // a program that is not a relay kept the relays' lock for the whole span
  } kind = kSwap;
  uint32_t pid = 0;
  // kSwap: another relay changed the installation (an update, a start of the
  // application) since this one registered: look at its programs again.
  bool lookAgain = false;
};

// What stands at the installation's path and at TARGET.old right now: what
// a relay that ended in the middle of its renames left tells how far it got.
struct Trees {
  bool target = true;
  bool old = false;
};
using LookAtTrees = std::function<Trees()>;

// Called once this relay has its place among the others, while none can
// take another: `others` says whether another relay that still runs had
// one already.  The relays' table is locked meanwhile: it must not wait on
// anything (a journal, an error output).
using OnRegistered = std::function<void(bool others)>;

class Relays {
 public:
  // Leaves: the installation is free for the others.
  virtual ~Relays() = default;
  // This relay's preparation has ended; a prepared update supersedes the
  // relays started before.
  virtual void Prepared(bool ok) = 0;
  // Waits, at most `wait`, until this relay may swap or knows it must not;
  // one line for each relay waited for.
  virtual Turn AwaitTurn(Duration wait, Log& log) = 0;
  // The swap's renames begin: the installation is about to be moved aside.
  virtual void Renaming() = 0;
  // The fresh tree has been renamed to the target.
  virtual void InPlace() = 0;
  // After InPlace: whether this relay starts the application (no later relay
  // has taken over); waits, at most `wait`, for later relays still
  // preparing.  Writes the line that says why not.
  virtual bool MayRelaunch(Duration wait, Log& log) = 0;
  // After a failure with the old version in place: whether this relay starts
  // the application.  Writes the line that says why not.
  virtual bool ClaimRelaunchAfterFailure(Log& log) = 0;
  // An earlier relay put its update in place and left the start of the
  // application to a later one that had taken over: a later relay that
  // fails with the installation intact starts it, asked to after failures
  // or not (through ClaimRelaunchAfterFailure, so only one does).
  virtual bool StartLeftToLater() = 0;
  // At the end of a run that did not swap: true when a relay ended in the
  // middle of its swap and this one must put the installation back now.
  virtual bool ClaimRepair() = 0;
  // Whether the process `pid` is a relay for this installation.
  virtual bool IsRelay(uint32_t pid) = 0;
  // Whether another relay for the installation ran beside this one at some
  // point of its run: one already there when it registered, or one that
  // registered after it.  A relay that ran alone writes none of the lines
  // that tell relays apart.
  virtual bool Shared() = 0;
};

// A relay that knows of no other: always its turn, always the one to start
// the application.
std::unique_ptr<Relays> soloRelays();

}  // namespace qu
