// The C interface: records refused before anything starts, the library's
// own checks reached through it, the message buffer's limits, and the
// outcome record.
#include "launch/c_interface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "launch/journal_tail.h"
#include "platform/win32.h"

namespace qu::launch {
namespace {

constexpr wchar_t kDigest[] = L"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

qu_relay_launch ValidRecord() {
  qu_relay_launch l{};
  l.size = sizeof l;
  l.relay = L"C:\\Tools\\quarnel_updater.exe";
  l.archive = L"C:\\Temp\\app-2.zip";
  l.sha256 = kDigest;
  l.installation = L"C:\\App";
  l.wait_seconds = -1;
  return l;
}

TEST(CInterface, RefusesBrokenRecordsNamingWhatIsWrong) {
  struct Case {
    const char* name;
    void (*spoil)(qu_relay_launch&);
    const char* message;
  };
  const Case cases[] = {
      {"size 0", [](qu_relay_launch& l) { l.size = 0; },
       "qu_relay_launch.size vaut 0, moins que les 72 octets de sa premiere version"},
      {"size one short", [](qu_relay_launch& l) { l.size = kFirstRelayLaunchSize - 1; },
       "qu_relay_launch.size vaut 71, moins que les 72 octets de sa premiere version"},
      {"relay", [](qu_relay_launch& l) { l.relay = nullptr; }, "relay est un pointeur nul"},
      {"archive", [](qu_relay_launch& l) { l.archive = nullptr; }, "archive est un pointeur nul"},
      {"sha256", [](qu_relay_launch& l) { l.sha256 = nullptr; }, "sha256 est un pointeur nul"},
      {"installation", [](qu_relay_launch& l) { l.installation = nullptr; },
       "installation est un pointeur nul"},
      // The library's own checks, through the layer.
      {"relative relay", [](qu_relay_launch& l) { l.relay = L"quarnel_updater.exe"; },
       "relay doit etre un chemin absolu"},
      {"short digest", [](qu_relay_launch& l) { l.sha256 = L"abc"; },
       "sha256 : --sha256 doit faire 64 caracteres hexadecimaux"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qu_relay_launch l = ValidRecord();
    c.spoil(l);
    uint32_t pid = 1234;
    char message[256];
    std::memset(message, 'x', sizeof message);
    EXPECT_EQ(qu_start_relay(&l, &pid, message, sizeof message), QU_INVALID);
    EXPECT_STREQ(message, c.message);
    EXPECT_EQ(pid, 0u);
  }

  char message[64];
  EXPECT_EQ(qu_start_relay(nullptr, nullptr, message, sizeof message), QU_INVALID);
  EXPECT_STREQ(message, "qu_relay_launch est un pointeur nul");
  // No buffer at all is allowed.
  EXPECT_EQ(qu_start_relay(nullptr, nullptr, nullptr, 100), QU_INVALID);
  EXPECT_EQ(qu_start_relay(nullptr, nullptr, message, 0), QU_INVALID);
}

TEST(CInterface, RecordBecomesRelayLaunch) {
  qu_relay_launch l = ValidRecord();
  l.sha256 = L"ABCDEF\u00e9";  // not a digest: taken as text all the same, checked later
  Expected<quarnel_updater::RelayLaunch> r = relayLaunchFromC(&l);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->relay.native(), L"C:\\Tools\\quarnel_updater.exe");
  EXPECT_EQ(r->installation.native(), L"C:\\App");
  EXPECT_EQ(r->sha256, "ABCDEF\xc3\xa9");
  EXPECT_TRUE(r->relaunch.empty());
  EXPECT_TRUE(r->journal.empty());
  EXPECT_FALSE(r->elevate);
  EXPECT_FALSE(r->wait.has_value());

  l.relaunch = L"C:\\App\\app.exe";
  l.journal = L"";
  l.elevate = 2;
  for (int64_t seconds : {int64_t{0}, int64_t{86400}}) {
    l.wait_seconds = seconds;
    r = relayLaunchFromC(&l);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->relaunch.native(), L"C:\\App\\app.exe");
    EXPECT_TRUE(r->journal.empty());
    EXPECT_TRUE(r->elevate);
    ASSERT_TRUE(r->wait.has_value());
    EXPECT_EQ(r->wait->count(), seconds);
  }

  // The signature is read only when the caller's size covers it: a record
  // of the first version leaves whatever follows it unread.
  l.signature = L"D:\\sigs\\app.sig";
  r = relayLaunchFromC(&l);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->signature.native(), L"D:\\sigs\\app.sig");
  l.size = kFirstRelayLaunchSize;
  r = relayLaunchFromC(&l);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->signature.empty());
  l.size = sizeof l;
  l.signature = nullptr;
  r = relayLaunchFromC(&l);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->signature.empty());

  // A caller built against a later header, whose record has more fields.
  struct Later {
    qu_relay_launch first;
    int64_t appended[4];
  } later{};
  later.first = ValidRecord();
  later.first.size = sizeof later;
  EXPECT_TRUE(relayLaunchFromC(&later.first));
}

