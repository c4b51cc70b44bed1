#include "platform/relay_registry.h"

#include <algorithm>
#include <utility>

#include "platform/named_objects.h"
#include "platform/syserror.h"
#include "platform/win32.h"

namespace qu::sys {
namespace {

// Relays hold the registry's mutex for a few calls only; a holder that
// keeps it longer is not a relay.
constexpr DWORD kRegistryWaitMs = 10000;

// The registry's mutex, held for one scope.
class Held {
 public:
  static Expected<Held> Take(HANDLE mutex) {
    switch (WaitForSingleObject(mutex, kRegistryWaitMs)) {
      case WAIT_OBJECT_0:
      case WAIT_ABANDONED:  // a relay ended inside: what it did is whole (one call each)
        return Held(mutex);
      case WAIT_TIMEOUT:
        return Error("registre des relais : toujours pris apres 10s");
      default:
        return Errorf("registre des relais : %w", Last());
    }
  }
  Held(Held&& o) noexcept : mutex_(std::exchange(o.mutex_, nullptr)) {}
  Held& operator=(Held&&) = delete;
  ~Held() {
    if (mutex_) ReleaseMutex(mutex_);
  }

 private:
  explicit Held(HANDLE mutex) : mutex_(mutex) {}
  HANDLE mutex_;
};

// True when the relay owning `alive` still runs; a mutex taken here (its
// owner ended) is given back at once.
bool StillRunning(HANDLE alive) {
  switch (WaitForSingleObject(alive, 0)) {
    case WAIT_TIMEOUT:
      return true;
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      ReleaseMutex(alive);
      return false;
    default:
      return false;
  }
}

}  // namespace

RelayRegistry& RelayRegistry::operator=(RelayRegistry&& o) noexcept {
  if (this != &o) {
    if (alive_) ReleaseMutex(alive_.get());
    base_ = std::move(o.base_);
    ticket_ = std::exchange(o.ticket_, 0);
    registry_ = std::move(o.registry_);
    tickets_ = std::move(o.tickets_);
    superseded_ = std::move(o.superseded_);
    settled_ = std::move(o.settled_);
    alive_ = std::move(o.alive_);
    prepared_ = std::move(o.prepared_);
    process_ = std::move(o.process_);
    relaunched_ = std::move(o.relaunched_);
  }
  return *this;
}

RelayRegistry::~RelayRegistry() {
  // Later relays waiting for this one's preparation go on.
  if (settled_) SetEvent(settled_.get());
  if (alive_) ReleaseMutex(alive_.get());
}

std::string RelayRegistry::ObjectName(uint64_t ticket, std::string_view what) const {
  return base_ + "-" + std::to_string(ticket) + "-" + std::string(what);
}

std::string RelayRegistry::ProcessName(uint32_t pid) const {
  return base_ + "-pid-" + std::to_string(pid);
}

Expected<uint64_t> RelayRegistry::Highest() const {
  // The count is the last ticket given: add one to learn it, take it back.
  LONG before = 0;
  if (!ReleaseSemaphore(tickets_.get(), 1, &before)) {
    return Errorf("registre des relais : %w", Last());
  }
  WaitForSingleObject(tickets_.get(), 0);
  return static_cast<uint64_t>(before);
}

Expected<RelayRegistry> RelayRegistry::Join(std::string_view lockName) {
  RelayRegistry r;
  r.base_ = std::string(lockName);
  auto registry = OpenOrCreate(ObjectKind::kMutex, r.base_ + "-registry");
  if (!registry) return registry.error();
  r.registry_ = std::move(*registry);
  auto tickets = OpenOrCreate(ObjectKind::kSemaphore, r.base_ + "-tickets");
  if (!tickets) return tickets.error();
  r.tickets_ = std::move(*tickets);

  auto held = Held::Take(r.registry_.get());
  if (!held) return held.error();
  LONG before = 0;
  if (!ReleaseSemaphore(r.tickets_.get(), 1, &before)) {
    return Errorf("registre des relais : %w", Last());
  }
  const uint64_t ticket = static_cast<uint64_t>(before) + 1;
  // The ticket's objects are new, or someone else made them first (set in
  // advance, say): then this relay does not take part.
  auto make = [&](ObjectKind kind, std::string_view what, bool owned,
                  win::UniqueHandle* out) -> Status {
    bool made = false;
    auto h = OpenOrCreate(kind, r.ObjectName(ticket, what), owned, &made);
    if (!h) return h.error();
    if (!made) return Errorf("registre des relais : %s existe deja", r.ObjectName(ticket, what));
    *out = std::move(*h);
    return Ok();
  };
  if (auto st = make(ObjectKind::kMutex, "alive", true, &r.alive_); !st) return st.error();
  if (auto st = make(ObjectKind::kEvent, "superseded", false, &r.superseded_); !st) {
    return st.error();
  }
  if (auto st = make(ObjectKind::kEvent, "settled", false, &r.settled_); !st) return st.error();
  if (auto st = make(ObjectKind::kEvent, "prepared", false, &r.prepared_); !st) {
    return st.error();
  }
  // Made or already there (a second registry in this process): either way
  // it names a relay of this process.
  auto process = OpenOrCreate(ObjectKind::kEvent, r.ProcessName(GetCurrentProcessId()));
  if (!process) return process.error();
  r.process_ = std::move(*process);
  auto relaunched = OpenOrCreate(ObjectKind::kEvent, r.base_ + "-relaunched");
  if (!relaunched) return relaunched.error();
  r.relaunched_ = std::move(*relaunched);
  r.ticket_ = ticket;
  return r;
}

Status RelayRegistry::Settle(bool prepared) {
  auto held = Held::Take(registry_.get());
  if (!held) return held.error();
  if (prepared) {
    for (uint64_t t = 1; t < ticket_; ++t) {
      // Relays that have ended left nothing of their ticket.
      if (auto earlier = OpenExisting(ObjectKind::kEvent, ObjectName(t, "superseded"))) {
        SetEvent(earlier->get());
      }
    }
  }
  if (prepared) SetEvent(prepared_.get());
  SetEvent(settled_.get());
  return Ok();
}

bool RelayRegistry::Superseded() const {
  return superseded_ && WaitForSingleObject(superseded_.get(), 0) == WAIT_OBJECT_0;
}

Expected<bool> RelayRegistry::AnyOtherRunning(
    const std::function<bool(uint64_t ticket)>& counts) const {
  auto highest = Highest();
  if (!highest) return highest.error();
  for (uint64_t t = 1; t <= *highest; ++t) {
    if (t == ticket_) continue;
    auto alive = OpenExisting(ObjectKind::kMutex, ObjectName(t, "alive"));
    if (alive && StillRunning(alive->get()) && counts(t)) return true;
  }
  return false;
}

bool RelayRegistry::OthersRunning() const {
  auto held = Held::Take(registry_.get());
  if (!held) return false;
  auto any = AnyOtherRunning([](uint64_t) { return true; });
  return any && *any;
}

void RelayRegistry::TellRelaunched() {
  if (relaunched_) SetEvent(relaunched_.get());
}

bool RelayRegistry::Relaunched() const {
  return relaunched_ && WaitForSingleObject(relaunched_.get(), 0) == WAIT_OBJECT_0;
}

bool RelayRegistry::ClaimRelaunch() {
  auto held = Held::Take(registry_.get());
  if (!held) return false;
  if (Relaunched()) return false;
  auto isSet = [&](uint64_t t, std::string_view what) {
    auto ev = OpenExisting(ObjectKind::kEvent, ObjectName(t, what));
    return ev && WaitForSingleObject(ev->get(), 0) == WAIT_OBJECT_0;
  };
  // One still waiting or preparing, or one whose update is prepared, may
  // install; a superseded one will not.
  auto mayInstall = AnyOtherRunning([&](uint64_t t) {
    return !isSet(t, "superseded") && (!isSet(t, "settled") || isSet(t, "prepared"));
  });
  if (!mayInstall || *mayInstall) return false;
  TellRelaunched();
  return true;
}

bool RelayRegistry::IsRelayProcess(uint32_t pid) const {
  return joined() && OpenExisting(ObjectKind::kEvent, ProcessName(pid)).has_value();
}

Expected<bool> RelayRegistry::AwaitLater(Duration wait, const std::function<void()>& onWait) {
  const ULONGLONG deadline =
      GetTickCount64() + static_cast<ULONGLONG>(std::max<int64_t>(wait.ns / kMillisecond, 0));
  bool told = false;
  uint64_t seen = ticket_;  // later relays up to this one have settled or ended
  for (;;) {
    uint64_t highest = 0;
    {
      auto held = Held::Take(registry_.get());
      if (!held) return held.error();
      auto h = Highest();
      if (!h) return h.error();
      highest = *h;
    }
    if (seen >= highest) return true;
    for (uint64_t t = seen + 1; t <= highest; ++t) {
      auto alive = OpenExisting(ObjectKind::kMutex, ObjectName(t, "alive"));
      auto settled = OpenExisting(ObjectKind::kEvent, ObjectName(t, "settled"));
      if (!alive || !settled) continue;  // that relay has ended
      if (WaitForSingleObject(settled->get(), 0) == WAIT_OBJECT_0) continue;
      if (!told) onWait();
      told = true;
      ULONGLONG now = GetTickCount64();
      DWORD left = now >= deadline
                       ? 0
                       : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, INFINITE - 1));
      HANDLE both[2] = {settled->get(), alive->get()};
      DWORD r = WaitForMultipleObjects(2, both, FALSE, left);
      if (r == WAIT_OBJECT_0 + 1 || r == WAIT_ABANDONED_0 + 1) ReleaseMutex(alive->get());
      if (r == WAIT_TIMEOUT) return false;
      if (r == WAIT_FAILED) return Errorf("registre des relais : %w", Last());
    }
    // Each later relay is waited for once; those that started meanwhile
    // are looked at in the next round.
    seen = highest;
  }
}

}  // namespace qu::sys
