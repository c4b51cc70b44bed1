#include "relays/coordinator.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "relays/fake_relays.h"
#include "testing/ticking_clock.h"

namespace qu::relays {
namespace {

using testing::TickingClock;

class CoordinatorTest : public ::testing::Test {
 protected:
  std::unique_ptr<Coordinator> Join(int owner) {
    auto c = Coordinator::Join(fakeRelayStore(world, owner), "C:\\App",
                               static_cast<uint32_t>(1000 + owner), clock);
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::move(*c) : nullptr;
  }
  FakeRelayWorld world;
  TickingClock clock;
  RecordingLog log;
  const Duration span{2 * kSecond};
};

TEST_F(CoordinatorTest, TableRoundTripsAndAnythingElseReadsAsEmpty) {
  RelayTable t;
  t.lastTicket = 7;
  t.relaunchMark = 5;
  t.relaunchPid = 42;
  t.changes = 3;
  t.inPlaceTicket = 6;
  t.inPlacePid = 43;
  t.entries[3] = {7, 99, RelayState::kSwapping};
  std::string bytes = encodeTable(t);
  EXPECT_EQ(encodeTable(decodeTable(bytes)), bytes);
  for (std::string bad : {std::string(), bytes.substr(0, bytes.size() - 1), bytes}) {
    if (bad == bytes) bad[20] ^= 1;  // a torn write
    RelayTable read = decodeTable(bad);
    EXPECT_EQ(read.lastTicket, 0u);
    EXPECT_EQ(read.entries[3].state, RelayState::kFree);
  }
  // Whole, but with a ticket above the last one given: not the relays'.
  for (auto forge : std::vector<std::function<void(RelayTable&)>>{
           [](RelayTable& f) { f.inPlaceTicket = uint64_t{1} << 62; },
           [](RelayTable& f) { f.relaunchMark = uint64_t{1} << 62; },
           [](RelayTable& f) {
             f.entries[5] = {8, 1, RelayState::kPrepared};
           }}) {
    RelayTable f = t;
    forge(f);
    EXPECT_EQ(decodeTable(encodeTable(f)).lastTicket, 0u);
  }
}

TEST_F(CoordinatorTest, LaterPreparedRelaySupersedesAndIsWaitedForUntilTheSpanEnds) {
  auto a = Join(0), b = Join(1);
  ASSERT_LT(a->ticket(), b->ticket());
  a->Prepared(true);
  b->Prepared(true);
  Turn t = a->AwaitTurn(span, log);
  EXPECT_EQ(t.kind, Turn::kSuperseded);
  EXPECT_EQ(t.pid, 1001u);
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"un relais plus recent (pid 1001) installe C:\\App, attente"});
}

TEST_F(CoordinatorTest, SupersederThatDiesBeforeItsSwapLeavesTheTurnToTheEarlierRelay) {
  auto a = Join(0);
  auto b = Join(1);
  a->Prepared(true);
  b->Prepared(true);
  EXPECT_EQ(a->TryTurn(false).kind, Step::kWaitSuperseder);
  world.Kill(1);
  b->Forget();
  Step s = a->TryTurn(false);
  EXPECT_EQ(s.kind, Step::kGo);
  // Once in place, with nobody later, it starts the application.
  a->InPlace();
  EXPECT_TRUE(a->MayRelaunch(span, log));
}

TEST_F(CoordinatorTest, EarlierRelayThatSwappedLeavesTheStartToTheLaterOne) {
  auto a = Join(0);
  a->Prepared(true);
  ASSERT_EQ(a->AwaitTurn(span, log).kind, Turn::kSwap);
  // A later relay arrives during the swap, and prepares while the old tree
  // is being removed.
  auto b = Join(1);
  a->InPlace();
  b->Prepared(true);
  EXPECT_FALSE(a->MayRelaunch(span, log));
  EXPECT_EQ(log.lines.back(),
            "pas de relance : un relais plus recent (pid 1001) met a jour C:\\App");
  // The later relay waits for the earlier one to end, then looks at the
  // installation's programs again before its swap.
  EXPECT_EQ(b->TryTurn(false).kind, Step::kWaitHolder);
  a.reset();
  Step s = b->TryTurn(false);
  EXPECT_EQ(s.kind, Step::kGo);
  EXPECT_TRUE(s.lookAgain);
  // Should its swap fail, the later relay starts the earlier one's update,
  // and only once.
  EXPECT_TRUE(b->StartLeftToLater());
  EXPECT_TRUE(b->ClaimRelaunchAfterFailure(log));
  EXPECT_FALSE(b->StartLeftToLater());
}

