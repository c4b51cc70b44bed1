// The relays' file under Windows' own locks: two opens of it are two
// relays (locks belong to the open that took them), a slot is alive while
// its open holds it and free once that open is closed, and the table's lock
// held elsewhere shows as busy.
#include "relays/relay_file.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "testing/temp_dir.h"

namespace qu::relays {
namespace {

TEST(RelayFile, LocksAreTheLivenessOfEachOpen) {
  testing::TempDir dir;
  const std::string path = relaysFilePath(dir.Sub("App"), fs::System());
  EXPECT_EQ(path, dir.Sub("App.quarnel-relais"));
  auto a = openRelayFile(path);
  auto b = openRelayFile(path);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE((*a)->Occupy(3));
  EXPECT_FALSE((*b)->Occupy(3));
  EXPECT_TRUE((*b)->Alive(3));
  EXPECT_FALSE((*a)->Alive(4));
  // Written through one open, read through the other.
  ASSERT_TRUE((*a)->Update([](RelayTable& t) {
    t.lastTicket = 41;
    return true;
  }));
  uint64_t seen = 0;
  ASSERT_TRUE((*b)->Update([&](RelayTable& t) {
    seen = t.lastTicket;
    return false;
  }));
  EXPECT_EQ(seen, 41u);
  // The holder's open closed (as when its process ends): the slot is free.
  a->reset();
  EXPECT_FALSE((*b)->Alive(3));
  EXPECT_TRUE((*b)->Occupy(3));
}

TEST(RelayFile, TableBusyWhileAnotherOpenHasIt) {
  testing::TempDir dir;
  const std::string path = dir.Sub("App.quarnel-relais");
  auto a = openRelayFile(path);
  auto b = openRelayFile(path);
  ASSERT_TRUE(a && b);
  Status inner = Ok();
  ASSERT_TRUE((*a)->Update([&](RelayTable&) {
    inner = (*b)->Update([](RelayTable&) { return false; });
    return false;
  }));
  ASSERT_FALSE(inner);
  EXPECT_TRUE(inner.error().Is(errStoreBusy()));
}

TEST(RelayFile, ADirectoryAtItsNameIsRefused) {
  testing::TempDir dir;
  const std::string path = dir.Sub("App.quarnel-relais");
  ASSERT_TRUE(fs::System().Mkdir(path));
  EXPECT_FALSE(openRelayFile(path));
}

}  // namespace
}  // namespace qu::relays
