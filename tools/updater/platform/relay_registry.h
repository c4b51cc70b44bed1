// The relays started for one installation, in the order of their starts,
// so that the one started last is the one whose archive ends in place.
//
// Each relay takes a ticket from a counter shared under the installation's
// lock name, and keeps three objects named after it for its whole run: an
// event set when a later relay has superseded it, an event set once its
// preparation has ended, and a mutex its thread owns (abandoned, or free,
// once it has ended); and an event named after its process id, by which
// the others know its process.  A relay whose preparation succeeded
// supersedes every earlier one; before its swap a relay waits for the later
// ones still preparing.  Only kernel objects: they vanish with the last
// relay.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "platform/handle.h"

namespace qu::sys {

class RelayRegistry {
 public:
  RelayRegistry() = default;
  RelayRegistry(RelayRegistry&& o) noexcept { *this = std::move(o); }
  RelayRegistry& operator=(RelayRegistry&&) noexcept;
  // Leaves the registry; to be destroyed by the thread that joined.
  ~RelayRegistry();

  // Registers the calling thread's relay under `lockName` (the
  // installation's lock name) with the next ticket.
  static Expected<RelayRegistry> Join(std::string_view lockName);

  bool joined() const { return ticket_ != 0; }
  uint64_t ticket() const { return ticket_; }

  // This relay's preparation has ended.  When it succeeded, every earlier
  // relay still registered is superseded.  Either way, earlier relays that
  // wait for this one go on.
  Status Settle(bool prepared);

  // A later relay has prepared its update: this one must not swap.
  bool Superseded() const;

  // True when another relay registered for the installation still runs.
  bool OthersRunning() const;

  // True when the process `pid` is a relay for the installation that has
  // joined and not yet left (this one included).  Each relay keeps an
  // object named after its process id for as long as it is joined; ids are
  // unique among running processes and the object ends with its holder.
  bool IsRelayProcess(uint32_t pid) const;

  // This relay started the application.  Every relay joined meanwhile
  // keeps the mark alive: one of them that fails later leaves the
  // application to the one already started.
  void TellRelaunched();
  bool Relaunched() const;

  // After a failure: true, and the mark set, when this relay is the one to
  // start the application again: none has yet, and no other running relay
  // may still install (one not superseded that is still preparing, or whose
  // update is prepared).
  // Decided under the registry's mutex, so of relays failing together
  // exactly one claims it.
  bool ClaimRelaunch();

  // Waits, at most `wait`, until every later relay that still runs has
  // settled (relays that start meanwhile included); `onWait` is called
  // once, before the first wait.  False when the span ran out.
  Expected<bool> AwaitLater(Duration wait, const std::function<void()>& onWait);

 private:
  std::string ObjectName(uint64_t ticket, std::string_view what) const;
  std::string ProcessName(uint32_t pid) const;
  Expected<uint64_t> Highest() const;  // the last ticket given, under the registry's mutex
  // Whether another relay still runs for which `counts` holds; under the
  // registry's mutex.
  Expected<bool> AnyOtherRunning(const std::function<bool(uint64_t ticket)>& counts) const;

  std::string base_;
  uint64_t ticket_ = 0;
  win::UniqueHandle registry_;  // a mutex held while tickets are taken or read
  win::UniqueHandle tickets_;   // a semaphore whose count is the last ticket given
  win::UniqueHandle superseded_, settled_, alive_;
  win::UniqueHandle prepared_;    // an event set once this relay's update is prepared
  win::UniqueHandle process_;     // an event naming this relay's process id
  win::UniqueHandle relaunched_;  // an event shared by the relays, set once one relaunched
};

}  // namespace qu::sys
