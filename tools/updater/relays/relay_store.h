// Where the relays of one installation keep their table, and the locks that
// tell which of them still run: the real store is one file beside the
// installation (relay_file.h), the fake one lives in memory (fake_relays.h).
#pragma once

#include <functional>

#include "base/error.h"
#include "base/format.h"
#include "relays/relay_table.h"

namespace qu::relays {

class RelayStore {
 public:
  virtual ~RelayStore() = default;
  // Reads the table, hands it to `change`, and writes it back when `change`
  // returns true; all under the store's lock, so that every relay sees the
  // others' changes whole.  Within `change`, Occupy and Alive may be asked.
  // kBusy (errStoreBusy) when the lock could not be had at once: relays
  // hold it for a few calls only.
  virtual Status Update(const std::function<bool(RelayTable&)>& change) = 0;
  // Takes the liveness lock of `slot` for as long as this store is open;
  // false when another process holds it.
  virtual bool Occupy(int slot) = 0;
  // Gives up the liveness lock taken by Occupy.
  virtual void Vacate(int slot) = 0;
  // Whether a process other than this one holds the liveness lock of `slot`.
  virtual bool Alive(int slot) = 0;
};

// The store's lock is held by someone else right now.
const Error& errStoreBusy();

}  // namespace qu::relays
