// Every order of the steps of two and three relays for one installation,
// with and without a kill at any step, over the real protocol and the fake
// store; the rules of relays.h checked at the end of each schedule.  States
// already explored are not explored again, which keeps every order of steps
// while visiting each reachable state once.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "relays/coordinator.h"
#include "relays/fake_relays.h"
#include "testing/ticking_clock.h"

namespace qu::relays {
namespace {

// What a relay has done so far: the steps of a run as the sequence takes
// them (register at the start, tell the preparation's outcome, take its
// turn, look at the programs again, clear what a cut swap left, tell that
// the renames begin, the swap's two renames, tell the update in place,
// start the application), a relaunch claim after a failure, the end (with
// its repair) and the way it ended.
enum Pc : int {
  kRegister,
  kTellPrepared,
  kTurn,
  kLookAgain,
  kClear,
  kTellRenaming,
  kRename1,
  kRename2,
  kTellInPlace,
  kRelaunchAfterSwap,
  kClaimAfterFailure,
  kFinish,
  kEnded,
  kKilled,
};

constexpr int kInitialVersion = 100;

struct Relay {
  int pc = kRegister;
  bool prepares = true;  // its preparation succeeds
  int exitCode = -1;
  Coordinator::Membership m;
  uint64_t ticket = 0;  // kept once it has left
  bool lookAgain = false;
  bool fresh = false;
  bool placed = false;  // its tree was renamed to the target
};

struct World {
  FakeRelayWorld store;
  std::vector<Relay> relays;
  int target = kInitialVersion;  // 0: missing
  int old = 0;                   // TARGET.old, 0: none
  bool appRunning = false;
  int relaunchesSinceRegister = 0;
  int kills = 0;
  bool finishedAfterKill = false;
  std::vector<std::string> violations;
  std::string trace;

  std::string Key() const {
    std::string k = encodeTable(store.table);
    for (const auto& [slot, owner] : store.slotOwner) k += "s" + std::to_string(slot * 10 + owner);
    for (const Relay& r : relays) {
      k += "|" + std::to_string(r.pc) + "," + std::to_string(r.exitCode) + "," +
           std::to_string(r.m.slot) + "," + std::to_string(r.m.ticket) + "," +
           std::to_string(r.m.changesSeen) + "," + std::to_string(r.ticket) +
           (r.lookAgain ? "L" : "") + (r.fresh ? "F" : "") + (r.placed ? "P" : "");
    }
    k += "|" + std::to_string(target) + "," + std::to_string(old) + "," +
         std::to_string(appRunning) + std::to_string(relaunchesSinceRegister) +
         std::to_string(kills) + std::to_string(finishedAfterKill) +
         std::to_string(violations.size());
    return k;
  }
};

int Version(int relay) { return relay + 1; }

class Explorer {
 public:
  explicit Explorer(int maxKills) : maxKills_(maxKills) {}

  void Explore(const World& w) {
    if (!failures_.empty() && failures_.size() >= 5) return;
    if (!seen_.insert(w.Key()).second) return;
    bool anyEnabled = false, anyLeft = false;
    for (size_t i = 0; i < w.relays.size(); ++i) {
      const Relay& r = w.relays[i];
      if (r.pc == kEnded || r.pc == kKilled) continue;
      anyLeft = true;
      World next = w;
      if (Step(next, i, false)) {
        anyEnabled = true;
        Explore(next);
      }
      if (w.kills < maxKills_) {
        World killed = w;
        Kill(killed, i);
        Explore(killed);
      }
    }
    if (!anyLeft) {
      ++endings_;
      Check(w);
      return;
    }
    if (anyEnabled) return;
    // Everyone waits: spans run out, one relay after the other.
    for (size_t i = 0; i < w.relays.size(); ++i) {
      const Relay& r = w.relays[i];
      if (r.pc == kEnded || r.pc == kKilled) continue;
      World next = w;
      if (!Step(next, i, true)) {
        World stuck = w;
        stuck.violations.push_back("relais " + std::to_string(i) + " attend apres son delai");
        Fail(stuck);
        return;
      }
      Explore(next);
    }
  }

  const std::vector<std::string>& failures() const { return failures_; }
  int endings() const { return endings_; }
  size_t states() const { return seen_.size(); }