TEST_F(CoordinatorTest, HolderIsNamedRelayOrOtherProgram) {
  auto a = Join(0);
  a->Prepared(true);
  ASSERT_EQ(a->AwaitTurn(span, log).kind, Turn::kSwap);
  auto b = Join(1);
  b->Prepared(false);
  auto c = Join(2);  // nothing later than it
  c->Prepared(true);
  // c is later than a, whose swap is under way: c waits for a by pid.
  Turn t = c->AwaitTurn(span, log);
  EXPECT_EQ(t.kind, Turn::kRelayHolds);
  EXPECT_EQ(t.pid, 1000u);
  EXPECT_EQ(log.lines.back(), "un autre relais (pid 1000) met a jour C:\\App, attente");

  world.lockHeldByOther = true;
  log.lines.clear();
  t = c->AwaitTurn(span, log);
  EXPECT_EQ(t.kind, Turn::kOtherHolds);
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"verrou de C:\\App tenu par un autre programme, attente"});
}

TEST_F(CoordinatorTest, StaleTableOfDeadRunsNeverBlocks) {
  // What a power cut leaves: entries of relays that no longer run, one in
  // the middle of its swap, and a start of the application by one of them.
  world.table.lastTicket = 16;
  world.table.relaunchMark = 16;
  world.table.relaunchPid = 7;
  world.table.inPlaceTicket = 15;
  for (int i = 0; i < kSlots; ++i) {
    world.table.entries[i] = {static_cast<uint64_t>(i + 1), 7,
                              i == 0 ? RelayState::kSwapping : RelayState::kPrepared};
  }
  auto a = Join(0);
  EXPECT_GT(a->ticket(), 16u);
  // The relay that ended in the middle of its swap is repaired at the end of
  // a run that did not swap.
  EXPECT_TRUE(a->ClaimRepair());
  a->Prepared(false);
  EXPECT_TRUE(a->ClaimRelaunchAfterFailure(log)) << "a start before this relay began counts not";
  // Nor does its own start stop a relay started after it.
  auto b = Join(1);
  b->Prepared(true);
  EXPECT_EQ(b->AwaitTurn(span, log).kind, Turn::kSwap);
  b->InPlace();
  EXPECT_TRUE(b->MayRelaunch(span, log));
}

// The table written over while relays run (by another program, or read as
// torn): a relay started afterwards still orders after those running, and
// its prepared update supersedes theirs.
TEST_F(CoordinatorTest, ATableLostWhileRelaysRunKeepsTheOrderOfStarts) {
  auto a = Join(0);
  a->Prepared(true);
  world.table = RelayTable{};
  auto b = Join(1);
  EXPECT_LT(a->ticket(), b->ticket());
  b->Prepared(true);
  EXPECT_EQ(a->AwaitTurn(span, log).kind, Turn::kSuperseded);
  auto c = Join(2);
  EXPECT_LT(b->ticket(), c->ticket());
}

TEST_F(CoordinatorTest, OfRelaysFailingTogetherOneStartsTheApplication) {
  auto a = Join(0), b = Join(1);
  a->Prepared(false);
  EXPECT_FALSE(a->ClaimRelaunchAfterFailure(log)) << "b may still install";
  EXPECT_EQ(log.lines.back(), "pas de relance : un autre relais (pid 1001) met a jour C:\\App");
  b->Prepared(false);
  EXPECT_TRUE(b->ClaimRelaunchAfterFailure(log));
  EXPECT_FALSE(a->ClaimRelaunchAfterFailure(log));
  EXPECT_EQ(log.lines.back(), "pas de relance : un autre relais (pid 1001) met a jour C:\\App");
}