TEST(CInterface, MessageCutAtCharacterBoundary) {
  struct Case {
    const char* text;
    size_t capacity;
    const char* want;
  };
  const Case cases[] = {
      {"abc", 4, "abc"},                    // fits exactly with its NUL
      {"abcd", 4, "abc"},                   // ASCII cut
      {"abc", 1, ""},                       // room for the NUL only
      {"caf\xc3\xa9 !", 5, "caf"},          // 2-byte character would be split
      {"caf\xc3\xa9 !", 6, "caf\xc3\xa9"},  // whole
      {"a\xe2\x82\xac", 3, "a"},            // inside a 3-byte one
      {"a\xf0\x9f\x98\x80", 5, "a"},        // 4-byte, one byte short
      {"a\xf0\x9f\x98\x80", 6, "a\xf0\x9f\x98\x80"},
      // A lone surrogate of a Windows name (its 3-byte form) and a stray
      // byte are not UTF-8: each becomes U+FFFD, whole or not at all.
      {"a\xed\xb0\x80.exe", 15, "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.exe"},
      {"a\xff", 5, "a\xef\xbf\xbd"},
      {"a\xff", 4, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[16];
    std::memset(out, 'x', sizeof out);
    copyMessage(c.text, out, c.capacity);
    EXPECT_STREQ(out, c.want);
    EXPECT_EQ(out[c.capacity], 'x') << "written past the capacity";
  }
  copyMessage("abc", nullptr, 10);  // nothing, and no crash
  char untouched = 'x';
  copyMessage("abc", &untouched, 0);
  EXPECT_EQ(untouched, 'x');
}

class CInterfaceJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            (L"qu-c-interface-" + std::to_wstring(GetCurrentProcessId()) + L".log");
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_;
};

TEST_F(CInterfaceJournal, ReadsTheLastRun) {
  std::ofstream(path_, std::ios::binary)
      << "2026/12/17 10:00:00 demarrage : pid=42 archive=C:\\t\\a.zip cible=C:\\A relance=\"\"\n"
         "2026/12/17 10:00:01 processus 42 termine\n"
         "2026/12/17 10:00:03 mise a jour en place : C:\\A\n"
         "2026/12/17 10:00:03 relance : C:\\A\\a.exe\n";
  qu_last_update u;
  std::memset(&u, 0x55, sizeof u);
  u.size = sizeof u;
  ASSERT_EQ(qu_read_last_update(path_.c_str(), &u), 0);
  EXPECT_STREQ(u.outcome, "updated");
  EXPECT_EQ(u.exit_code, 0);
  EXPECT_NE(u.relaunch_started, 0);
  EXPECT_STREQ(u.description, "The update was installed.");

  // Another relay kept the installation: the sentence says so, not that the
  // application did not close.
  std::ofstream(path_, std::ios::binary)
      << "2026/12/17 10:00:00 demarrage : pid=42 archive=C:\\t\\a.zip cible=C:\\A relance=\"\"\n"
         "2026/12/17 10:00:01 processus 42 termine\n"
         "2026/12/17 10:02:03 attente de l'autre relais : toujours actif apres 2m0s\n";
  std::memset(&u, 0x55, sizeof u);
  u.size = sizeof u;
  ASSERT_EQ(qu_read_last_update(path_.c_str(), &u), 0);
  EXPECT_STREQ(u.outcome, "waitExceeded");
  EXPECT_EQ(u.exit_code, 4);
  EXPECT_STREQ(u.description, describeWaitExceeded(quarnel_updater::ReadLastUpdate(path_)));
  EXPECT_NE(std::string(u.description).find("another update"), std::string::npos);

  // No journal (missing, NULL or empty): noRun, filled all the same.
  std::filesystem::remove(path_);
  for (const wchar_t* journal : {path_.c_str(), static_cast<const wchar_t*>(nullptr), L""}) {
    std::memset(&u, 0x55, sizeof u);
    u.size = sizeof u;
    ASSERT_EQ(qu_read_last_update(journal, &u), 0);
    EXPECT_STREQ(u.outcome, "noRun");
    EXPECT_EQ(u.exit_code, -1);
    EXPECT_EQ(u.relaunch_started, 0);
    EXPECT_STREQ(u.description, "No update has run.");
  }
}

TEST(CInterface, OutcomeRecordRefusedWhenMissingOrTooSmall) {
  EXPECT_NE(qu_read_last_update(L"C:\\x.log", nullptr), 0);
  qu_last_update u;
  std::memset(&u, 0x55, sizeof u);
  u.size = kFirstLastUpdateSize - 1;
  EXPECT_NE(qu_read_last_update(L"C:\\x.log", &u), 0);
  EXPECT_EQ(u.outcome[0], 0x55) << "a record refused was written to";
}

TEST(CInterface, EveryOutcomeNameFitsItsField) {
  // Names come from OutcomeName; a new outcome with a long name would be cut.
  for (int i = 0; i < 64; ++i) {
    const char* name = quarnel_updater::OutcomeName(static_cast<quarnel_updater::UpdateOutcome>(i));
    if (std::strcmp(name, "?") == 0) continue;
    EXPECT_LT(std::strlen(name), sizeof(qu_last_update{}.outcome)) << name;
  }
}

}  // namespace
}  // namespace qu::launch
