/*
 * An in-memory RelayStore for tests: each FakeStore is one owner's view of a shared
 * FakeRelayWorld, whose slotOwner map models the liveness locks and whose table every Update
 * passes through encodeTable and decodeTable. Kill drops an owner's locks but leaves its table
 * entries in place.
 */
#include "relays/fake_relays.h"

#include <iterator>

namespace qu::relays {
namespace {

class FakeStore final : public RelayStore {
 public:
  FakeStore(FakeRelayWorld& world, int owner) : world_(world), owner_(owner) {}

  Status Update(const std::function<bool(RelayTable&)>& change) override {
    if (world_.lockHeldByOther) return Errorf("%w", errStoreBusy());
    // Through the stored form, as the file does.
    RelayTable t = decodeTable(encodeTable(world_.table));
    if (change(t)) {
      world_.table = t;
      ++world_.updates;
    }
    return Ok();
  }

  bool Occupy(int slot) override {
    auto [it, made] = world_.slotOwner.try_emplace(slot, owner_);
    // Taking a slot that this owner already holds succeeds again.
    return made || it->second == owner_;
  }

  void Vacate(int slot) override {
    auto it = world_.slotOwner.find(slot);
    if (it != world_.slotOwner.end() && it->second == owner_) world_.slotOwner.erase(it);
  }

  bool Alive(int slot) override {
    auto it = world_.slotOwner.find(slot);
    // A slot held by this owner itself does not count as alive.
    return it != world_.slotOwner.end() && it->second != owner_;
  }

 private:
  FakeRelayWorld& world_;
  int owner_;
};

}  // namespace

void FakeRelayWorld::Kill(int owner) {
  for (auto it = slotOwner.begin(); it != slotOwner.end();) {
    it = it->second == owner ? slotOwner.erase(it) : std::next(it);
  }
}

std::unique_ptr<RelayStore> fakeRelayStore(FakeRelayWorld& world, int owner) {
  return std::make_unique<FakeStore>(world, owner);
}

}  // namespace qu::relays
