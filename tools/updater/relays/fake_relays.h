// The relays' store in memory: one world shared by the relays of a test,
// each seeing it through a store of its own, so that a test can kill a
// relay (its liveness locks go, its entry stays) or hold the table's lock
// as another program would.
#pragma once

#include <map>
#include <memory>

#include "relays/relay_store.h"

namespace qu::relays {

struct FakeRelayWorld {
  RelayTable table;
  std::map<int, int> slotOwner;  // slot → the owner holding its liveness lock
  bool lockHeldByOther = false;  // another program holds the table's lock
  int updates = 0;               // Update calls that wrote the table

  // The owner's process ends: the system releases its locks.
  void Kill(int owner);
};

// The store of the relay `owner` over `world`.
std::unique_ptr<RelayStore> fakeRelayStore(FakeRelayWorld& world, int owner);

}  // namespace qu::relays
