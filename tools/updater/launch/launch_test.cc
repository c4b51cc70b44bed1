// StartRelay over a recording starter (Wine cannot decline an elevation),
// the command line read back by the system's own CommandLineToArgvW, and
// the real start inside a job.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/signature.h"
#include "launch/launch_rules.h"
#include "launch/launch_start.h"
#include "launch/recording_starter.h"
#include "platform/win32.h"

// After <windows.h>.
#include <shellapi.h>

namespace qu::launch {
namespace {

using quarnel_updater::LaunchStatus;
using quarnel_updater::RelayLaunch;

RelayLaunch Valid() {
  RelayLaunch l;
  l.relay = L"C:\\Tools\\quarnel_updater.exe";
  l.archive = L"C:\\Temp\\app-2.zip";
  l.sha256 = std::string(64, 'F');
  l.installation = L"C:\\Program Files\\App Ω\\";
  l.relaunch = L"C:\\Program Files\\App Ω\\app.exe";
  l.journal = L"C:\\Users\\u\\update.log";
  return l;
}

std::vector<std::wstring> ArgvOf(const std::wstring& line) {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &n);
  std::vector<std::wstring> out(argv, argv + n);
  LocalFree(argv);
  return out;
}

// The wait span reaches the relay in its environment: a block of this
// process's environment with the variable added for a plain start, this
// process's own environment for the time of the call when elevated.
TEST(StartRelay, WaitSpanInTheRelaysEnvironment) {
  RecordingStarter s;
  RelayLaunch l = Valid();
  ASSERT_TRUE(startRelay(l, 1, s));
  EXPECT_TRUE(s.calls.back().environment.empty());
  EXPECT_EQ(s.calls.back().flags & CREATE_UNICODE_ENVIRONMENT, 0u);

  SetEnvironmentVariableW(L"QUARNEL_UPDATER_WAIT_SECONDS", L"5");
  SetEnvironmentVariableW(L"QU_LAUNCH_TEST_KEPT", L"yes");
  l.wait = std::chrono::hours(10);
  ASSERT_TRUE(startRelay(l, 1, s));
  const Call& plain = s.calls.back();
  EXPECT_NE(plain.flags & CREATE_UNICODE_ENVIRONMENT, 0u);
  std::u16string block = plain.environment;
  EXPECT_NE(block.find(std::u16string(u"QUARNEL_UPDATER_WAIT_SECONDS=36000") + u'\0'),
            std::u16string::npos);
  EXPECT_EQ(block.find(u"QUARNEL_UPDATER_WAIT_SECONDS=5"), std::u16string::npos);
  EXPECT_NE(block.find(u"QU_LAUNCH_TEST_KEPT=yes"), std::u16string::npos);
  EXPECT_EQ(block.substr(block.size() - 2), std::u16string(2, u'\0'));

  l.elevate = true;
  l.wait = std::chrono::seconds(0);
  ASSERT_TRUE(startRelay(l, 1, s));
  EXPECT_EQ(s.calls.back().environment, u"0");
  EXPECT_EQ(WaitVariableNow(), u"5");  // put back once started
  SetEnvironmentVariableW(L"QUARNEL_UPDATER_WAIT_SECONDS", nullptr);
  SetEnvironmentVariableW(L"QU_LAUNCH_TEST_KEPT", nullptr);

  // "Wait forever" is the longest span the relay counts, not its default.
  l.elevate = false;
  for (std::chrono::seconds forever :
       {std::chrono::seconds::max(), std::chrono::seconds(10000000000)}) {
    l.wait = forever;
    ASSERT_TRUE(startRelay(l, 1, s));
    EXPECT_NE(s.calls.back().environment.find(
                  std::u16string(u"QUARNEL_UPDATER_WAIT_SECONDS=9223372036") + u'\0'),
              std::u16string::npos);
  }

  size_t calls = s.calls.size();
  l.wait = std::chrono::seconds(-1);
  auto r = startRelay(l, 1, s);
  EXPECT_EQ(r.status, LaunchStatus::invalid);
  EXPECT_EQ(r.message, "wait doit etre positif ou nul");
  EXPECT_EQ(s.calls.size(), calls);
}

std::u16string VariableNow(const wchar_t* name) {
  wchar_t buf[64];
  DWORD n = GetEnvironmentVariableW(name, buf, 64);
  return n == 0 || n >= 64 ? u"" : std::u16string(buf, buf + n);
}

bool Holds(const std::u16string& block, const std::u16string& entry) {
  return (u'\0' + block).find(u'\0' + entry + u'\0') != std::u16string::npos;
}

// The relaunch after a failure and the entry bound reach the relay the same
// way; a bound the relay would not take is refused before anything starts.
TEST(StartRelay, FailureRelaunchAndEntryBoundInTheRelaysEnvironment) {
  RecordingStarter s;
  RelayLaunch l = Valid();
  l.relaunchOnFailure = true;
  l.maxEntries = 200000;
  ASSERT_TRUE(startRelay(l, 1, s));
  EXPECT_TRUE(Holds(s.calls.back().environment, u"QUARNEL_UPDATER_RELAUNCH_ON_FAILURE=1"));
  EXPECT_TRUE(Holds(s.calls.back().environment, u"QUARNEL_UPDATER_MAX_ENTRIES=200000"));

  // Elevated: in this process's environment for the time of the call only.
  SetEnvironmentVariableW(L"QUARNEL_UPDATER_MAX_ENTRIES", L"7");
  l.elevate = true;
  l.journal = L"C:\\Program Files\\App-update.log";
  struct Seen : RecordingStarter {
    Started RunAs(const std::wstring& file, const std::wstring& params,
                  const std::wstring& dir) override {
      relaunch = VariableNow(L"QUARNEL_UPDATER_RELAUNCH_ON_FAILURE");
      entries = VariableNow(L"QUARNEL_UPDATER_MAX_ENTRIES");
      return RecordingStarter::RunAs(file, params, dir);
    }
    std::u16string relaunch, entries;
  } elevated;
  ASSERT_TRUE(startRelay(l, 1, elevated));
  EXPECT_EQ(elevated.relaunch, u"1");
  EXPECT_EQ(elevated.entries, u"200000");
  EXPECT_EQ(VariableNow(L"QUARNEL_UPDATER_RELAUNCH_ON_FAILURE"), u"");
  EXPECT_EQ(VariableNow(L"QUARNEL_UPDATER_MAX_ENTRIES"), u"7");
  SetEnvironmentVariableW(L"QUARNEL_UPDATER_MAX_ENTRIES", nullptr);

  l.elevate = false;
  for (unsigned long bad : {0ul, 1000001ul}) {
    size_t calls = s.calls.size();
    l.maxEntries = bad;
    auto r = startRelay(l, 1, s);
    EXPECT_EQ(r.status, LaunchStatus::invalid);
    EXPECT_EQ(r.message, "maxEntries doit etre entre 1 et 1000000");
    EXPECT_EQ(s.calls.size(), calls);
  }
  l.maxEntries = 1000000;
  EXPECT_TRUE(startRelay(l, 1, s));
}

// A relay that carries keys: the library reads its key slot and refuses
// what that relay would refuse at once, before starting anything.
TEST(StartRelay, RelayWithKeysNeedsItsSignatureFile) {
  namespace stdfs = std::filesystem;
  const stdfs::path dir =
      stdfs::temp_directory_path() / ("qu-launch-sig-" + std::to_string(GetCurrentProcessId()));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir);
  auto write = [](const stdfs::path& p, const std::string& bytes) {
    FILE* f = _wfopen(p.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  };
  // An executable's bytes around a slot holding one key.
  auto marker = signature::slotMarker();
  std::string slot(marker.begin(), marker.end());
  slot += '\x01';
  slot.resize(signature::kSlotHeaderSize, '\0');
  slot += std::string(signature::kPublicKeySize, '\x42');
  slot.resize(signature::kSlotSize, '\0');
  write(dir / "keyed.exe", "MZ code " + slot + " more code");
  write(dir / "plain.exe", "MZ code without a slot");
  // The smallest DER signature the relay reads.
  const std::string der("\x30\x06\x02\x01\x01\x02\x01\x01", 8);

  RecordingStarter s;
  RelayLaunch l = Valid();
  l.relay = dir / "keyed.exe";
  l.archive = dir / "app-2.zip";
  const std::wstring beside = l.archive.wstring() + L".sig";
  auto refused = [&](const std::string& message) {
    SCOPED_TRACE(message);
    size_t calls = s.calls.size();
    auto r = startRelay(l, 1, s);
    EXPECT_EQ(r.status, LaunchStatus::invalid);
    EXPECT_EQ(r.message.rfind(message, 0), 0u) << r.message;
    EXPECT_EQ(s.calls.size(), calls);
  };
  refused("signature absente pour un relais qui porte des cles : open ");
  stdfs::create_directory(beside);
  refused("signature illisible : open ");
  stdfs::remove(beside);
  write(beside, "not DER");
  refused("signature mal formee : ");
  write(beside, std::string(2000, '0'));
  refused("signature illisible : ");

  write(beside, der);
  ASSERT_TRUE(startRelay(l, 1, s));
  EXPECT_EQ(s.calls.back().environment.find(u"QUARNEL_UPDATER_SIGNATURE="), std::u16string::npos);

  // Another place reaches the relay in its environment.
  l.signature = dir / "elsewhere.sig";
  refused("signature absente pour un relais qui porte des cles : open ");
  write(l.signature, der);
  ASSERT_TRUE(startRelay(l, 1, s));
  std::u16string entry = u"QUARNEL_UPDATER_SIGNATURE=";
  for (wchar_t c : l.signature.wstring()) entry += static_cast<char16_t>(c);
  EXPECT_TRUE(Holds(s.calls.back().environment, entry));
  l.signature = L"elsewhere.sig";
  refused("signature doit etre un chemin absolu");

  // A relay without keys needs none.
  l.signature.clear();
  stdfs::remove(beside);
  l.relay = dir / "plain.exe";
  EXPECT_TRUE(startRelay(l, 1, s));
  stdfs::remove_all(dir);
}

TEST(StartRelay, DetachedOutOfTheJobForThisProcess) {
  RecordingStarter s;
  auto r = startRelay(Valid(), 4242, s);
  ASSERT_TRUE(r) << r.message;
  EXPECT_EQ(r.relayProcessId, 77u);
  ASSERT_EQ(s.calls.size(), 1u);
  const Call& c = s.calls[0];
  EXPECT_EQ(c.file, L"C:\\Tools\\quarnel_updater.exe");
  EXPECT_EQ(c.flags, static_cast<uint32_t>(DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP |
                                           CREATE_BREAKAWAY_FROM_JOB));
  EXPECT_EQ(c.dir, L"C:\\Program Files");
  EXPECT_EQ(
      ArgvOf(c.line),
      (std::vector<std::wstring>{
          L"C:\\Tools\\quarnel_updater.exe", L"--pid=4242", L"--archive=C:\\Temp\\app-2.zip",
          L"--sha256=" + std::wstring(64, L'F'), L"--target=C:\\Program Files\\App Ω\\",
          L"--relaunch=C:\\Program Files\\App Ω\\app.exe", L"--log=C:\\Users\\u\\update.log"}));
}

TEST(StartRelay, AJobThatForbidsBreakawayGetsTheRelayAnyway) {
  RecordingStarter s;
  s.results = {{ERROR_ACCESS_DENIED, 0}, {0, 78}};
  auto r = startRelay(Valid(), 1, s);
  ASSERT_TRUE(r) << r.message;
  EXPECT_EQ(r.relayProcessId, 78u);
  ASSERT_EQ(s.calls.size(), 2u);
  EXPECT_TRUE(s.calls[0].flags & CREATE_BREAKAWAY_FROM_JOB);
  EXPECT_EQ(s.calls[1].flags, static_cast<uint32_t>(DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP));
  EXPECT_EQ(s.calls[1].line, s.calls[0].line);

  // Any other refusal is reported, with the system's words.
  RecordingStarter missing;
  missing.results = {{ERROR_FILE_NOT_FOUND, 0}};
  r = startRelay(Valid(), 1, missing);
  EXPECT_EQ(r.status, LaunchStatus::failed);
  EXPECT_EQ(missing.calls.size(), 1u);
  EXPECT_EQ(r.message.rfind("demarrage de C:\\Tools\\quarnel_updater.exe : ", 0), 0u) << r.message;
  EXPECT_GT(r.message.size(), std::string("demarrage de C:\\Tools\\quarnel_updater.exe : ").size());
}

TEST(StartRelay, ElevationThroughRunas) {
  RelayLaunch l = Valid();
  l.elevate = true;
  l.journal = L"C:\\Program Files\\App-update.log";
  RecordingStarter s;
  auto r = startRelay(l, 9, s);
  ASSERT_TRUE(r) << r.message;
  ASSERT_EQ(s.calls.size(), 1u);
  EXPECT_TRUE(s.calls[0].runas);
  EXPECT_EQ(s.calls[0].dir, L"C:\\Program Files");
  // The parameters are the arguments alone, read by the same rules.
  std::vector<std::wstring> argv = ArgvOf(L"relay.exe " + s.calls[0].line);
  ASSERT_EQ(argv.size(), 7u);
  EXPECT_EQ(argv[1], L"--pid=9");
  EXPECT_EQ(argv[4], L"--target=C:\\Program Files\\App Ω\\");

  RecordingStarter declined;
  declined.results = {{ERROR_CANCELLED, 0}};
  r = startRelay(l, 9, declined);
  EXPECT_EQ(r.status, LaunchStatus::declined);
  EXPECT_EQ(r.message, "elevation refusee par l'utilisateur");

  RecordingStarter broken;
  broken.results = {{ERROR_FILE_NOT_FOUND, 0}};
  EXPECT_EQ(startRelay(l, 9, broken).status, LaunchStatus::failed);
}

TEST(StartRelay, ARefusedRecordStartsNothing) {
  RelayLaunch l = Valid();
  l.journal = L"C:\\PROGRAM FILES\\app Ω\\logs\\..\\update.log";
  RecordingStarter s;
  auto r = startRelay(l, 1, s);
  EXPECT_EQ(r.status, LaunchStatus::invalid);
  EXPECT_EQ(r.message.rfind("journal ne doit pas etre dans l'installation : ", 0), 0u) << r.message;
  EXPECT_TRUE(s.calls.empty());
}

// A directory of its own under the temporary directory, removed at the end.
class Scratch {
 public:
  Scratch() {
    wchar_t tmp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, tmp);
    root_ = std::filesystem::path(tmp) / (L"qu-launch-" + std::to_wstring(GetCurrentProcessId()));
    std::filesystem::create_directories(root_);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Makes the directory (or, with `file`, an empty file) and returns its path.
  std::filesystem::path Make(const std::wstring& name, bool file = false) const {
    std::filesystem::path p = root_ / name;
    if (file) {
      CloseHandle(CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    } else {
      std::filesystem::create_directories(p);
    }
    return p;
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

std::filesystem::path ShortName(const std::filesystem::path& p) {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetShortPathNameW(p.c_str(), buf, MAX_PATH + 1);
  return n > 0 && n <= MAX_PATH ? std::filesystem::path(std::wstring(buf, n)) : p;
}

std::string Refusal(const RelayLaunch& l) {
  RecordingStarter s;
  auto r = startRelay(l, 1, s);
  EXPECT_TRUE(s.calls.empty());
  return r.status == LaunchStatus::invalid ? r.message : "started: " + r.message;
}

// Other spellings that only the system can resolve, on a real disk: the
// 8.3 aliases, a letter case that differs outside ASCII.
TEST(StartRelay, JournalPlaceThroughTheSystemsNames) {
  Scratch dir;
  RelayLaunch l = Valid();
  l.relaunch.clear();
  l.installation = dir.Make(L"Application Files");
  std::filesystem::path alias = ShortName(l.installation);
  ASSERT_NE(alias, l.installation) << "no 8.3 alias on this volume";

  l.journal = alias / L"logs" / L"update.log";
  EXPECT_EQ(Refusal(l),
            "journal ne doit pas etre dans l'installation : " + win::Narrow(l.journal.native()));
  // The installation given by its alias, the journal by the long name.
  RelayLaunch byAlias = l;
  byAlias.installation = alias;
  byAlias.journal = l.installation / L"update.log";
  EXPECT_EQ(Refusal(byAlias).rfind("journal ne doit pas etre dans l'installation : ", 0), 0u)
      << Refusal(byAlias);

  std::filesystem::path old = dir.Make(L"Application Files.old");
  l.journal = ShortName(old) / L"update.log";
  ASSERT_NE(ShortName(old), old);
  EXPECT_EQ(Refusal(l), "journal ne doit pas etre dans l'ancienne installation " +
                            win::Narrow(l.installation.native()) +
                            ".old : " + win::Narrow(l.journal.native()));

  l.archive = dir.Make(L"update archive.zip", true);
  l.journal = ShortName(l.archive);
  ASSERT_NE(l.journal, l.archive);
  EXPECT_EQ(Refusal(l), "journal ne doit pas etre l'archive : " + win::Narrow(l.journal.native()));

  RelayLaunch accented = Valid();
  accented.relaunch.clear();
  accented.installation = dir.Make(L"\u00c9diteur \u03a9");
  accented.journal = dir.root() / L"\u00e9DITEUR \u03c9" / L"update.log";
  EXPECT_EQ(Refusal(accented).rfind("journal ne doit pas etre dans l'installation : ", 0), 0u)
      << Refusal(accented);

  // Beside the installation, in its parent: started.
  l.archive = Valid().archive;
  l.journal = dir.root() / L"Application Files-update.log";
  RecordingStarter s;
  EXPECT_TRUE(startRelay(l, 1, s)) << startRelay(l, 1, s).message;
}

// An elevated relay's journal under the user's own folders, as the system
// names them.
TEST(StartRelay, ElevatedJournalOutOfTheUsersFolders) {
  wchar_t tmp[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, tmp), 0u);
  wchar_t profile[MAX_PATH + 1];
  ASSERT_GT(GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH + 1), 0u);
  for (std::filesystem::path journal :
       {std::filesystem::path(tmp) / L"App" / L"update.log",
        std::filesystem::path(profile) / L"AppData" / L"Local" / L"App" / L"update.log"}) {
    RelayLaunch l = Valid();
    l.elevate = true;
    l.journal = journal;
    std::string m = Refusal(l);
    EXPECT_EQ(m.rfind("journal ne doit pas etre sous le profil de l'utilisateur (", 0), 0u) << m;
    EXPECT_NE(m.find("C:\\Program Files\\App \xce\xa9-update.log"), std::string::npos) << m;
    l.elevate = false;
    RecordingStarter s;
    EXPECT_TRUE(startRelay(l, 1, s));
  }
}

TEST(CommandLine, ReadBackUnchangedBySystemRules) {
  // Quotes cannot stand in a Windows path, but the quoting must hold for
  // any text; backslash runs before quotes and at the end are the hard part.
  std::vector<std::string> args{"--a=C:\\My App\\",
                                "--b=C:\\x\\\\",
                                "--c=say \"hi\"\\",
                                "--d=\\\\srv\\share\\a b\\\\\\",
                                "--e=",
                                "--f=tab\there",
                                "--g=%PATH% & ^ ' ; ,",
                                "--h=a\\\"b"};
  std::vector<std::wstring> argv = ArgvOf(win::Wide(commandLine("C:\\r b\\relay.exe", args)));
  ASSERT_EQ(argv.size(), args.size() + 1);
  EXPECT_EQ(argv[0], L"C:\\r b\\relay.exe");
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(win::Narrow(argv[i + 1]), args[i]);
}

// Last in this program: it puts the test process itself into a job.  A
// system program stands in for the relay; the job's count of processes
// ever assigned to it tells whether the started one broke away.
TEST(StartRelaySystem, OutOfTheJobWhereAllowedInsideWhereNot) {
  wchar_t sys[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(sys, MAX_PATH), 0u);
  wchar_t tmp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
  RelayLaunch l = Valid();
  l.relay = std::wstring(sys) + L"\\hostname.exe";
  l.installation = std::filesystem::path(tmp) / L"qu-launch-job-test";  // its parent exists
  l.relaunch.clear();

  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  auto setLimits = [&](DWORD flags) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = flags;
    return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
  };
  auto assigned = [&] {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION acc{};
    QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &acc, sizeof acc, nullptr);
    return acc.TotalProcesses;
  };
  ASSERT_TRUE(setLimits(JOB_OBJECT_LIMIT_BREAKAWAY_OK));
  ASSERT_TRUE(AssignProcessToJobObject(job, GetCurrentProcess()));
  ASSERT_EQ(assigned(), 1u);

  auto r = quarnel_updater::StartRelay(l);
  ASSERT_TRUE(r) << r.message;
  EXPECT_EQ(assigned(), 1u) << "the started process stayed in the job";

  // A job that forbids breakaway: started anyway, inside it.
  ASSERT_TRUE(setLimits(0));
  r = quarnel_updater::StartRelay(l);
  ASSERT_TRUE(r) << r.message;
  EXPECT_EQ(assigned(), 2u);
  CloseHandle(job);
}

}  // namespace
}  // namespace qu::launch
