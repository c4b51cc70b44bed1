// Whole updates through the fake file system, cut by a power loss after
// every change in turn: whatever the volume keeps of a cut (testing::FakeFs'
// power log: names and attributes in the order made, up to at least the
// last write-through rename; file bytes only once flushed, zeros beyond),
// the installation is the complete old tree or the complete new one, byte
// for byte, once the next relay has started; before that, only a cut
// between the swap's two renames may leave the target missing, with the
// complete old tree at TARGET.old.
//
// QUARNEL_UPDATER_TEST_NO_FLUSH=1 runs the updates without their flushes,
// to show what the flushes hold up: the first test then fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/extract.h"
#include "archive/extract_rules.h"
#include "archive/reclaim.h"
#include "archive/testing/zip_writer.h"
#include "archive/zip_reader.h"
#include "base/relay_settings.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/syserror.h"
#include "proc_windows/disentangle_self.h"
#include "swap/swap.h"
#include "testing/fake_fs.h"
#include "testing/ticking_clock.h"

namespace qu {
namespace {

using testing::FakeFs;

const std::string kTarget = "C:\\inst\\App";
const std::string kOld = kTarget + ".old";
const std::string kFresh = "C:\\inst\\.quarnel-nouveau-4242";
const std::string kRelay = "quarnel_updater.exe";
const std::string kParked = "C:\\inst\\quarnel_updater-77.stale";
const std::string kDir = "<dir>";

// A tree as relative path -> content (kDir for a directory).
using Tree = std::map<std::string, std::string>;

Tree Snapshot(FakeFs& disk, const std::string& root) {
  Tree t;
  for (const std::string& p : disk.Tree(root)) {
    t[p.substr(root.size() + 1)] = disk.Content(p).value_or(kDir);
  }
  return t;
}

Tree OldFiles(bool withRelay) {
  Tree t = {{"bin", kDir},
            {"bin\\app.exe", "old application " + std::string(300, 'o')},
            {"data", kDir},
            {"data\\settings.ini", "[old]\nsetting=1\n"},
            {"version.txt", "1.0"}};
  if (withRelay) t[kRelay] = "old relay";
  return t;
}

Tree NewFiles() {
  return {{"bin", kDir},
          {"bin\\app.exe", "new application " + std::string(5000, 'n')},
          {"bin\\lib.dll", std::string(70000, 'L')},
          {"data", kDir},
          {"data\\settings.ini", "[new]\nsetting=2\n"},
          {"empty", kDir},
          {kRelay, "new relay"},
          {"version.txt", "2.0"}};
}

std::string NewArchive() {
  std::vector<ziptest::FileSpec> files;
  for (const auto& [path, content] : NewFiles()) {
    std::string name = path;
    for (char& c : name) c = c == '\\' ? '/' : c;
    files.push_back(content == kDir ? ziptest::Dir(name + "/") : ziptest::File(name, content, 8));
  }
  return ziptest::Build(files);
}

using testing::TickingClock;

struct Scenario {
  const char* name;
  bool relayInside = false;    // the relay runs from the installation
  bool leftoverOld = false;    // TARGET.old of an earlier run
  bool leftoverFresh = false;  // a marked fresh directory of a killed run
  bool failPlace = false;      // the fresh tree cannot be moved into place
  bool failBack = false;       // nor the old tree moved back
};

void Install(FakeFs& disk, const Scenario& sc) {
  disk.AddDir("C:\\inst");
  for (const auto& [path, content] : OldFiles(sc.relayInside)) {
    if (content == kDir) {
      disk.AddDir(kTarget + "\\" + path);
    } else {
      disk.AddFile(kTarget + "\\" + path, content);
    }
  }
  if (sc.leftoverOld) {
    disk.AddFile(kOld + "\\version.txt", "0.9");
    disk.AddFile(kOld + "\\bin\\app.exe", "older application");
  }
  if (sc.leftoverFresh) {
    disk.AddFile("C:\\inst\\.quarnel-nouveau-99\\bin\\app.exe", "half written");
    disk.AddFile("C:\\inst\\.quarnel-nouveau-99.alive");
  }
}

// What the relay's run does on the disk, in its order.
void RunUpdate(FakeFs& disk, const Scenario& sc, size_t flushers) {
  RecordingLog log;
  TickingClock clock;
  if (sc.failPlace) disk.Fail(FakeFs::Op::kRename, kFresh, sys::code::kAccessDenied);
  if (sc.failBack) disk.Fail(FakeFs::Op::kRename, kOld, sys::code::kAccessDenied);

  reclaimLeftovers(freshPrefix(kTarget), log, disk);
  auto fresh = createFreshDir(
      freshPrefix(kTarget), [] { return Expected<uint32_t>(4242u); }, disk);
  ASSERT_TRUE(fresh) << fresh.error().message();
  auto alive = markAlive(*fresh, disk);
  ASSERT_TRUE(alive) << alive.error().message();
  const std::string zip = NewArchive();
  zip::MemorySource source(zip.data(), zip.size());
  Status ex = fillFresh(source, *fresh, INT64_MAX, 2, disk, nullptr, flushers);
  ASSERT_TRUE(ex) << ex.error().message();

  std::optional<DisentangledExe> parked;
  if (sc.relayInside) {
    disentangleSelf(kTarget, log, disk, kTarget + "\\" + kRelay, 77, &parked);
    ASSERT_TRUE(parked);
  }
  OldTree where = OldTree::kAtTarget;
  Status st = swap(*fresh, kTarget, Duration{0}, log, disk, clock, &where);
  EXPECT_EQ(!st, sc.failPlace);
  if (!st && parked && where != OldTree::kReplaced) {
    undoDisentangle(*parked, where == OldTree::kAtOldPath ? kOld : "", log, disk);
  }
  dropFresh(*fresh, *alive, disk);
}

// What the next relay does before it touches the installation: reclaim the
// fresh directories of ended runs, then the first step of its swap.
void NextStart(FakeFs& disk) {
  RecordingLog log;
  TickingClock clock;
  reclaimLeftovers(freshPrefix(kTarget), log, disk);
  Status st = clearOldPath(kTarget, Duration{0}, log, disk, clock);
  EXPECT_TRUE(st) << st.error().message();
}

// The complete old tree (the relay's own file may be parked beside it,
// intact, as the move aside leaves it), or the complete new tree.
bool Complete(FakeFs& disk, const std::string& root, const Scenario& sc, bool newAllowed) {
  if (!disk.Exists(root)) return false;
  const Tree t = Snapshot(disk, root);
  if (newAllowed && t == NewFiles()) return true;
  if (t == OldFiles(sc.relayInside)) return true;
  return sc.relayInside && t == OldFiles(false) && disk.Content(kParked) == "old relay";
}

std::string Describe(FakeFs& disk) {
  std::string out;
  for (const char* root : {"C:\\inst"}) {
    for (const std::string& p : disk.Tree(root)) {
      auto c = disk.Content(p);
      out += "  " + p;
      if (c) {
        size_t zeros = std::count(c->begin(), c->end(), '\0');
        out += " (" + std::to_string(c->size()) + " bytes" +
               (zeros ? ", " + std::to_string(zeros) + " zero" : "") + ")";
      }
      out += "\n";
    }
  }
  return out;
}

// Every cut of the update, every prefix of its changes that the volume may
// keep: the states that break the rule, described.
std::vector<std::string> Violations(const Scenario& sc, size_t flushers) {
  FakeFs disk;
  Install(disk, sc);
  // A slow device: files wait in the flushes' queue when the extraction
  // ends, so that an extraction that stopped waiting for them is seen.
  disk.SetHook([](FakeFs::Op op, std::string_view, std::string_view) {
    if (op == FakeFs::Op::kFlush) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return std::optional<Error>();
  });
  disk.StartPowerLog();
  RunUpdate(disk, sc, flushers);
  std::vector<std::string> found;
  const size_t n = disk.PowerLogSize();
  // The first rename (the relay's own move aside or the swap's) may be
  // the last change kept: every extracted file is on the disk itself by
  // then, whatever comes after.
  size_t firstRename = n;
  for (size_t i = 0; i < n && firstRename == n; ++i) {
    if (disk.PowerLogBarrier(i + 1) == i + 1) firstRename = i + 1;
  }
  if (flushers > 0 && firstRename < n) {
    std::unique_ptr<FakeFs> atRename = disk.AfterPowerCut(firstRename, firstRename);
    if (Snapshot(*atRename, kFresh) != NewFiles()) {
      found.push_back("cut after the first rename, " + disk.PowerLogEntry(firstRename - 1) +
                      ": the extracted tree is not all on the disk\n" + Describe(*atRename));
    }
  }
  for (size_t cut = 0; cut <= n; ++cut) {
    // Where the target was when the power went.
    const bool missingAtCut = !disk.AfterPowerCut(cut, cut)->Exists(kTarget);
    for (size_t kept = disk.PowerLogBarrier(cut); kept <= cut; ++kept) {
      std::unique_ptr<FakeFs> after = disk.AfterPowerCut(cut, kept);
      std::string problem;
      const bool between = missingAtCut && !after->Exists(kTarget) &&
                           Complete(*after, kOld, sc, /*newAllowed=*/false);
      if (!between && !Complete(*after, kTarget, sc, true)) {
        problem = "after the cut";
      } else {
        NextStart(*after);
        if (!Complete(*after, kTarget, sc, true)) problem = "after the next start";
      }
      if (problem.empty()) continue;
      found.push_back("cut after change " + disk.PowerLogEntry(cut == 0 ? 0 : cut - 1) + ", " +
                      std::to_string(kept) + " of " + std::to_string(cut) + " kept: " + problem +
                      "\n" + Describe(*after));
    }
  }
  return found;
}

// The fake's model itself: bytes only once flushed, zeros of the written
// length otherwise; names in order, the last rename always kept.
TEST(PowerCut, TheFakeKeepsWhatNtfsKeeps) {
  FakeFs disk;
  disk.AddFile("C:\\a.txt", "before");
  disk.StartPowerLog();
  auto write = [&](const std::string& path, bool flush) {
    auto f = disk.CreateExclusive(path, 0644);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("data", 4));
    if (flush) {
      ASSERT_TRUE(f->Flush());
    }
    ASSERT_TRUE(f->Close());
  };
  write("C:\\flushed", true);                          // changes 0 1 2
  write("C:\\unflushed", false);                       // changes 3 4
  ASSERT_TRUE(disk.Rename("C:\\a.txt", "C:\\b.txt"));  // change 5
  ASSERT_TRUE(disk.Mkdir("C:\\d"));                    // change 6
  ASSERT_EQ(disk.PowerLogSize(), 7u);
  EXPECT_EQ(disk.PowerLogBarrier(5), 0u);
  EXPECT_EQ(disk.PowerLogBarrier(7), 6u);