 private:
  // What a relay sees of the trees, in this world.
  static LookAtTrees Look(World& w) {
    return [&w] { return Trees{w.target != 0, w.old != 0}; };
  }
  std::unique_ptr<Coordinator> Resume(World& w, size_t i) {
    return Coordinator::Resume(fakeRelayStore(w.store, static_cast<int>(i)), "T",
                               static_cast<uint32_t>(1000 + i), clock_, w.relays[i].m, Look(w));
  }
  void Keep(World& w, size_t i, std::unique_ptr<Coordinator>& c) {
    w.relays[i].m = c->membership();
    c->Forget();
  }
  // Runs `step` on relay `i`'s coordinator, resumed for it and kept after.
  template <class F>
  void With(World& w, size_t i, F step) {
    auto c = Resume(w, i);
    step(*c);
    Keep(w, i, c);
  }

  void Kill(World& w, size_t i) {
    Relay& r = w.relays[i];
    w.trace += " kill" + std::to_string(i) + "@" + std::to_string(r.pc);
    r.pc = kKilled;
    w.store.Kill(static_cast<int>(i));
    ++w.kills;
  }

  void Relaunch(World& w) {
    w.appRunning = true;
    ++w.relaunchesSinceRegister;
  }

  // Takes one step of relay `i`; false when it waits.  `timedOut`: its span
  // has run out.
  bool Step(World& w, size_t i, bool timedOut) {
    Relay& r = w.relays[i];
    w.trace += " " + std::to_string(i) + ":" + std::to_string(r.pc) + (timedOut ? "t" : "");
    switch (r.pc) {
      case kRegister: {
        auto c = Coordinator::Join(fakeRelayStore(w.store, static_cast<int>(i)), "T",
                                   static_cast<uint32_t>(1000 + i), clock_, Look(w));
        if (!c) {
          w.violations.push_back("inscription : " + c.error().message());
          r.pc = kEnded;
          return true;
        }
        Keep(w, i, *c);
        r.ticket = r.m.ticket;
        // The application that started this relay exits.
        w.appRunning = false;
        w.relaunchesSinceRegister = 0;
        r.pc = kTellPrepared;
        return true;
      }
      case kTellPrepared: {
        With(w, i, [&](Coordinator& c) { c.Prepared(r.prepares); });
        r.fresh = r.prepares;
        r.pc = r.prepares ? kTurn : kClaimAfterFailure;
        r.exitCode = r.prepares ? -1 : 2;
        return true;
      }
      case kTurn: {
        relays::Step s;
        With(w, i, [&](Coordinator& c) { s = c.TryTurn(timedOut); });
        if (s.kind == relays::Step::kGo) {
          r.lookAgain = s.lookAgain;
          r.pc = s.lookAgain ? kLookAgain : kClear;
          return true;
        }
        if (s.kind == relays::Step::kStop ||
            (timedOut && s.kind == relays::Step::kWaitSuperseder)) {
          r.exitCode = 5;
        } else if (timedOut) {
          r.exitCode = 4;
        } else {
          return false;
        }
        // As AwaitTurn does when it gives up its turn.
        With(w, i, [](Coordinator& c) { c.Withdraw(); });
        r.pc = kFinish;
        return true;
      }
      case kLookAgain:
        if (w.appRunning) {
          r.exitCode = 4;
          r.pc = kFinish;
        } else {
          r.pc = kClear;
        }
        return true;
      case kClear:
        // The swap puts back or removes what a swap cut short left.
        if (w.target == 0 && w.old != 0) w.target = w.old;
        w.old = 0;
        r.pc = kTellRenaming;
        return true;
      case kTellRenaming: {
        With(w, i, [](Coordinator& c) { c.Renaming(); });
        r.pc = kRename1;
        return true;
      }
      case kRename1:
        if (w.appRunning) {
          w.violations.push_back("bascule refusee : l'application relancee tient la cible");
          r.exitCode = 3;
          r.pc = kClaimAfterFailure;
          return true;
        }
        if (w.target == 0) {
          w.violations.push_back("bascule sans installation a la cible");
        }
        w.old = w.target;
        w.target = 0;
        r.pc = kRename2;
        return true;
      case kRename2:
        w.target = Version(static_cast<int>(i));
        r.fresh = false;
        r.placed = true;
        r.pc = kTellInPlace;
        return true;
      case kTellInPlace: {
        With(w, i, [](Coordinator& c) { c.InPlace(); });
        w.old = 0;  // the old tree removed
        r.exitCode = 0;
        r.pc = kRelaunchAfterSwap;
        return true;
      }
      case kRelaunchAfterSwap: {
        relays::Step s;
        With(w, i, [&](Coordinator& c) { s = c.TryRelaunchAfterSwap(timedOut); });
        if (s.kind == relays::Step::kGo) {
          Relaunch(w);
        } else if (s.kind != relays::Step::kStop) {
          return false;
        }
        r.pc = kFinish;
        return true;
      }
      case kClaimAfterFailure: {
        With(w, i, [&](Coordinator& c) {
          uint32_t by = 0;
          if (c.TryClaimRelaunchAfterFailure(&by)) Relaunch(w);
        });
        r.pc = kFinish;
        return true;
      }
      case kFinish: {
        auto c = Resume(w, i);
        if (c->ClaimRepair()) {
          if (w.target == 0 && w.old != 0) w.target = w.old;
          w.old = 0;
        }
        c->Leave();
        r.m = {};
        r.pc = kEnded;
        if (w.kills > 0) w.finishedAfterKill = true;
        return true;
      }
      default:
        return false;
    }
  }

