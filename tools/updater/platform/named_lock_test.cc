// The named lock between two holders (threads stand for relays: the lock
// belongs to the thread that took it) and the names paths give.
#include "platform/named_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/win32.h"
#include "testing/temp_dir.h"
#include "testing/windows_only.h"

namespace qu::sys {
namespace {

TEST(NamedLock, NameFoldsLetterCaseAndFitsAnyPath) {
  std::string a = LockNameForPath("C:\\Apps\\Prog");
  EXPECT_TRUE(a.starts_with("Global\\quarnel_updater-")) << a;
  EXPECT_EQ(a.find('\\', 7), std::string::npos) << a;
  EXPECT_EQ(LockNameForPath("c:\\apps\\PROG"), a);
  EXPECT_EQ(LockNameForPath("C:\\Apps\\Éte"), LockNameForPath("C:\\APPS\\éTE"));
  EXPECT_NE(LockNameForPath("C:\\Apps\\Prog2"), a);
  EXPECT_NE(LockNameForPath("C:\\Apps\\Pro"), a);
  std::string deep = "\\\\?\\C:";
  for (int i = 0; i < 3000; ++i) deep += "\\d";
  EXPECT_LE(LockNameForPath(deep).size(), a.size() + 1);
}

// Every spelling of one installation gives one name, with the installation
// in place and while another relay's swap has it moved aside to ".old" (the
// directory that holds it stays); other installations beside it do not.
TEST(NamedLock, EverySpellingOfAnInstallationMeetsPresentOrAbsent) {
  testing::TempDir dir;
  const std::string parent = dir.Sub("Application Files");
  const std::string target = parent + "\\My Prog Files";
  testing::MakeDirs(target);
  auto name = [](const std::string& t) { return LockNameForInstallation(t, fs::System()); };
  const std::string expected = name(target);

  auto swapped = [](std::string s, char from, char to) {
    std::replace(s.begin(), s.end(), from, to);
    return s;
  };
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string parentAlias = testing::ShortPath(parent);
  const std::string otherVolume = testing::OtherVolumeSpelling(parent);
  struct Spelling {
    std::string text;
    bool alsoAbsent;  // the spelling still names the place once the directory is gone
  };
  std::vector<Spelling> spellings = {
      {target, true},
      {lower(target), true},
      {swapped(target, '\\', '/'), true},
      {target + "\\", true},
      {parent + "\\x\\..\\.\\My Prog Files", true},
      {parent + "\\MY PROG FILES", true},
      // The installation's own 8.3 alias exists only while it is there.
      {testing::ShortPath(target), false},
  };
  if (!parentAlias.empty()) spellings.push_back({parentAlias + "\\My Prog Files", true});
  if (!otherVolume.empty()) spellings.push_back({otherVolume + "\\my prog files", true});

  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "installation present" : "installation moved aside");
    if (!present) {
      ASSERT_TRUE(MoveFileW(win::Wide(target).c_str(), win::Wide(target + ".old").c_str()));
    }
    for (const Spelling& s : spellings) {
      if (!present && !s.alsoAbsent) continue;
      EXPECT_EQ(name(s.text), expected) << s.text;
    }
    EXPECT_NE(name(target + "2"), expected);
    EXPECT_NE(name(target + ".old"), expected);
    EXPECT_NE(name(parent), expected);
  }
}

TEST(NamedLock, SecondHolderWaitsForTheFirst) {
  const std::string name =
      LockNameForPath("C:\\named-lock-test\\" + std::to_string(GetCurrentProcessId()));
  auto first = NamedLock::Take(name, Duration{0});
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_TRUE(first->held());

  std::atomic<int> stage{0};
  std::thread other([&] {
    // Busy: a short wait runs out.
    auto busy = NamedLock::Take(name, Duration{50 * kMillisecond});
    EXPECT_TRUE(busy.has_value());
    EXPECT_FALSE(busy->held());
    stage = 1;
    // Taken once the first holder lets go.
    auto later = NamedLock::Take(name, Duration{30 * kSecond});
    ASSERT_TRUE(later.has_value());
    EXPECT_TRUE(later->held());
    stage = 2;
  });
  while (stage.load() < 1) Sleep(5);
  Sleep(100);
  EXPECT_EQ(stage.load(), 1);
  *first = NamedLock();  // released by the thread that took it
  other.join();
  EXPECT_EQ(stage.load(), 2);
}

// A holder that ends without letting go leaves the lock to the next taker.
TEST(NamedLock, HolderThatEndedLeavesItFree) {
  const std::string name =
      LockNameForPath("C:\\named-lock-abandoned\\" + std::to_string(GetCurrentProcessId()));
  std::thread gone([&] {
    auto held = NamedLock::Take(name, Duration{0});
    ASSERT_TRUE(held.has_value());
    ASSERT_TRUE(held->held());
    (void)new NamedLock(std::move(*held));  // never released: the thread ends holding it
  });
  gone.join();
  auto next = NamedLock::Take(name, Duration{5 * kSecond});
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(next->held());
}

}  // namespace
}  // namespace qu::sys