TEST_F(CoordinatorTest, IsRelayKnowsRunningRelaysOnly) {
  auto a = Join(0), b = Join(1);
  EXPECT_TRUE(a->IsRelay(1001));
  EXPECT_FALSE(a->IsRelay(4242));
  b.reset();
  EXPECT_FALSE(a->IsRelay(1001));
}

// What the run writes its relays' lines by: whether others ran when a relay
// registered (told while none can register), and whether any ran beside it
// at some point, also one that registered after it and has already left.
TEST_F(CoordinatorTest, KnowsWhetherItRanBesideOthers) {
  std::vector<bool> told;
  auto joinTelling = [&](int owner) {
    const int before = world.updates;
    auto c = Coordinator::Join(fakeRelayStore(world, owner), "C:\\App",
                               static_cast<uint32_t>(1000 + owner), clock, {}, [&](bool others) {
                                 told.push_back(others);
                                 // Told inside the change that registers it.
                                 EXPECT_EQ(world.updates, before);
                               });
    EXPECT_EQ(world.updates, before + 1);
    EXPECT_TRUE(c);
    return std::move(*c);
  };
  auto a = joinTelling(0);
  EXPECT_FALSE(a->Shared());
  auto b = joinTelling(1);
  EXPECT_EQ(told, (std::vector<bool>{false, true}));
  EXPECT_TRUE(b->Shared());
  b.reset();
  EXPECT_TRUE(a->Shared()) << "b registered after it";
  // Alone again afterwards: a later relay that finds none.
  a.reset();
  auto c = joinTelling(2);
  EXPECT_EQ(told.back(), false);
  EXPECT_FALSE(c->Shared());
}

// A later relay died in its renames: what it left at the target and at
// TARGET.old says whether its update stands in place (the earlier relay then
// stands aside) or not (the earlier one takes over).
TEST_F(CoordinatorTest, RelayThatDiedInItsRenamesIsJudgedByWhatItLeft) {
  struct {
    const char* name;
    Trees left;
    Step::Kind turn;
  } cases[] = {
      {"after its second rename", {true, true}, Step::kStop},
      {"between its renames", {false, true}, Step::kGo},
      {"before its first rename", {true, false}, Step::kGo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRelayWorld w;
    int looks = 0;
    LookAtTrees look = [&] {
      ++looks;
      return c.left;
    };
    auto older = Coordinator::Join(fakeRelayStore(w, 0), "C:\\App", 1000, clock, look);
    auto newer = Coordinator::Join(fakeRelayStore(w, 1), "C:\\App", 1001, clock, look);
    ASSERT_TRUE(older && newer);
    (*older)->Prepared(true);
    (*newer)->Prepared(true);
    ASSERT_EQ((*newer)->TryTurn(false).kind, Step::kGo);
    (*newer)->Renaming();
    EXPECT_EQ((*older)->TryTurn(false).kind, Step::kWaitSuperseder);
    w.Kill(1);
    (*newer)->Forget();
    Step s = (*older)->TryTurn(false);
    EXPECT_EQ(s.kind, c.turn);
    if (s.kind == Step::kStop) {
      EXPECT_EQ(s.pid, 1001u);
    }
    // Looked at once only: the repair that follows changes what stands there.
    (void)(*older)->TryTurn(false);
    EXPECT_EQ(looks, 1);
    // Standing aside, the older relay still removes what is left.
    if (s.kind == Step::kStop) {
      (*older)->Withdraw();
      EXPECT_TRUE((*older)->ClaimRepair());
    }
  }
}

TEST_F(CoordinatorTest, AFullTableIsAnError) {
  std::vector<std::unique_ptr<Coordinator>> all;
  for (int i = 0; i < kSlots; ++i) all.push_back(Join(i));
  auto extra = Coordinator::Join(fakeRelayStore(world, kSlots), "C:\\App", 1, clock);
  ASSERT_FALSE(extra);
  EXPECT_NE(extra.error().message().find("emplacements"), std::string::npos);
}

}  // namespace
}  // namespace qu::relays
