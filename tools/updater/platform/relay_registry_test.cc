// Relays for one installation in the order of their starts.  Threads stand
// for relays: each relay's "alive" mutex belongs to the thread that joined.
#include "platform/relay_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_objects.h"
#include "platform/win32.h"

namespace qu::sys {
namespace {

std::string UniqueName(const char* what) {
  static std::atomic<int> n{0};
  return std::string("Global\\quarnel_updater-test-") + what + "-" +
         std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n++);
}

// A relay on a thread of its own, told what to do next by the test.
class Relay {
 public:
  explicit Relay(const std::string& name) {
    thread_ = std::thread([this, name] {
      auto r = RelayRegistry::Join(name);
      if (r) registry_.emplace(std::move(*r));
      joined_ = true;
      for (;;) {
        std::function<void(RelayRegistry&)> step;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return next_ || leave_; });
          if (!next_) break;
          step = std::move(*next_);
          next_.reset();
        }
        if (registry_) step(*registry_);
        {
          std::lock_guard lock(mu_);
          done_ = true;
        }
        cv_.notify_all();
      }
      if (abandon_) {
        (void)new RelayRegistry(std::move(*registry_));  // the thread ends owning "alive"
      }
      registry_.reset();
    });
    while (!joined_) Sleep(1);
  }
  ~Relay() { Leave(); }

  bool joined() const { return registry_.has_value() && registry_->joined(); }
  uint64_t ticket() const { return registry_ ? registry_->ticket() : 0; }
  bool superseded() const { return registry_ && registry_->Superseded(); }

  // Runs `step` on the relay's thread and waits for it.
  void Do(std::function<void(RelayRegistry&)> step) {
    std::unique_lock lock(mu_);
    done_ = false;
    next_ = std::move(step);
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_; });
  }
  void Settle(bool prepared) {
    Do([prepared](RelayRegistry& r) { EXPECT_TRUE(r.Settle(prepared).has_value()); });
  }
  // Ends the relay: its thread leaves the registry, or ends without a word.
  void Leave(bool abandon = false) {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      leave_ = true;
      abandon_ = abandon;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::optional<RelayRegistry> registry_;
  std::atomic<bool> joined_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::function<void(RelayRegistry&)>> next_;
  bool done_ = false, leave_ = false, abandon_ = false;
  std::thread thread_;
};

