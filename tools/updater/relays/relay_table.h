// What the relays of one installation share: one small table, read and
// written whole under the store's lock (relay_store.h).  Nothing in it
// counts for a relay that has ended: each entry is judged with its slot's
// liveness lock, which the system releases when its holder ends.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qu::relays {

inline constexpr int kSlots = 16;

enum class RelayState : uint8_t {
  kFree = 0,   // no relay, or one that left
  kPreparing,  // registered; its preparation has not been told yet
  kPrepared,   // its update is ready to be swapped in
  kWithdrawn,  // it installs nothing: its preparation failed, or it stood aside
  kSwapping,   // it has the installation, to swap or to repair it
  kInPlace,    // its fresh tree was renamed to the target
  kSettled,    // in place, and it has decided whether to start the application;
               // it keeps the installation until it ends
  kRenaming,   // it has the installation and its renames have begun: dead, what
               // stands at the target and at TARGET.old tells how far it got
};

// Has the installation: swapping, renaming, in place or settled.
bool HasInstallation(RelayState s);

struct RelayEntry {
  uint64_t ticket = 0;  // the order of the relays' starts; 0: free
  uint32_t pid = 0;
  RelayState state = RelayState::kFree;
};

struct RelayTable {
  uint64_t lastTicket = 0;  // the last ticket given
  // The last ticket given when a relay last started the application: a relay
  // whose ticket is above it was started after that start.
  uint64_t relaunchMark = 0;
  uint32_t relaunchPid = 0;  // the relay that made that start
  // A relay that put its update in place and left the start of the
  // application to a later relay that had taken over; 0 once a relay has
  // started it.
  uint32_t startLeftBy = 0;
  // Counts the updates put in place and the starts of the application, so
  // that a relay can tell whether the installation's programs may have
  // changed since it looked.
  uint64_t changes = 0;
  // The latest ticket whose update was put in place, and its relay: relays
  // started before it never swap, even once its entry has gone.
  uint64_t inPlaceTicket = 0;
  uint32_t inPlacePid = 0;
  std::array<RelayEntry, kSlots> entries{};
};

// The table as stored: a fixed layout with a check value, so that a torn
// or foreign content reads as an empty table.
std::string encodeTable(const RelayTable& table);
// An empty table for anything that is not a whole table (an empty or new
// file, a write cut by a power loss) or holds a ticket above the last one
// given.
RelayTable decodeTable(std::string_view bytes);

// The size of the stored table, in bytes.
size_t encodedTableSize();

}  // namespace qu::relays