  auto all = disk.AfterPowerCut(7, 7);
  EXPECT_EQ(all->Content("C:\\flushed"), "data");
  EXPECT_EQ(all->Content("C:\\unflushed"), std::string(4, '\0'));
  EXPECT_EQ(all->Content("C:\\b.txt"), "before");
  EXPECT_TRUE(all->Exists("C:\\d"));
  // The rename kept, the mkdir after it lost.
  auto least = disk.AfterPowerCut(7, disk.PowerLogBarrier(7));
  EXPECT_TRUE(least->Exists("C:\\b.txt"));
  EXPECT_FALSE(least->Exists("C:\\d"));
  // Created, length not yet kept: an empty file.
  auto early = disk.AfterPowerCut(4, 4);
  EXPECT_EQ(early->Content("C:\\unflushed"), "");
  EXPECT_EQ(early->Content("C:\\a.txt"), "before");
  // A flush is on disk even when the name's later changes are not.
  EXPECT_EQ(disk.AfterPowerCut(3, 1)->Content("C:\\flushed"), "data");
  // Nothing kept: the volume as the log found it.
  EXPECT_EQ(disk.AfterPowerCut(7, 0)->Tree("C:"), std::vector<std::string>{"C:\\a.txt"});
}

// A flush that leaves the bytes in the device's cache: they are on the disk
// only once a full flush of any file has followed it.
TEST(PowerCut, TheFakeKeepsNoSyncFlushesAfterAFullOne) {
  FakeFs disk;
  disk.AddDir("C:\\d");
  disk.StartPowerLog();
  auto write = [&](const std::string& path, fs::FlushKind kind) {
    auto f = disk.CreateExclusive(path, 0644);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("data", 4));
    ASSERT_TRUE(f->Flush(kind));
    ASSERT_TRUE(f->Close());
  };
  write("C:\\lazy", fs::FlushKind::kNoSync);  // changes 0 1 2
  write("C:\\full", fs::FlushKind::kFull);    // changes 3 4 5
  ASSERT_EQ(disk.PowerLogSize(), 6u);
  EXPECT_EQ(disk.AfterPowerCut(5, 5)->Content("C:\\lazy"), std::string(4, '\0'));
  EXPECT_EQ(disk.AfterPowerCut(6, 6)->Content("C:\\lazy"), "data");
  EXPECT_EQ(disk.AfterPowerCut(6, 6)->Content("C:\\full"), "data");
}

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> all = {
      {.name = "success"},
      {.name = "failed swap, old tree moved back", .failPlace = true},
      {.name = "failed swap, move back refused", .failPlace = true, .failBack = true},
      {.name = "relay inside the installation", .relayInside = true},
      {.name = "relay inside, failed swap", .relayInside = true, .failPlace = true},
      {.name = "leftover old tree", .leftoverOld = true},
      {.name = "reclaimed leftover fresh directory", .leftoverFresh = true},
  };
  return all;
}

TEST(PowerCut, EveryCutLeavesACompleteInstallation) {
  // One flush in flight keeps files queued behind it until the end of the
  // extraction, where the default takes every file of a small tree at once.
  std::vector<size_t> flushers = {1, kDefaultFlushers};
  if (env::Get(relay_settings::kTestNoFlush) == relay_settings::kTestSwitchOn) flushers = {0};
  for (size_t n : flushers) {
    for (const Scenario& sc : Scenarios()) {
      SCOPED_TRACE(sc.name);
      SCOPED_TRACE(n);
      std::vector<std::string> found = Violations(sc, n);
      EXPECT_TRUE(found.empty()) << found.size() << " bad states; the first:\n" << found.front();
    }
  }
}

// The model must see what the flushes prevent: without them, a cut after
// the swap leaves the new tree's files as zeros at the target.
TEST(PowerCut, WithoutFlushesTheNewTreeComesBackAsZeros) {
  std::vector<std::string> found = Violations(Scenarios().front(), 0);
  ASSERT_FALSE(found.empty());
  EXPECT_NE(found.front().find("zero"), std::string::npos) << found.front();
}

}  // namespace
}  // namespace qu