// Who is superseded after the relays settle in a given order: only a later
// relay whose preparation succeeded supersedes, and it supersedes every
// earlier one whatever the order of settling.
TEST(RelayRegistry, OnlyALaterPreparedRelaySupersedes) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, bool>> settle;  // (relay, prepared) in order
    std::vector<bool> superseded;
  } cases[] = {
      {"newer prepared", {{0, true}, {1, true}}, {true, false}},
      {"newer prepared first", {{1, true}, {0, true}}, {true, false}},
      {"newer refused", {{0, true}, {1, false}}, {false, false}},
      {"older refused", {{0, false}, {1, true}}, {true, false}},
      {"three, the last refused", {{2, false}, {1, true}, {0, true}}, {true, false, false}},
      {"three, the last prepared", {{2, true}, {0, true}, {1, true}}, {true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = UniqueName("supersede");
    std::vector<std::unique_ptr<Relay>> relays;
    for (size_t i = 0; i < c.superseded.size(); ++i) {
      relays.push_back(std::make_unique<Relay>(name));
      ASSERT_TRUE(relays.back()->joined());
      EXPECT_EQ(relays.back()->ticket(), i + 1);
    }
    for (auto [i, prepared] : c.settle) relays[i]->Settle(prepared);
    for (size_t i = 0; i < relays.size(); ++i) EXPECT_EQ(relays[i]->superseded(), c.superseded[i]);
  }
}

// Before its swap a relay waits for the later ones still preparing: until
// they settle or end, within its span; a relay alone does not wait.
TEST(RelayRegistry, AwaitsLaterRelaysStillPreparing) {
  const std::string name = UniqueName("await");
  Relay older(name);
  int told = 0;
  auto await = [&](Duration wait) {
    std::optional<bool> out;
    older.Do([&](RelayRegistry& r) {
      auto got = r.AwaitLater(wait, [&] { ++told; });
      ASSERT_TRUE(got.has_value()) << got.error().message();
      out = *got;
    });
    return out;
  };
  EXPECT_EQ(await(Duration{0}), true);
  EXPECT_EQ(told, 0);

  for (const char* how : {"leaves", "ends without a word", "settles"}) {
    SCOPED_TRACE(how);
    told = 0;
    Relay newer(name);
    EXPECT_EQ(await(Duration{100 * kMillisecond}), false);  // still preparing: the span runs out
    EXPECT_EQ(told, 1);
    std::thread later([&] {
      Sleep(200);
      if (std::string(how) == "settles") {
        newer.Settle(true);
      } else {
        newer.Leave(std::string(how) != "leaves");
      }
    });
    EXPECT_EQ(await(Duration{30 * kSecond}), true);
    later.join();
    EXPECT_EQ(told, 2);
    EXPECT_EQ(older.superseded(), std::string(how) == "settles");
  }
}

TEST(RelayRegistry, KnowsWhetherAnotherRelayRuns) {
  const std::string name = UniqueName("others");
  Relay one(name);
  auto others = [&] {
    bool out = true;
    one.Do([&](RelayRegistry& r) { out = r.OthersRunning(); });
    return out;
  };
  EXPECT_FALSE(others());
  {
    Relay two(name);
    EXPECT_TRUE(others());
    two.Leave(/*abandon=*/true);
    EXPECT_FALSE(others());
  }
  Relay three(name);
  EXPECT_TRUE(others());
}

// A joined relay marks its process id for the installation while it is
// joined; other ids are not relays, and the mark goes with the relay.
TEST(RelayRegistry, KnowsTheRelaysProcesses) {
  const std::string name = UniqueName("pid");
  const uint32_t self = GetCurrentProcessId();
  {
    auto r = RelayRegistry::Join(name);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(r->IsRelayProcess(self));
    EXPECT_FALSE(r->IsRelayProcess(self + 4));
    EXPECT_FALSE(r->IsRelayProcess(0));
    RelayRegistry moved = std::move(*r);
    EXPECT_TRUE(moved.IsRelayProcess(self));
    EXPECT_FALSE(r->IsRelayProcess(self));  // no longer joined
  }
  // Left: nothing of this process remains under the installation's name,
  // as a relay in another process would find.
  EXPECT_FALSE(OpenExisting(ObjectKind::kEvent, name + "-pid-" + std::to_string(self)).has_value());
  EXPECT_FALSE(RelayRegistry().IsRelayProcess(self));
}

// The relay that started the application tells every relay that ran beside
// it, even once it has left; relays of a later group start unmarked.
TEST(RelayRegistry, ARelaunchIsKnownToTheRelaysBesideIt) {
  const std::string name = UniqueName("relaunched");
  {
    auto a = RelayRegistry::Join(name);
    auto b = RelayRegistry::Join(name);
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_FALSE(b->Relaunched());
    a->TellRelaunched();
    { RelayRegistry gone = std::move(*a); }
    EXPECT_TRUE(b->Relaunched());
  }
  auto later = RelayRegistry::Join(name);
  ASSERT_TRUE(later.has_value());
  EXPECT_FALSE(later->Relaunched());
}

// After a failure one relay of those running together starts the
// application: not while another has prepared an update it may install,
// and, of relays failing together, the first to ask.
TEST(RelayRegistry, OneClaimsTheRelaunchAfterAFailure) {
  const std::string name = UniqueName("claim");
  auto claim = [](Relay& r) {
    bool got = false;
    r.Do([&](RelayRegistry& reg) { got = reg.ClaimRelaunch(); });
    return got;
  };
  Relay sound(name);
  Relay refused(name);
  Relay alsoRefused(name);
  refused.Settle(false);
  EXPECT_FALSE(claim(refused));  // the others may still install
  sound.Settle(true);            // supersedes nobody later; it may still install
  alsoRefused.Settle(false);
  EXPECT_FALSE(claim(refused));  // the sound one may install and start it
  sound.Leave();                 // it ended without starting it (its swap failed, say)
  EXPECT_TRUE(claim(refused));
  EXPECT_FALSE(claim(alsoRefused));  // already claimed
}

// A ticket's objects made in advance by someone else (a superseded event
// set before the relay came) keep the relay out of the registry instead of
// steering it.
TEST(RelayRegistry, ObjectsMadeInAdvanceKeepTheRelayOut) {
  const std::string name = UniqueName("squat");
  Relay first(name);  // keeps the count of tickets
  ASSERT_EQ(first.ticket(), 1u);
  auto squat = OpenOrCreate(ObjectKind::kEvent, name + "-2-superseded");
  ASSERT_TRUE(squat.has_value());
  SetEvent(squat->get());
  auto r = RelayRegistry::Join(name);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("existe deja"), std::string::npos) << r.error().message();
  // The next ticket is free again.
  auto next = RelayRegistry::Join(name);
  ASSERT_TRUE(next.has_value()) << next.error().message();
  EXPECT_EQ(next->ticket(), 3u);
  EXPECT_FALSE(next->Superseded());
}

}  // namespace
}  // namespace qu::sys