  void Check(World w) {
    // The update of the relay started last that prepared: among those that
    // ran to their end, or one whose tree reached the target before it died
    // (told to the others or not).
    uint64_t bestTicket = 0;
    int best = 0;
    for (size_t i = 0; i < w.relays.size(); ++i) {
      const Relay& r = w.relays[i];
      if ((r.pc == kKilled && !r.placed) || !r.prepares) continue;
      if (r.ticket > bestTicket) {
        bestTicket = r.ticket;
        best = Version(static_cast<int>(i));
      }
    }
    const int expected = best == 0 ? kInitialVersion : best;
    if (w.kills == 0 || w.finishedAfterKill) {
      if (w.target == 0) {
        w.violations.push_back("cible absente une fois tous les relais finis");
      } else if (w.target != expected) {
        w.violations.push_back("version " + std::to_string(w.target) + " en place, attendu " +
                               std::to_string(expected));
      }
    }
    if (w.kills == 0 && w.relaunchesSinceRegister != 1) {
      w.violations.push_back(std::to_string(w.relaunchesSinceRegister) + " relances");
    }
    if (w.relaunchesSinceRegister > 1) w.violations.push_back("plus d'une relance");
    if (!w.violations.empty()) Fail(w);
  }

  void Fail(const World& w) {
    std::string f;
    for (const std::string& v : w.violations) f += v + "; ";
    f += "ordre :" + w.trace;
    failures_.push_back(f);
  }

  int maxKills_;
  testing::TickingClock clock_;
  std::set<std::string> seen_;
  std::vector<std::string> failures_;
  int endings_ = 0;  // distinct states in which every relay has ended
};

struct Case {
  std::vector<bool> prepares;
  int maxKills;
};

class Interleavings : public ::testing::TestWithParam<Case> {};

TEST_P(Interleavings, KeepTheRules) {
  World w;
  for (bool p : GetParam().prepares) {
    Relay r;
    r.prepares = p;
    w.relays.push_back(r);
  }
  Explorer e(GetParam().maxKills);
  e.Explore(w);
  EXPECT_GT(e.endings(), 0);
  std::printf("%d states in which every relay has ended, %zu states in all\n", e.endings(),
              e.states());
  for (const std::string& f : e.failures()) ADD_FAILURE() << f;
}

std::string Name(const ::testing::TestParamInfo<Case>& info) {
  std::string n;
  for (bool p : info.param.prepares) n += p ? "P" : "R";
  return n + (info.param.maxKills ? "_kill" : "");
}

// P: the relay's preparation succeeds; R: it is refused.  Which relay
// registers first is part of every order, so each archive is both the
// newer and the older one.
INSTANTIATE_TEST_SUITE_P(
    Relays, Interleavings,
    ::testing::Values(Case{{true, true}, 0}, Case{{true, false}, 0}, Case{{false, false}, 0},
                      Case{{true, true}, 1}, Case{{true, false}, 1}, Case{{false, false}, 1},
                      Case{{true, true, true}, 0}, Case{{true, true, false}, 0},
                      Case{{true, false, false}, 0}, Case{{false, false, false}, 0},
                      Case{{true, true, true}, 1}, Case{{true, true, false}, 1},
                      Case{{true, false, false}, 1}, Case{{false, false, false}, 1}),
    Name);

}  // namespace
}  // namespace qu::relays
