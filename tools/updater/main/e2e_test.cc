// Whole updates: the built relay, started by an application stand-in that
// hands over its own process id and exits, on real archives and a real
// installation directory under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/journal_lines.h"
#include "base/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/win32.h"
#include "relays/coordinator.h"
#include "relays/relay_file.h"
// After windows.h.
#include <aclapi.h>
#include <sddl.h>
#include "quarnel_updater/outcome.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/windows_only.h"

namespace qu {
namespace {

using quarnel_updater::UpdateOutcome;
using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const std::string kRelay = testing::Located("QU_RELAY_EXE", QU_RELAY_EXE);
const std::string kStandin = testing::Located("QU_STANDIN_EXE", QU_STANDIN_EXE);
const std::string kProbe = testing::Located("QU_PROBE_EXE", QU_PROBE_EXE);
const std::string kSleeper = testing::Located("QU_SLEEPER_EXE", QU_SLEEPER_EXE);
const std::string kCwdHolder = testing::Located("QU_CWD_HOLDER_EXE", QU_CWD_HOLDER_EXE);
const std::string kFixtures = testing::Located("QU_FIXTURES_DIR", QU_FIXTURES_DIR);
const std::string kHelper = testing::Located("QU_HELPER_EXE", QU_HELPER_EXE);
const std::string kHelperDll = testing::Located("QU_HELPER_DLL", QU_HELPER_DLL);
const std::string kWatchdog = testing::Located("QU_WATCHDOG_EXE", QU_WATCHDOG_EXE);

std::wstring quoteArg(const std::string& a) {
  std::wstring w = win::Wide(a);
  if (!w.empty() && w.find_first_of(L" \t\"") == std::wstring::npos) return w;
  return L"\"" + w + L"\"";
}

void copyTree(const std::string& from, const std::string& to) {
  testing::MakeDirs(to);
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW(win::Wide(from + "\\*").c_str(), &fd);
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << from;
  do {
    std::string name = win::Narrow(fd.cFileName);
    if (name == "." || name == "..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      copyTree(from + "\\" + name, to + "\\" + name);
    } else {
      ASSERT_TRUE(CopyFileW(win::Wide(from + "\\" + name).c_str(),
                            win::Wide(to + "\\" + name).c_str(), FALSE));
    }
  } while (FindNextFileW(f, &fd));
  FindClose(f);
}

// Every file and directory below `root`, with file contents.
std::map<std::string, std::string> snapshot(const std::string& root, const std::string& rel = "") {
  std::map<std::string, std::string> out;
  WIN32_FIND_DATAW fd;
  std::string dir = rel.empty() ? root : root + "\\" + rel;
  HANDLE f = FindFirstFileW(win::Wide(dir + "\\*").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return out;
  do {
    std::string name = win::Narrow(fd.cFileName);
    if (name == "." || name == "..") continue;
    std::string sub = rel.empty() ? name : rel + "/" + name;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out[sub + "/"] = "";
      auto inner = snapshot(root, sub);
      out.insert(inner.begin(), inner.end());
    } else {
      out[sub] = ReadFile(root + "\\" + sub);
    }
  } while (FindNextFileW(f, &fd));
  FindClose(f);
  return out;
}

// The entries of `dir`; the relays' shared file that stays beside an
// installation (checked by the tests of the relays) is left out.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& [k, v] : snapshot(dir)) {
    if (k.ends_with(".quarnel-relais")) continue;
    if (k.find('/') == std::string::npos || (k.back() == '/' && k.find('/') == k.size() - 1))
      out.push_back(k);
  }
  return out;
}

// A file a relay may be writing, read the way a viewer would.
std::string sharedText(const std::string& file) {
  win::UniqueHandle h(CreateFileW(win::Wide(file).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  std::string text(1 << 16, '\0');
  DWORD got = 0;
  if (h) ::ReadFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
  return text.substr(0, got);
}

// The messages of a journal; each relay's own pid line and its end line are
// left out unless `all`.
std::vector<std::string> journal(const std::string& path, bool all = false) {
  std::vector<std::string> out;
  std::string text = ReadFile(path);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string m = text.substr(start + 20, end - start - 20);
    if (all || (!m.starts_with(journal_lines::Prefix(journal_lines::kRelayPid)) &&
                !m.starts_with(journal_lines::Prefix(journal_lines::kRelayEnd)))) {
      out.push_back(std::move(m));
    }
    start = end + 1;
  }
  return out;
}

struct Env {
  std::vector<std::pair<std::string, std::string>> vars;
  Env(std::initializer_list<std::pair<std::string, std::string>> v) : vars(v) {
    for (auto& [k, val] : vars)
      SetEnvironmentVariableW(win::Wide(k).c_str(), win::Wide(val).c_str());
  }
  ~Env() {
    for (auto& [k, val] : vars) SetEnvironmentVariableW(win::Wide(k).c_str(), nullptr);
  }
};

struct Result {
  DWORD code = 0xFFFF;
  std::string err;  // standard error, when captured
};

// Starts `exe` with `args` and waits for it; standard error captured.
Result runDirect(const std::string& exe, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd, wr;
  CreatePipe(&rd, &wr, &sa, 0);
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  std::wstring cmd = quoteArg(exe);
  for (auto& a : args) cmd += L" " + quoteArg(a);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = wr;
  si.hStdOutput = wr;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  Result r;
  BOOL ok = testing::StartProcess(win::Wide(exe).c_str(), cmd.data(), TRUE, 0, &si, &pi);
  CloseHandle(wr);
  if (!ok) {
    ADD_FAILURE() << "cannot start " << exe;
    CloseHandle(rd);
    return r;
  }
  // Read until the program has ended and the pipe holds nothing more, not
  // until the pipe's end: a process it started may have inherited the
  // write end (under Wine, the desktop process that "runas" brings up).
  char buf[4096];
  DWORD got = 0, avail = 0;
  for (int waited = 0; waited < 120000; waited += 10) {
    bool ended = WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0;
    while (PeekNamedPipe(rd, nullptr, 0, nullptr, &avail, nullptr) && avail > 0 &&
           ::ReadFile(rd, buf, sizeof buf, &got, nullptr) && got > 0) {
      r.err.append(buf, got);
    }
    if (ended) break;
  }
  CloseHandle(rd);
  WaitForSingleObject(pi.hProcess, 120000);
  GetExitCodeProcess(pi.hProcess, &r.code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return r;
}

// The way an application hands over: the stand-in starts the relay with
// its own id and exits; we wait for the relay through a duplicated handle.
DWORD runHandedOver(const std::string& relay, const std::vector<std::string>& args,
                    const TempDir& dir) {
  std::string handleFile = dir.Sub("relay.handle");
  Env env{{"QU_STANDIN_HANDLE_FILE", handleFile},
          {"QU_STANDIN_PARENT_PID", std::to_string(GetCurrentProcessId())}};
  std::vector<std::string> all{relay};
  all.insert(all.end(), args.begin(), args.end());
  Result standin = runDirect(kStandin, all);
  EXPECT_EQ(standin.code, 0u) << standin.err;
  auto h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(ReadFile(handleFile))));
  EXPECT_EQ(WaitForSingleObject(h, 120000), WAIT_OBJECT_0);
  DWORD code = 0xFFFF;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  return code;
}

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    target = dir.Sub("Apps\\Prog");
    copyTree(kFixtures + "\\install_v1", target);
    before = snapshot(target);
    useArchive("good");
  }
  void useArchive(const std::string& name) {
    archive = dir.Sub(name + ".zip");
    CopyFileW(win::Wide(kFixtures + "\\" + name + ".zip").c_str(), win::Wide(archive).c_str(),
              FALSE);
    sha = ReadFile(kFixtures + "\\" + name + ".zip.sha256");
  }
  std::vector<std::string> args(const std::string& relaunch = "") {
    std::vector<std::string> a{"--archive", archive, "--sha256", sha,
                               "--target",  target,  "--log",    log};
    if (!relaunch.empty()) a.insert(a.end(), {"--relaunch", relaunch});
    return a;
  }
  std::string start(const std::string& relaunch = "") {
    return "demarrage : pid=%PID archive=" + archive + " cible=" + target + " relance=\"" +
           escaped(relaunch) + "\"";
  }
  static std::string escaped(std::string s) {
    for (size_t i = 0; (i = s.find('\\', i)) != std::string::npos; i += 2) s.insert(i, "\\");
    return s;
  }
  // The journal with the stand-in's id replaced by %PID.
  std::vector<std::string> lines() {
    std::vector<std::string> out = journal(log);
    for (auto& l : out) {
      for (const char* prefix : {"pid=", "processus "}) {
        size_t p = l.find(prefix);
        if (p == std::string::npos) continue;
        p += strlen(prefix);
        size_t e = p;
        while (e < l.size() && isdigit(static_cast<unsigned char>(l[e]))) ++e;
        l.replace(p, e - p, "%PID");
      }
    }
    return out;
  }
  std::vector<std::string> parentNames() { return names(dir.Sub("Apps")); }
  // What the application reads at its next start.
  quarnel_updater::LastUpdate outcome() { return quarnel_updater::ReadLastUpdate(win::Wide(log)); }

  TempDir dir;
  std::string target, archive, sha, log = dir.Sub("logs\\journal.log");
  std::map<std::string, std::string> before;
};

TEST_F(Update, ReplacesTheInstallation) {
  EXPECT_EQ(runHandedOver(kRelay, args(), dir), 0u);
  EXPECT_EQ(snapshot(target), snapshot(kFixtures + "\\good.expected"));
  EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});  // no .old, no fresh directory
  EXPECT_EQ(lines(), (std::vector<std::string>{start(), "processus %PID termine",
                                               "mise a jour en place : " + target}));
  EXPECT_EQ(outcome().outcome, UpdateOutcome::updated);
  // A relay alone writes none of the lines that tell relays apart; the
  // relays' file stays beside the installation.
  EXPECT_EQ(journal(log, true).size(), 3u);
  EXPECT_TRUE(Exists(target + ".quarnel-relais"));
}

TEST_F(Update, OneDirectorySpeltInSeveralCasesInstallsOnce) {
  useArchive("spellings");
  EXPECT_EQ(runHandedOver(kRelay, args(), dir), 0u);
  EXPECT_EQ(snapshot(target), snapshot(kFixtures + "\\spellings.expected"));
  EXPECT_EQ(outcome().outcome, UpdateOutcome::updated);
}

// A run that was killed left a marked fresh directory nobody holds: the next
// run removes it.  One whose run still lives (its mark held open), and one
// without a mark, stay.
TEST_F(Update, ReclaimsWhatAKilledRunLeft) {
  const std::string apps = dir.Sub("Apps");
  for (const char* n : {"111", "222", "333"}) {
    std::string fresh = apps + "\\.quarnel-nouveau-" + n;
    ASSERT_TRUE(CreateDirectoryW(win::Wide(fresh).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(win::Wide(fresh + "\\sub").c_str(), nullptr));
    WriteFile(fresh + "\\sub\\app.exe", "left");
  }
  WriteFile(apps + "\\.quarnel-nouveau-111.alive", "");
  WriteFile(apps + "\\.quarnel-nouveau-222.alive", "");
  HANDLE held = CreateFileW(win::Wide(apps + "\\.quarnel-nouveau-222.alive").c_str(), GENERIC_WRITE,
                            0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(runHandedOver(kRelay, args(), dir), 0u);
  CloseHandle(held);
  EXPECT_EQ(snapshot(target), snapshot(kFixtures + "\\good.expected"));
  EXPECT_EQ(parentNames(),
            (std::vector<std::string>{".quarnel-nouveau-222.alive", ".quarnel-nouveau-222/",
                                      ".quarnel-nouveau-333/", "Prog/"}));
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                start(),
                "reste d'une execution interrompue supprime : " + apps + "\\.quarnel-nouveau-111",
                "processus %PID termine", "mise a jour en place : " + target}));
}

// Another relay for the installation has it (here this test, registered as
// a relay and past its turn): this one prepares, writes one line naming it
// by its pid, and waits for it within its own wait span; once it has gone,
// the next relay updates.
TEST_F(Update, OneRelayPerInstallation) {
  const std::string waiting = "un autre relais (pid " + std::to_string(GetCurrentProcessId()) +
                              ") met a jour " + target + ", attente";
  auto holdTurn = [&] {
    auto store = relays::openRelayFile(relays::relaysFilePath(target, fs::System()));
    EXPECT_TRUE(store) << store.error().message();
    auto joined =
        relays::Coordinator::Join(std::move(*store), target, GetCurrentProcessId(), SystemClock());
    EXPECT_TRUE(joined);
    RecordingLog quiet;
    (*joined)->Prepared(true);
    EXPECT_EQ((*joined)->AwaitTurn(Duration{0}, quiet).kind, Turn::kSwap);
    return std::move(*joined);
  };
  {
    auto held = holdTurn();
    Env env{{"QUARNEL_UPDATER_WAIT_SECONDS", "1"}};
    EXPECT_EQ(runHandedOver(kRelay, args(), dir), 4u);
  }
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});
  EXPECT_EQ(lines(),
            (std::vector<std::string>{start(), "processus %PID termine", waiting,
                                      "attente de l'autre relais : toujours actif apres 1s"}));

  // Gone once the relay says that it waits: it then updates.
  DeleteFileW(win::Wide(log).c_str());
  std::thread holder([&, held = holdTurn()]() mutable {
    for (int i = 0; i < 600 && sharedText(log).find(waiting) == std::string::npos; ++i) Sleep(100);
    held.reset();
  });
  EXPECT_EQ(runHandedOver(kRelay, args(), dir), 0u);
  holder.join();
  EXPECT_EQ(snapshot(target), snapshot(kFixtures + "\\good.expected"));
  EXPECT_EQ(lines(), (std::vector<std::string>{start(), "processus %PID termine", waiting,
                                               "mise a jour en place : " + target}));
}

class Relays : public Update {
 protected:
  struct Relay {
    win::UniqueHandle process;
    std::string journal;
  };
  void TearDown() override {
    if (app_) TerminateProcess(app_.get(), 0);
  }
  // The application they all wait for.
  void startApp() {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = quoteArg(kSleeper) + L" 60000";
    ASSERT_TRUE(testing::StartProcess(win::Wide(kSleeper).c_str(), cmd.data(), FALSE, 0, &si, &pi));
    CloseHandle(pi.hThread);
    app_ = win::UniqueHandle(pi.hProcess);
    appPid_ = pi.dwProcessId;
  }
  void endApp() {
    TerminateProcess(app_.get(), 0);
    WaitForSingleObject(app_.get(), 10000);
  }
  // Starts a relay (from `exe`) for `zip` (a fixture, read in place) and
  // returns once it has written its start line, so that the next one starts
  // after it.
  Relay start(const std::string& zip, const std::string& relayTarget, bool wrongDigest = false,
              const std::string& exe = kRelay) {
    Relay r;
    r.journal = dir.Sub("relay" + std::to_string(++count_) + ".err");
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    win::UniqueHandle err(CreateFileW(win::Wide(r.journal).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                                      CREATE_ALWAYS, 0, nullptr));
    EXPECT_TRUE(err.valid());
    const std::string path = kFixtures + "\\" + zip + ".zip";
    std::string digest = ReadFile(path + ".sha256");
    if (wrongDigest) digest = std::string(64, 'A');
    std::vector<std::string> a{"--pid",      std::to_string(appPid_),
                               "--archive",  path,
                               "--sha256",   digest,
                               "--target",   relayTarget,
                               "--log",      log,
                               "--relaunch", kProbe};
    std::wstring cmd = quoteArg(exe);
    for (auto& x : a) cmd += L" " + quoteArg(x);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdError = err.get();
    si.hStdOutput = err.get();
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(testing::StartProcess(win::Wide(exe).c_str(), cmd.data(), TRUE, 0, &si, &pi));
    CloseHandle(pi.hThread);
    r.process = win::UniqueHandle(pi.hProcess);
    EXPECT_TRUE(waitFor(r.journal, "demarrage : ")) << "relay " << count_ << " never started";
    return r;
  }
  static std::string readShared(const std::string& file) { return sharedText(file); }
  // Waits up to 60 s until `file` holds `text`.
  static bool waitFor(const std::string& file, const std::string& text) {
    for (int i = 0; i < 600; ++i) {
      if (readShared(file).find(text) != std::string::npos) return true;
      Sleep(100);
    }
    return false;
  }
  // The name of a fresh directory beside the installation (one whose
  // app.txt reads `holding`, when given), once there is one; empty after 30 s.
  std::string freshDir(const std::string& holding = "") {
    for (int i = 0; i < 600; ++i, Sleep(50)) {
      WIN32_FIND_DATAW fd;
      win::FindHandle f(
          FindFirstFileW(win::Wide(dir.Sub("Apps\\.quarnel-nouveau-*")).c_str(), &fd));
      if (!f) continue;
      do {
        std::string name = win::Narrow(fd.cFileName);
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            (holding.empty() || sharedText(dir.Sub("Apps\\" + name + "\\app.txt")) == holding)) {
          return name;
        }
      } while (FindNextFileW(f.get(), &fd));
    }
    return "";
  }
  // Starts a relay for `zip` (renames retried for a minute) whose fresh
  // tree (the one whose app.txt reads `holding`, when given) a process
  // working in it keeps from being moved in; ends the application, and
  // returns once the relay has moved the installation aside and retries its
  // second rename.
  void stopBetweenRenames(const std::string& zip, const std::string& holding,
                          std::optional<Relay>& relay, std::optional<testing::CwdHolder>& holder) {
    {
      Env retry{{"QUARNEL_UPDATER_RETRY_SECONDS", "60"}};
      relay.emplace(start(zip, target));
    }
    const std::string fresh = freshDir(holding);
    ASSERT_FALSE(fresh.empty());
    holder.emplace(kCwdHolder, dir.Sub("Apps\\" + fresh), 60000, dir.Sub("held"));
    endApp();
    ASSERT_TRUE(waitFor(relay->journal, "renommage "));
    ASSERT_FALSE(Exists(target));
    ASSERT_TRUE(Exists(target + ".old"));
  }
  // A relay that installs "version A" over an installation of 6,000 more
  // files, returned once its update stands at the target while it still
  // removes the old tree.
  Relay olderRemovingItsOldTree() {
    for (int d = 0; d < 40; ++d) {
      const std::string sub = target + "\\bulk" + std::to_string(d);
      EXPECT_TRUE(CreateDirectoryW(win::Wide(sub).c_str(), nullptr));
      for (int f = 0; f < 150; ++f) {
        win::UniqueHandle h(CreateFileW(win::Wide(sub + "\\f" + std::to_string(f)).c_str(),
                                        GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        EXPECT_TRUE(h.valid());
      }
    }
    startApp();
    Relay older = start("small_a", target);
    endApp();
    bool removing = false;
    for (int i = 0; i < 12000 && !removing; ++i, Sleep(5)) {
      removing = Exists(target + ".old") && sharedText(target + "\\app.txt") == "version A";
    }
    EXPECT_TRUE(removing);
    return older;
  }
  static DWORD exitCode(Relay& r) {
    EXPECT_EQ(WaitForSingleObject(r.process.get(), 120000), WAIT_OBJECT_0);
    DWORD code = 0xFFFF;
    GetExitCodeProcess(r.process.get(), &code);
    return code;
  }
  static size_t count(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.starts_with(prefix); });
  }
  quarnel_updater::UpdateOutcome outcomeOf(const Relay& r) {
    return quarnel_updater::ReadLastUpdate(win::Wide(r.journal)).outcome;
  }

  win::UniqueHandle app_;
  DWORD appPid_ = 0;
  int count_ = 0;
};

// Whichever preparation ends first, the relay started last installs, once;
// those before it step aside with code 5 and relaunch nothing.  A later
// relay whose archive is refused costs the earlier one nothing.
TEST_F(Relays, TheRelayStartedLastInstalls) {
  Env probe{{"QU_PROBE_OUT", dir.Sub("probe.txt")}};
  struct Case {
    const char* name;
    std::vector<const char*> zips;  // in the order of the starts
    int refusedLast;                // the last relay's digest is wrong
    const char* installed;
  } cases[] = {
      {"two small", {"small_a", "small_b"}, false, "version B"},
      {"older slower", {"big_a", "small_b"}, false, "version B"},
      {"older faster", {"small_a", "big_b"}, false, "version B"},
      {"three", {"small_a", "small_b", "small_c"}, false, "version C"},
      {"newer refused", {"small_a", "small_b"}, true, "version A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(win::Wide(log).c_str());
    startApp();
    std::vector<Relay> relays;
    for (size_t i = 0; i < c.zips.size(); ++i) {
      relays.push_back(start(c.zips[i], target, c.refusedLast && i + 1 == c.zips.size()));
    }
    endApp();
    std::vector<DWORD> codes;
    for (Relay& r : relays) codes.push_back(exitCode(r));
    const size_t installer = c.refusedLast ? relays.size() - 2 : relays.size() - 1;
    for (size_t i = 0; i < relays.size(); ++i) {
      SCOPED_TRACE(i);
      DWORD want = i == installer ? 0 : i < installer ? 5 : 2;
      EXPECT_EQ(codes[i], want);
      EXPECT_EQ(outcomeOf(relays[i]), want == 0   ? UpdateOutcome::updated
                                      : want == 5 ? UpdateOutcome::superseded
                                                  : UpdateOutcome::archiveRefused);
    }
    EXPECT_EQ(ReadFile(target + "\\app.txt"), c.installed);
    EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});
    // The journal they share: the last run is that of the relay started
    // last, its outcome and its relaunch its own whatever lines follow.
    quarnel_updater::LastUpdate shared = outcome();
    EXPECT_EQ(shared.exitCode, c.refusedLast ? 2 : 0);
    EXPECT_EQ(shared.relaunchStarted, !c.refusedLast);
    auto l = lines();
    EXPECT_EQ(count(l, "mise a jour en place : "), 1u);
    EXPECT_EQ(count(l, "relance : "), 1u);
    EXPECT_EQ(count(l, "remplace par un relais plus recent"), installer);
  }
}

// Two relays for one installation from two copies of the relay inside it
// (not the same executable file) are not each other's programs: neither
// waits for the other as one, and the later archive ends in place long
// before the wait span.
TEST_F(Relays, CopiesOfTheRelayInsideAreNotProgramsOfTheInstallation) {
  Env probe{{"QU_PROBE_OUT", dir.Sub("probe.txt")}};
  Env span{{"QUARNEL_UPDATER_WAIT_SECONDS", "60"}};
  const std::string tools = target + "\\tools\\quarnel_updater.exe";
  const std::string top = target + "\\quarnel_updater.exe";
  ASSERT_TRUE(CreateDirectoryW(win::Wide(target + "\\tools").c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(win::Wide(kRelay).c_str(), win::Wide(tools).c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(win::Wide(kRelay).c_str(), win::Wide(top).c_str(), FALSE));
  startApp();
  Relay older = start("small_a", target, false, tools);
  Relay newer = start("small_b", target, false, top);
  endApp();
  EXPECT_EQ(exitCode(older), 5u);
  EXPECT_EQ(exitCode(newer), 0u);
  EXPECT_EQ(outcomeOf(older), UpdateOutcome::superseded);
  EXPECT_EQ(outcomeOf(newer), UpdateOutcome::updated);
  EXPECT_EQ(ReadFile(target + "\\app.txt"), "version B");
  auto l = lines();
  EXPECT_EQ(count(l, "programmes de l'installation encore ouverts"), 0u)
      << ::testing::PrintToString(journal(log, true));
  EXPECT_EQ(count(l, "attente des programmes de l'installation"), 0u);
  EXPECT_EQ(count(l, "remplace par un relais plus recent"), 1u);
  EXPECT_EQ(count(l, "mise a jour en place : "), 1u);
  EXPECT_EQ(count(l, "relance : "), 1u);
}

// With the relaunch after a failure asked for, a later relay whose archive
// is refused does not start the application while the earlier one installs:
// the application starts once, from the relay that installed.
TEST_F(Relays, ARefusedRelayLeavesTheRelaunchToTheOneInstalling) {
  Env probe{{"QU_PROBE_OUT", dir.Sub("probe.txt")}};
  Env onFailure{{"QUARNEL_UPDATER_RELAUNCH_ON_FAILURE", "1"}};
  startApp();
  Relay good = start("small_a", target);
  Relay refused = start("small_b", target, /*wrongDigest=*/true);
  endApp();
  EXPECT_EQ(exitCode(refused), 2u);
  EXPECT_EQ(exitCode(good), 0u);
  EXPECT_EQ(ReadFile(target + "\\app.txt"), "version A");
  auto l = lines();
  EXPECT_EQ(count(l, "relance : "), 1u);
  EXPECT_EQ(count(l, "pas de relance : un autre relais (pid "), 1u);
  EXPECT_EQ(quarnel_updater::ReadLastUpdate(win::Wide(refused.journal)).outcome,
            UpdateOutcome::archiveRefused);
  EXPECT_FALSE(quarnel_updater::ReadLastUpdate(win::Wide(refused.journal)).relaunchStarted);
  EXPECT_TRUE(quarnel_updater::ReadLastUpdate(win::Wide(good.journal)).relaunchStarted);
  EXPECT_EQ(count(journal(refused.journal), "relance : "), 0u);
}

// The newer relay is killed between its two renames (its fresh tree held,
// the move into place retried): the older relay it had superseded takes
// over with its own update, putting the old tree back first; nothing is
// left missing and the application starts once.
TEST_F(Relays, SupersederKilledBetweenItsRenames) {
  Env probe{{"QU_PROBE_OUT", dir.Sub("probe.txt")}};
  startApp();
  Relay older = start("small_a", target);
  std::optional<Relay> newer;
  std::optional<testing::CwdHolder> holder;
  // The newer relay's fresh tree: the one that holds version B.
  stopBetweenRenames("small_b", "version B", newer, holder);
  if (HasFatalFailure()) return;
  // The older relay waits for the newer one before the kill, so that what
  // it writes after is known.
  ASSERT_TRUE(waitFor(older.journal, "un relais plus recent (pid "));
  TerminateProcess(newer->process.get(), 9);
  WaitForSingleObject(newer->process.get(), 10000);
  EXPECT_EQ(exitCode(older), 0u);
  holder.reset();
  EXPECT_EQ(ReadFile(target + "\\app.txt"), "version A");
  EXPECT_FALSE(Exists(target + ".old"));
  auto l = lines();
  EXPECT_EQ(count(l, "le relais plus recent (pid "), 1u);
  EXPECT_EQ(count(l, "ancienne version remise en place"), 1u);
  EXPECT_EQ(count(l, "mise a jour en place : "), 1u);
  EXPECT_EQ(count(l, "relance : "), 1u);
  EXPECT_EQ(outcomeOf(older), UpdateOutcome::updated);
}

// The newer relay is killed right after its second rename, before it could
// tell the others (this test plays it: its place taken in the relays' file,
// its renames made, then its handle closed as a kill closes it).  The older
// relay, which it had superseded, finds the newer tree at the target and
// the old one beside it: it leaves the newer version in place, removes the
// old tree and installs nothing.
TEST_F(Relays, SupersederKilledAfterItsSecondRename) {
  Env probe{{"QU_PROBE_OUT", dir.Sub("probe.txt")}};
  startApp();
  Relay older = start("small_a", target);
  {
    auto store = relays::openRelayFile(relays::relaysFilePath(target, fs::System()));
    ASSERT_TRUE(store) << store.error().message();
    auto newer =
        relays::Coordinator::Join(std::move(*store), target, GetCurrentProcessId(), SystemClock());
    ASSERT_TRUE(newer) << newer.error().message();
    (*newer)->Prepared(true);
    RecordingLog quiet;
    ASSERT_EQ((*newer)->AwaitTurn(Duration{0}, quiet).kind, Turn::kSwap);
    (*newer)->Renaming();
    const std::string fresh = dir.Sub("Apps\\.quarnel-nouveau-1");
    testing::MakeDirs(fresh);
    testing::WriteFile(fresh + "\\app.txt", "version N");
    ASSERT_TRUE(MoveFileW(win::Wide(target).c_str(), win::Wide(target + ".old").c_str()));
    ASSERT_TRUE(MoveFileW(win::Wide(fresh).c_str(), win::Wide(target).c_str()));
    // Killed: its entry stays in the table, its locks go with its handle.
    (*newer)->Forget();
  }
  endApp();
  EXPECT_EQ(exitCode(older), 5u);
  EXPECT_EQ(ReadFile(target + "\\app.txt"), "version N");
  EXPECT_FALSE(Exists(target + ".old"));
  EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});
  auto l = lines();
  EXPECT_EQ(count(l, "relais arrete pendant la bascule de " + target), 1u);
  EXPECT_EQ(count(l, "remplace par un relais plus recent"), 1u);
  EXPECT_EQ(count(l, "mise a jour en place : "), 0u);
  EXPECT_EQ(outcomeOf(older), UpdateOutcome::superseded);
}

// An older relay is removing a large old tree when a newer one starts: the
// older one leaves the start of the application to the newer one, which
// waits for it, looks at the installation's programs again, and puts its
// own update in place.  One start of the application, in the newer version.
TEST_F(Relays, NewerRelayArrivesWhileTheOldTreeIsRemoved) {
  Env probe{{"QU_PROBE_OUT", dir.Sub("probe.txt")}};
  Relay older = olderRemovingItsOldTree();
  Relay newer = start("small_b", target);
  EXPECT_EQ(exitCode(older), 0u);
  EXPECT_EQ(exitCode(newer), 0u);
  EXPECT_EQ(ReadFile(target + "\\app.txt"), "version B");
  auto l = lines();
  EXPECT_EQ(count(l, "mise a jour en place : "), 2u);
  EXPECT_EQ(count(l, "relance : "), 1u);
  EXPECT_EQ(count(journal(older.journal), "pas de relance : un relais plus recent (pid "), 1u);
  EXPECT_EQ(count(journal(newer.journal), "relance : "), 1u);
  EXPECT_FALSE(quarnel_updater::ReadLastUpdate(win::Wide(older.journal)).relaunchStarted);
  EXPECT_TRUE(quarnel_updater::ReadLastUpdate(win::Wide(newer.journal)).relaunchStarted);
}

// The same, and the newer relay's swap fails: the application that the
// older relay updated and left to it to start is started by it, though the
// relaunch after failures was not asked for.
TEST_F(Relays, ANewerRelayThatTookOverAndFailedStartsTheUpdatedApplication) {
  Env probe{{"QU_PROBE_OUT", dir.Sub("probe.txt")}};
  Relay older = olderRemovingItsOldTree();
  std::optional<Relay> newer;
  {
    Env fail{{"QUARNEL_UPDATER_TEST_FAIL_SWAP", "second-rename"}};
    newer.emplace(start("small_b", target));
  }
  EXPECT_EQ(exitCode(older), 0u);
  EXPECT_EQ(exitCode(*newer), 3u);
  EXPECT_EQ(ReadFile(target + "\\app.txt"), "version A");
  auto l = lines();
  EXPECT_EQ(count(l, "mise a jour en place : "), 1u);
  EXPECT_EQ(count(l, "relance : "), 1u);
  EXPECT_EQ(count(journal(older.journal), "pas de relance : un relais plus recent (pid "), 1u);
  EXPECT_EQ(count(journal(newer->journal), "relance : "), 1u);
  EXPECT_TRUE(quarnel_updater::ReadLastUpdate(win::Wide(newer->journal)).relaunchStarted);
}

// With the relaunch after a failure asked for, a relay that failed and
// started the application leaves no mark that stops a relay started after
// that start from doing the same, even while the first one still runs.
TEST_F(Relays, AnEarlierRelaunchDoesNotStopALaterOne) {
  Env probe{{"QU_PROBE_OUT", dir.Sub("probe.txt")}};
  Env onFailure{{"QUARNEL_UPDATER_RELAUNCH_ON_FAILURE", "1"}};
  startApp();
  Relay first = start("small_a", target, /*wrongDigest=*/true);
  endApp();
  ASSERT_TRUE(waitFor(first.journal, "relance : "));
  Relay second = start("small_b", target, /*wrongDigest=*/true);
  EXPECT_EQ(exitCode(first), 2u);
  EXPECT_EQ(exitCode(second), 2u);
  EXPECT_EQ(count(journal(first.journal), "relance : "), 1u);
  EXPECT_EQ(count(journal(second.journal), "relance : "), 1u);
  EXPECT_EQ(count(lines(), "pas de relance"), 0u);
  EXPECT_TRUE(quarnel_updater::ReadLastUpdate(win::Wide(second.journal)).relaunchStarted);
}

// While a relay's swap has the installation moved aside, a second relay
// that spells the target otherwise meets the same lock: it waits, then
// installs after the first one, which ends normally.
TEST_F(Relays, SecondSpellingWaitsWhileTheInstallationIsAway) {
  Env probe{{"QU_PROBE_OUT", dir.Sub("probe.txt")}};
  startApp();
  std::optional<Relay> first;
  std::optional<testing::CwdHolder> holder;
  stopBetweenRenames("small_a", "", first, holder);
  if (HasFatalFailure()) return;

  std::string other = testing::OtherVolumeSpelling(dir.Sub("Apps"));
  if (other.empty()) other = dir.Sub("Apps");
  other += "/prog";
  std::replace(other.begin(), other.end(), '\\', '/');
  Relay second = start("small_b", other);
  EXPECT_TRUE(waitFor(second.journal, ") met a jour " + other + ", attente"));
  holder.reset();
  EXPECT_EQ(exitCode(*first), 0u);
  EXPECT_EQ(exitCode(second), 0u);
  EXPECT_EQ(ReadFile(target + "\\app.txt"), "version B");
  // The installation is spelt as the second relay spelt it.
  auto left = parentNames();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(winpath::SameName(left[0], "Prog/")) << left[0];
  auto l = lines();
  EXPECT_EQ(count(l, "mise a jour en place : "), 2u);
  EXPECT_EQ(count(l, "RETOUR ARRIERE IMPOSSIBLE"), 0u);
  EXPECT_EQ(count(l, "ancienne version remise en place"), 0u);
}

// What another program can do with the relays' file, when it can open it at
// all: hold its lock for longer than the wait (nothing is touched, and the
// journal says another program has it, not a relay), fill it with anything
// (read as empty: nothing blocks), or stand a link at its name (refused:
// the relay goes on alone).  Who can open it: the file's permissions.
TEST_F(Update, RelaysFileInTheHandsOfAnotherProgram) {
  const std::string file = target + ".quarnel-relais";
  // Only the system, Administrators and the relay's owner may open it, and
  // nothing is inherited from the parent.
  ASSERT_EQ(runHandedOver(kRelay, args(), dir), 0u);
  {
    win::UniqueHandle h(CreateFileW(win::Wide(file).c_str(), READ_CONTROL,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h.valid());
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(GetSecurityInfo(h.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &sd),
              ERROR_SUCCESS);
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    const std::string sddl = win::Narrow(text);
    LocalFree(text);
    LocalFree(sd);
    std::printf("relays' file permissions: %s\n", sddl.c_str());
    // Nobody but the system, Administrators and the relay's owner: no
    // Everyone, Users, Authenticated Users or interactive logon entry.
    for (const char* others : {";WD)", ";BU)", ";AU)", ";IU)", ";BG)"}) {
      EXPECT_EQ(sddl.find(others), std::string::npos) << sddl;
    }
    EXPECT_NE(sddl.find("(A;;FA;;;SY)"), std::string::npos) << sddl;
    // Wine keeps the permissions as Unix mode bits and gives them back as
    // the owner's and the system's entries, without the protection flag.
    if (!testing::UnderWine()) {
      EXPECT_TRUE(sddl.starts_with("D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;")) << sddl;
      EXPECT_EQ(std::count(sddl.begin(), sddl.end(), '('), 3) << sddl;
    }
  }

  // Its lock held for the whole run by a program that opened the file once
  // the relay had registered: one line, then exit 4 at the span.
  DeleteFileW(win::Wide(log).c_str());
  testing::WriteFile(target + "\\app.txt", "version 0");
  const std::string beforeHeld = ReadFile(target + "\\app.txt");
  win::UniqueHandle other(CreateFileW(win::Wide(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
  ASSERT_TRUE(other.valid());
  std::thread locker([&] {
    // Registered: the table names one more relay than before.
    const std::string was = sharedText(file);
    for (int i = 0; i < 600 && sharedText(file) == was; ++i) Sleep(20);
    OVERLAPPED ov{};
    ov.Offset = 0x40000000;
    EXPECT_TRUE(LockFileEx(other.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov));
  });
  {
    Env env{{"QUARNEL_UPDATER_WAIT_SECONDS", "2"}};
    EXPECT_EQ(runHandedOver(kRelay, args(), dir), 4u);
  }
  locker.join();
  other.Reset();
  EXPECT_EQ(ReadFile(target + "\\app.txt"), beforeHeld);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         start(), "processus %PID termine",
                         "verrou de " + target + " tenu par un autre programme, attente",
                         "verrou de l'installation tenu par un autre programme, toujours pris "
                         "apres 2s"}));
  EXPECT_EQ(outcome().outcome, UpdateOutcome::waitExceeded);

  // Anything in it: read as an empty table.
  DeleteFileW(win::Wide(log).c_str());
  testing::WriteFile(file, std::string(4096, 'x'));
  EXPECT_EQ(runHandedOver(kRelay, args(), dir), 0u);
  EXPECT_EQ(snapshot(target), snapshot(kFixtures + "\\good.expected"));

  // A link at its name: not followed, not written; the relay goes on alone.
  DeleteFileW(win::Wide(log).c_str());
  ASSERT_TRUE(DeleteFileW(win::Wide(file).c_str()));
  const std::string elsewhere = dir.Sub("elsewhere.txt");
  testing::WriteFile(elsewhere, "keep");
  if (CreateSymbolicLinkW(win::Wide(file).c_str(), win::Wide(elsewhere).c_str(), 0)) {
    EXPECT_EQ(runHandedOver(kRelay, args(), dir), 0u);
    EXPECT_EQ(ReadFile(elsewhere), "keep");
    // Wine opens its link itself without telling it from a file: nothing is
    // written through it all the same.
    if (!testing::UnderWine()) {
      auto l = lines();
      ASSERT_GE(l.size(), 2u);
      EXPECT_TRUE(l[1].starts_with("ordre des relais non garanti : ")) << l[1];
    }
  }
}

TEST_F(Update, RelaunchThatCannotStartStillSucceeds) {
  std::string relaunch = target + "\\missing.exe";
  EXPECT_EQ(runHandedOver(kRelay, args(relaunch), dir), 0u);
  EXPECT_EQ(snapshot(target), snapshot(kFixtures + "\\good.expected"));
  auto l = lines();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0], start(relaunch));
  EXPECT_EQ(l[2], "mise a jour en place : " + target);
  EXPECT_EQ(l[3].rfind("relance de " + relaunch + " : fork/exec " + relaunch + ": ", 0), 0u)
      << l[3];
}

TEST_F(Update, RelaunchStartsInTheInstallation) {
  // The probe lives outside the installation; it reports where it started.
  std::string probeOut = dir.Sub("probe.txt");
  Env env{{"QU_PROBE_OUT", probeOut}};
  EXPECT_EQ(runHandedOver(kRelay, args(kProbe), dir), 0u);
  EXPECT_EQ(lines().back(), "relance : " + kProbe);
  EXPECT_TRUE(outcome().relaunchStarted);
  std::string report = testing::ReadFileWhenReady(probeOut);
  EXPECT_NE(report.find("cwd=" + target + "\n"), std::string::npos) << report;
}

// Asked to, the relay gives the application back after a failure that left
// the old installation in place: the relaunch program starts in the
// installation, after the failure's line, and the exit code stays the
// failure's.  Not asked, nothing starts.
TEST_F(Update, AfterAFailureTheApplicationStartsAgainWhenAsked) {
  const std::string probeOut = dir.Sub("probe.txt");
  Env probe{{"QU_PROBE_OUT", probeOut}};
  struct {
    const char* name;
    const char* archive;
    bool failSwap;
    DWORD code;
    UpdateOutcome outcome;
    std::string failure;  // the failure's line, or its beginning
  } cases[] = {
      {"refused archive", "refused", false, 2, UpdateOutcome::archiveRefused,
       "archive refusee : archive invalide : chemin traversant ou absolu \"../evil.txt\""},
      {"failed swap", "good", true, 3, UpdateOutcome::replacementFailed,
       "remplacement impossible : seconde renomination sabotee "
       "(QUARNEL_UPDATER_TEST_FAIL_SWAP)"},
  };
  for (const auto& c : cases) {
    for (bool asked : {true, false}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(asked ? "asked" : "not asked");
      useArchive(c.archive);
      DeleteFileW(win::Wide(log).c_str());
      DeleteFileW(win::Wide(probeOut).c_str());
      Env fail{{"QUARNEL_UPDATER_TEST_FAIL_SWAP", c.failSwap ? "second-rename" : ""}};
      std::vector<std::string> a = args(kProbe);
      if (asked) a.insert(a.end(), {"--relaunch-on-failure", "1"});
      EXPECT_EQ(runHandedOver(kRelay, a, dir), c.code);
      EXPECT_EQ(snapshot(target), before);
      EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});
      auto l = lines();
      ASSERT_GE(l.size(), 3u);
      quarnel_updater::LastUpdate u = outcome();
      EXPECT_EQ(u.outcome, c.outcome);
      EXPECT_EQ(u.exitCode, static_cast<int>(c.code));
      EXPECT_EQ(u.relaunchStarted, asked);
      if (!asked) {
        EXPECT_EQ(l.back(), c.failure);
        EXPECT_FALSE(Exists(probeOut));  // the relay has ended: nothing will start now
        continue;
      }
      EXPECT_EQ(l[l.size() - 2], c.failure);
      EXPECT_EQ(l.back(), "relance : " + kProbe);
      EXPECT_EQ(u.outcomeLine.substr(20), c.failure);
      std::string report = testing::ReadFileWhenReady(probeOut);
      EXPECT_NE(report.find("cwd=" + target + "\n"), std::string::npos) << report;
    }
  }

  // The relaunch program missing: its line, and the failure's exit code.
  DeleteFileW(win::Wide(log).c_str());
  useArchive("refused");
  std::string missing = target + "\\missing.exe";
  std::vector<std::string> a = args(missing);
  a.insert(a.end(), {"--relaunch-on-failure", "1"});
  EXPECT_EQ(runHandedOver(kRelay, a, dir), 2u);
  EXPECT_EQ(lines().back().rfind("relance de " + missing + " : fork/exec " + missing + ": ", 0), 0u)
      << lines().back();
  EXPECT_EQ(outcome().outcome, UpdateOutcome::archiveRefused);
  EXPECT_FALSE(outcome().relaunchStarted);
}

// The entry bound an application gives: an archive of more entries is
// refused before anything is written, one within it installs whole.
TEST_F(Update, EntryBoundFromTheApplication) {
  useArchive("many");
  std::vector<std::string> a = args();
  a.insert(a.end(), {"--max-entries", "50"});
  EXPECT_EQ(runHandedOver(kRelay, a, dir), 2u);
  EXPECT_EQ(lines().back(), "archive refusee : archive invalide : 51 entree(s), au plus 50");
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});

  DeleteFileW(win::Wide(log).c_str());
  a.back() = "51";
  EXPECT_EQ(runHandedOver(kRelay, a, dir), 0u);
  EXPECT_EQ(lines().back(), "mise a jour en place : " + target);
  auto tree = snapshot(target);
  EXPECT_EQ(tree.size(), 51u + 3u);  // the files and their three directories
  EXPECT_EQ(tree["d0/f00.txt"], "0");
  EXPECT_EQ(tree["d2/f50.txt"], "50");
}

TEST_F(Update, ArgumentErrorWritesNothing) {
  Result r = runDirect(kRelay, {"--log", log, "--pid", "12", "--archive", "relative.zip"});
  EXPECT_EQ(r.code, 1u);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "quarnel_updater : --archive doit etre un chemin absolu");
  EXPECT_NE(r.err.find("usage : quarnel_updater --pid <pid>"), std::string::npos);
  EXPECT_FALSE(Exists(log));
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(outcome().outcome, UpdateOutcome::noRun);
}

TEST_F(Update, RefusedArchivesLeaveNoTrace) {
  struct {
    const char* archive;
    bool wrongDigest;
    const char* linePrefix;
  } cases[] = {
      {"good", true, "archive refusee : archive invalide : empreinte "},
      {"refused", false,
       "archive refusee : archive invalide : chemin traversant ou absolu \"../evil.txt\""},
      {"reserved", false,
       "archive refusee : archive invalide : nom interdit sous Windows \"docs/CON.txt\""},
      {"overrun", false, "extraction : archive invalide : big.txt : zip: not a valid zip file"},
      // Names no Windows file system can hold side by side: refused before
      // anything is written, not failed half-way through the extraction.
      {"fileclash", false,
       "archive refusee : archive invalide : entree \"a/b\" sous le fichier \"a\""},
      {"caseclash", false,
       "archive refusee : archive invalide : entree \"Runtimeconfig.class\" confondue avec "
       "\"RuntimeConfig.class\" sous Windows"},
      {"wildcard", false,
       "archive refusee : archive invalide : nom interdit sous Windows \"a*b.txt\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    useArchive(c.archive);
    if (c.wrongDigest) sha = std::string(64, 'A');
    DeleteFileW(win::Wide(log).c_str());
    EXPECT_EQ(runHandedOver(kRelay, args(), dir), 2u);
    EXPECT_EQ(snapshot(target), before);
    EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});
    auto l = lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[2].rfind(c.linePrefix, 0), 0u) << l[2];
    EXPECT_EQ(outcome().outcome, UpdateOutcome::archiveRefused);
    EXPECT_TRUE(Exists(archive));
  }
}

TEST_F(Update, ReplacementFailuresKeepTheOldInstallation) {
  useArchive("corrupt");
  EXPECT_EQ(runHandedOver(kRelay, args(), dir), 3u);
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});
  EXPECT_EQ(lines().back().rfind("extraction : ", 0), 0u) << lines().back();
  EXPECT_EQ(lines().back().find("archive invalide"), std::string::npos) << lines().back();
  EXPECT_EQ(outcome().outcome, UpdateOutcome::replacementFailed);

  useArchive("good");
  DeleteFileW(win::Wide(log).c_str());
  Env env{{"QUARNEL_UPDATER_TEST_FAIL_SWAP", "second-rename"}};
  EXPECT_EQ(runHandedOver(kRelay, args(), dir), 3u);
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});
  EXPECT_EQ(lines(), (std::vector<std::string>{start(), "processus %PID termine",
                                               "ancienne version remise en place",
                                               "remplacement impossible : seconde renomination "
                                               "sabotee (QUARNEL_UPDATER_TEST_FAIL_SWAP)"}));
  EXPECT_EQ(outcome().outcome, UpdateOutcome::replacementFailed);
}

TEST_F(Update, NameThousandsOfLevelsDeep) {
  // Making the parents of a name 8,020 levels deep must neither recurse nor
  // leave the fresh directory behind when the file system refuses a level.
  useArchive("deep");
  DWORD code = runHandedOver(kRelay, args(), dir);
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});
  auto l = lines();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[2].rfind("extraction : mkdir ", 0), 0u) << l[2].substr(0, 300);
}

// Whatever the preparation is doing when the wait runs out (a small archive
// long unpacked, or one large entry still being written) it stops, and what
// it unpacked goes with the fresh directory.
TEST_F(Update, ApplicationThatOutlivesTheWait) {
  Env env{{"QUARNEL_UPDATER_WAIT_SECONDS", "1"},
          {"QUARNEL_UPDATER_MAX_UNPACKED_BYTES", "10000000000"}};
  for (const char* name : {"good", "zeros"}) {
    SCOPED_TRACE(name);
    useArchive(name);
    DeleteFileW(win::Wide(log).c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = quoteArg(kSleeper) + L" 60000";
    ASSERT_TRUE(testing::StartProcess(win::Wide(kSleeper).c_str(), cmd.data(), FALSE, 0, &si, &pi));
    std::vector<std::string> a = args();
    a.insert(a.begin(), {"--pid", std::to_string(pi.dwProcessId)});
    Result r = runDirect(kRelay, a);
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_EQ(r.code, 4u);
    auto l = journal(log);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1], "attente du processus " + std::to_string(pi.dwProcessId) +
                        " : toujours vivant apres 1s");
    EXPECT_EQ(snapshot(target), before);
    EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});
    EXPECT_TRUE(Exists(archive));
    EXPECT_EQ(outcome().outcome, UpdateOutcome::waitExceeded);
  }
}

// A program of the installation that the application started and that
// outlives it: the relay names it, waits for it within the wait span, and
// swaps only once it has ended; past the span, exit code 4 with the
// installation untouched.
class InstallationProgram : public Update {
 protected:
  void SetUp() override {
    Update::SetUp();
    helper = target + "\\bin\\helper.exe";
    CreateDirectoryW(win::Wide(target + "\\bin").c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(win::Wide(kHelper).c_str(), win::Wide(helper).c_str(), FALSE));
    before = snapshot(target);
    report = dir.Sub("helper.report");
  }
  void TearDown() override {
    // A helper the relay gave up on is ended here, so that its directory
    // can go.
    if (pid != 0) {
      HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
      if (h) {
        TerminateProcess(h, 0);
        WaitForSingleObject(h, 10000);
        CloseHandle(h);
      }
    }
  }
  // The application's start of its helper, which lives `ms` and reports
  // whether the old installation's own file was still there at its end.
  std::string helperCommand(int ms) {
    return "\"" + helper + "\" " + std::to_string(ms) + " --watch \"" + target +
           "\\data\\old.txt\" --report \"" + report + "\"";
  }
  // The helper's id, from the journal line that names it.
  void takePid(const std::string& line) {
    size_t at = line.find("helper.exe pid ");
    ASSERT_NE(at, std::string::npos) << line;
    pid = static_cast<DWORD>(std::stoul(line.substr(at + 15)));
  }

  std::string helper, report;
  DWORD pid = 0;
};

TEST_F(InstallationProgram, WaitedForThenUpdated) {
  Env env{{"QU_STANDIN_START", helperCommand(2500)}};
  EXPECT_EQ(runHandedOver(kRelay, args(), dir), 0u);
  // The helper saw the old installation to its end: the swap came after.
  EXPECT_EQ(ReadFile(report), "present");
  EXPECT_EQ(snapshot(target), snapshot(kFixtures + "\\good.expected"));
  auto l = lines();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[1], "processus %PID termine");
  const std::string found =
      "programmes de l'installation encore ouverts, attente : helper.exe pid ";
  EXPECT_EQ(l[2].substr(0, found.size()), found) << l[2];
  takePid(l[2]);
  EXPECT_EQ(l[3], "mise a jour en place : " + target);
  EXPECT_EQ(outcome().outcome, UpdateOutcome::updated);
}

// The installation named in other letter case, through its 8.3 alias, or
// (on Windows) through a junction, is the same directory: its helper is
// found and waited for all the same.
TEST_F(InstallationProgram, FoundWhateverSpellingTheTargetHas) {
  std::string upper = target;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const std::string alias = testing::ShortPath(target);
  const std::string real = target;
  // Wine makes no usable junction.
  std::string junction;
  if (!testing::UnderWine() && testing::MakeJunction(dir.Sub("Link"), dir.Sub("Apps")) == 0) {
    junction = dir.Sub("Link\\Prog");
  }
  for (const std::string& spelling : {upper, alias, junction}) {
    if (spelling == real || spelling.empty()) continue;  // no 8.3 names on this volume
    SCOPED_TRACE(spelling);
    DeleteFileW(win::Wide(log).c_str());
    DeleteFileW(win::Wide(report).c_str());
    testing::DeleteTree(real);
    copyTree(kFixtures + "\\install_v1", real);
    CreateDirectoryW(win::Wide(real + "\\bin").c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(win::Wide(kHelper).c_str(), win::Wide(helper).c_str(), FALSE));
    Env env{{"QU_STANDIN_START", helperCommand(1500)}};
    target = spelling;
    DWORD code = runHandedOver(kRelay, args(), dir);
    target = real;
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(ReadFile(report), "present");
    auto l = lines();
    ASSERT_EQ(l.size(), 4u);
    takePid(l[2]);
    pid = 0;  // it has ended
  }
}

TEST_F(InstallationProgram, OutlivingTheSpanLeavesTheInstallation) {
  Env env{{"QU_STANDIN_START", helperCommand(60000)}, {"QUARNEL_UPDATER_WAIT_SECONDS", "2"}};
  EXPECT_EQ(runHandedOver(kRelay, args(), dir), 4u);
  auto l = lines();
  ASSERT_EQ(l.size(), 4u);
  takePid(l[2]);
  EXPECT_EQ(l[3],
            "attente des programmes de l'installation : toujours actifs apres 2s : "
            "helper.exe pid " +
                std::to_string(pid));
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});
  EXPECT_EQ(outcome().outcome, UpdateOutcome::waitExceeded);
  EXPECT_EQ(outcome().exitCode, 4);
}

// A watchdog outside the installation starts the installation's helper
// again as soon as it ends: the moment between two helpers, in which the
// system's list shows neither, is not taken for their end.  The wait runs
// to its span (exit 4), the installation untouched.
TEST_F(InstallationProgram, RestartedByAWatchdogWithoutAPause) {
  for (int lifetime : {100, 1000}) {
    SCOPED_TRACE(lifetime);
    DeleteFileW(win::Wide(log).c_str());
    const std::string cmd =
        "\"" + kWatchdog + "\" \"" + helper + "\" " + std::to_string(lifetime) + " 0 7000";
    Env env{{"QU_STANDIN_START", cmd}, {"QUARNEL_UPDATER_WAIT_SECONDS", "3"}};
    const ULONGLONG started = GetTickCount64();
    EXPECT_EQ(runHandedOver(kRelay, args(), dir), 4u);
    auto l = lines();
    ASSERT_GE(l.size(), 3u);
    EXPECT_TRUE(l.back().starts_with(
        "attente des programmes de l'installation : toujours actifs apres 3s : helper.exe pid "))
        << l.back();
    EXPECT_EQ(snapshot(target), before);
    EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});
    // The watchdog and its last helper end on their own.
    const ULONGLONG spent = GetTickCount64() - started;
    if (spent < 8500) Sleep(static_cast<DWORD>(8500 - spent));
  }
}

// On Windows a DLL of the installation that another program has loaded
// keeps the installation from being renamed; that program runs from
// elsewhere, so it is not waited for, and the refused swap names it.
TEST_F(Update, ProgramHoldingADllOfTheInstallationIsNamed) {
  QU_WINDOWS_ONLY("Wine renames a directory whose files are in use");
  Env env{{"QUARNEL_UPDATER_RETRY_SECONDS", "1"}};
  const std::string dll = target + "\\helper_dll.dll";
  ASSERT_TRUE(CopyFileW(win::Wide(kHelperDll).c_str(), win::Wide(dll).c_str(), FALSE));
  const auto installed = snapshot(target);
  const std::string ready = dir.Sub("dll.report");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd =
      quoteArg(kHelper) + L" 60000 --load " + quoteArg(dll) + L" --report " + quoteArg(ready);
  ASSERT_TRUE(testing::StartProcess(win::Wide(kHelper).c_str(), cmd.data(), FALSE, 0, &si, &pi));
  for (int i = 0; i < 1000 && !Exists(ready + ".ready"); ++i) Sleep(10);
  DWORD code = runHandedOver(kRelay, args(), dir);
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(snapshot(target), installed);
  EXPECT_EQ(outcome().outcome, UpdateOutcome::replacementFailed);
  const std::string last = lines().back();
  EXPECT_EQ(last.rfind("remplacement impossible : ", 0), 0u) << last;
  EXPECT_NE(last.find(" (utilise par " + winpath::Base(kHelper) + " pid " +
                      std::to_string(pi.dwProcessId)),
            std::string::npos)
      << last;
}

// The preparation beside the wait gives what the stages in order give: the
// journal, the exit code and the tree, for an update and for each kind of
// failure.
TEST_F(Update, SameOutcomeBesideTheWaitAsInOrder) {
  struct Outcome {
    DWORD code;
    std::vector<std::string> lines;
    std::map<std::string, std::string> tree, parent;
  };
  auto once = [&](const std::string& name, bool wrongDigest, bool inOrder) {
    TempDir run;
    std::string prog = run.Sub("Apps\\Prog"), zip = run.Sub(name + ".zip");
    std::string journalPath = run.Sub("journal.log");
    copyTree(kFixtures + "\\install_v1", prog);
    CopyFileW(win::Wide(kFixtures + "\\" + name + ".zip").c_str(), win::Wide(zip).c_str(), FALSE);
    std::string digest =
        wrongDigest ? std::string(64, 'A') : ReadFile(kFixtures + "\\" + name + ".zip.sha256");
    Env env{{"QUARNEL_UPDATER_TEST_IN_ORDER", inOrder ? "1" : "0"}};
    Outcome o;
    o.code = runHandedOver(
        kRelay, {"--archive", zip, "--sha256", digest, "--target", prog, "--log", journalPath},
        run);
    for (std::string l : journal(journalPath)) {
      for (size_t at; (at = l.find(run.path())) != std::string::npos;)
        l.replace(at, run.path().size(), "T");
      size_t digits = l.find_first_of("0123456789", l.find("processus ") == 0 ? 0 : l.size());
      if (l.find("pid=") != std::string::npos) digits = l.find("pid=") + 4;
      if (digits < l.size())
        l.replace(digits, l.find_first_not_of("0123456789", digits) - digits, "N");
      // The fresh directory's number is drawn at random.
      if (size_t at = l.find(".quarnel-nouveau-"); at != std::string::npos) {
        at += strlen(".quarnel-nouveau-");
        l.replace(at, l.find_first_not_of("0123456789", at) - at, "N");
      }
      o.lines.push_back(l);
    }
    o.tree = snapshot(prog);
    o.parent = snapshot(run.Sub("Apps"));
    // The relays' file holds this run's ticket and pid: its presence counts.
    if (auto f = o.parent.find("Prog.quarnel-relais"); f != o.parent.end()) f->second.clear();
    return o;
  };
  struct {
    const char* archive;
    bool wrongDigest;
  } cases[] = {{"good", false},
               {"good", true},
               {"refused", false},
               {"overrun", false},
               {"fileclash", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    SCOPED_TRACE(c.wrongDigest);
    Outcome inOrder = once(c.archive, c.wrongDigest, true);
    Outcome beside = once(c.archive, c.wrongDigest, false);
    EXPECT_EQ(beside.code, inOrder.code);
    EXPECT_EQ(beside.lines, inOrder.lines);
    EXPECT_EQ(beside.tree, inOrder.tree);
    EXPECT_EQ(beside.parent, inOrder.parent);
    EXPECT_GE(inOrder.lines.size(), 3u);
  }
}

TEST_F(Update, RelayInsideTheInstallationIsParked) {
  std::string inner = target + "\\quarnel_updater.exe";
  ASSERT_TRUE(CopyFileW(win::Wide(kRelay).c_str(), win::Wide(inner).c_str(), FALSE));
  EXPECT_EQ(runHandedOver(inner, args(), dir), 0u);
  EXPECT_EQ(snapshot(target), snapshot(kFixtures + "\\good.expected"));
  auto parked = parentNames();
  ASSERT_EQ(parked.size(), 2u);
  EXPECT_EQ(parked[0], "Prog/");
  EXPECT_EQ(parked[1].rfind("quarnel_updater-", 0), 0u);
  auto l = lines();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[2],
            "exe du relais exile en " + dir.Sub("Apps\\" + parked[1]) + " le temps de la bascule");

  // The next run cleans the parked file up.
  DeleteFileW(win::Wide(log).c_str());
  EXPECT_EQ(runHandedOver(kRelay, args(), dir), 0u);
  EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});
}

// A relay that runs from inside the installation parks itself beside it for
// the swap; when the run ends with the old installation in place (exit 3),
// the relay is back where it was and the installation is exactly as before,
// so that the application can update again.
class RelayInside : public Update {
 protected:
  void SetUp() override {
    Update::SetUp();
    inner = target + "\\quarnel_updater.exe";
    ASSERT_TRUE(CopyFileW(win::Wide(kRelay).c_str(), win::Wide(inner).c_str(), FALSE));
    before = snapshot(target);
  }
  // Runs the relay from inside; checks exit code 3, the installation as it
  // was, and the journal's account of the move aside and back, then returns
  // the lines after the one that says the relay is back.
  std::vector<std::string> failOnce() {
    EXPECT_EQ(runHandedOver(inner, args(), dir), 3u);
    EXPECT_EQ(snapshot(target), before);
    auto l = lines();
    auto exiled = std::find_if(l.begin(), l.end(), [](const std::string& line) {
      return line.starts_with("exe du relais exile en ") &&
             line.ends_with(" le temps de la bascule");
    });
    auto back = std::find(l.begin(), l.end(), "exe du relais remis en " + inner);
    EXPECT_NE(exiled, l.end());
    EXPECT_NE(back, l.end());
    EXPECT_LT(exiled, back);
    EXPECT_EQ(outcome().outcome, UpdateOutcome::replacementFailed);
    return back == l.end() ? std::vector<std::string>{}
                           : std::vector<std::string>(back + 1, l.end());
  }
  // The relay left inside can still update the installation.
  void updatesAfterwards() {
    DeleteFileW(win::Wide(log).c_str());
    EXPECT_EQ(runHandedOver(inner, args(), dir), 0u);
    EXPECT_EQ(snapshot(target), snapshot(kFixtures + "\\good.expected"));
    EXPECT_EQ(outcome().outcome, UpdateOutcome::updated);
  }
  std::string inner;
};

TEST_F(RelayInside, ComesBackWhenTheFreshTreeCannotBePlaced) {
  {
    Env env{{"QUARNEL_UPDATER_TEST_FAIL_SWAP", "second-rename"}};
    EXPECT_EQ(failOnce(),
              (std::vector<std::string>{"remplacement impossible : seconde renomination "
                                        "sabotee (QUARNEL_UPDATER_TEST_FAIL_SWAP)"}));
    auto l = lines();
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[l.size() - 3], "ancienne version remise en place");
    EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});  // nothing left parked
  }
  updatesAfterwards();
}

TEST_F(RelayInside, ComesBackWhenTheLeftoverOldTreeCannotBeRemoved) {
  std::string left = target + ".old\\left.txt";
  testing::MakeDirs(target + ".old");
  testing::WriteFile(left, "held");
  // Open without delete sharing: the leftover cannot be removed.
  HANDLE held = CreateFileW(win::Wide(left).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto after = failOnce();
  CloseHandle(held);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0].starts_with("remplacement impossible : menage de " + target + ".old : "))
      << after[0];
  EXPECT_EQ(parentNames(), (std::vector<std::string>{"Prog.old/", "Prog/"}));
  updatesAfterwards();
}

TEST_F(RelayInside, ComesBackWhenTheInstallationIsLocked) {
  {
    // A process working in the installation: it cannot be moved aside.
    testing::CwdHolder holder(kCwdHolder, target, 60000, dir.Sub("held"));
    Env env{{"QUARNEL_UPDATER_RETRY_SECONDS", "0"}};
    auto after = failOnce();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].starts_with("remplacement impossible : rename " + target + " " + target +
                                     ".old: "))
        << after[0];
    EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});
  }
  updatesAfterwards();
}

// A target ending in "." names the installation itself: refused before
// anything happens, like a volume root.
TEST_F(Update, DotTargetIsRefused) {
  Result r = runDirect(kRelay, {"--pid", "12", "--archive", archive, "--sha256", sha, "--target",
                                target + "\\.", "--log", log});
  EXPECT_EQ(r.code, 1u);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "quarnel_updater : --target ne doit pas finir par . ou ..");
  EXPECT_FALSE(Exists(log));
  EXPECT_EQ(snapshot(target), before);
}

// A journal on a share written with "/" that cannot be reached: the relay
// says so and updates anyway.
TEST_F(Update, UnreachableSlashWrittenJournalStillUpdates) {
  log = "//offline-host/share/j.log";
  EXPECT_EQ(runHandedOver(kRelay, args(), dir), 0u);
  EXPECT_EQ(snapshot(target), snapshot(kFixtures + "\\good.expected"));
  EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});
}

// Started through the launch library, the relay gets none of the
// application's handles: a file of the installation that the application
// held through an inheritable handle would otherwise stay open in the relay,
// and its old tree could not be removed ("menage de").
TEST_F(Update, AnInheritableHandleOfTheApplicationStaysWithIt) {
  Env env{{"QU_STANDIN_HOLD", target + "\\data\\old.txt"}};
  EXPECT_EQ(runHandedOver(kRelay, args(), dir), 0u);
  EXPECT_EQ(snapshot(target), snapshot(kFixtures + "\\good.expected"));
  EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});
  for (const std::string& l : lines()) EXPECT_EQ(l.find("menage de"), std::string::npos) << l;
}

TEST_F(Update, PathsWithSpacesAndTrailingBackslashesReachTheRelayUnchanged) {
  target = dir.Sub("Apps\\My App & Co 100%");
  copyTree(kFixtures + "\\install_v1", target);
  testing::MakeDirs(dir.Sub("down load"));
  std::string plain = archive;
  archive = dir.Sub("down load\\it's v2 (final).zip");
  ASSERT_TRUE(MoveFileW(win::Wide(plain).c_str(), win::Wide(archive).c_str()));
  log = dir.Sub("my logs \u03a9\\journal 1.log");  // read back through a wide path
  std::string relaunch = target + "\\no such app.exe";
  std::vector<std::string> a = args(relaunch);
  a[5] = target + "\\\\";  // --target, with two trailing backslashes
  EXPECT_EQ(runHandedOver(kRelay, a, dir), 0u);
  EXPECT_EQ(snapshot(target), snapshot(kFixtures + "\\good.expected"));
  auto l = lines();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0], start(relaunch));  // the relay shows the target without its separators
  EXPECT_EQ(l[3].rfind("relance de " + relaunch + " : ", 0), 0u) << l[3];
  EXPECT_EQ(outcome().outcome, UpdateOutcome::updated);
}

TEST_F(Update, ARefusedRecordStartsNothing) {
  // The journal inside the installation: refused before anything starts.
  log = target + "\\logs\\..\\journal.log";
  Result r = runDirect(
      kStandin, {kRelay, "--archive", archive, "--sha256", sha, "--target", target, "--log", log});
  EXPECT_EQ(r.code, 2u);
  EXPECT_NE(r.err.find("journal ne doit pas etre dans l'installation"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(target + "\\journal.log"));
  EXPECT_EQ(snapshot(target), before);
}

// Wine has no UAC: "runas" starts the relay without a prompt, which shows
// the elevated path end to end but not the consent dialog or its refusal.
TEST_F(Update, ElevatedThroughRunas) {
  Env env{{"QU_STANDIN_ELEVATE", "1"}};
  // The temporary directory lies in the user's profile: no journal of an
  // elevated relay there.
  Result refused = runDirect(
      kStandin, {kRelay, "--archive", archive, "--sha256", sha, "--target", target, "--log", log});
  EXPECT_EQ(refused.code, 2u);
  EXPECT_NE(refused.err.find("journal ne doit pas etre sous le profil de l'utilisateur"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(Exists(log));

  // Outside the profile, as an application under Program Files keeps it.
  struct Outside {
    std::string path = "C:\\ProgramData\\qu-e2e-" + std::to_string(GetCurrentProcessId());
    Outside() { testing::MakeDirs(path); }
    ~Outside() { testing::DeleteTree(path); }
  } outside;
  log = outside.path + "\\App-update.log";
  EXPECT_EQ(runHandedOver(kRelay, args(), dir), 0u);
  EXPECT_EQ(snapshot(target), snapshot(kFixtures + "\\good.expected"));
  EXPECT_EQ(outcome().outcome, UpdateOutcome::updated);
}

// The journal of two runs whose second one was cut in the middle of a line:
// that run is unfinished; cut inside its start line, the first run counts.
TEST_F(Update, OutcomeOfTwoRunsTheSecondCutShort) {
  ASSERT_EQ(runHandedOver(kRelay, args(), dir), 0u);
  const std::string run1 = ReadFile(log);
  const std::string start1 = run1.substr(0, run1.find('\n') + 1);

  testing::WriteFile(log, run1 + start1 + start1.substr(0, 20) + "processus 12");
  quarnel_updater::LastUpdate u = outcome();
  EXPECT_EQ(u.outcome, UpdateOutcome::unfinished);
  EXPECT_EQ(u.firstLine + "\n", start1);
  EXPECT_EQ(u.lastLine + "\n", start1);

  testing::WriteFile(log, run1 + start1.substr(0, 40));
  u = outcome();
  EXPECT_EQ(u.outcome, UpdateOutcome::updated);
  EXPECT_EQ(u.firstLine + "\n", start1);
  EXPECT_EQ(u.lastLine.substr(20), "mise a jour en place : " + target);
}

// On Windows a file of the installation that another program holds open
// without delete sharing keeps the installation from being renamed: the
// relay retries for the retry span, gives up with exit code 3 and leaves the
// installation complete, a relay that ran from inside it back in its place.
TEST_F(Update, FileHeldOpenByAnotherProgramKeepsTheInstallation) {
  QU_WINDOWS_ONLY("Wine renames a directory whose files are open");
  Env env{{"QUARNEL_UPDATER_RETRY_SECONDS", "1"}};
  for (bool relayInside : {false, true}) {
    SCOPED_TRACE(relayInside ? "relay inside the installation" : "relay outside");
    std::string relay = kRelay;
    if (relayInside) {
      relay = target + "\\quarnel_updater.exe";
      ASSERT_TRUE(CopyFileW(win::Wide(kRelay).c_str(), win::Wide(relay).c_str(), FALSE));
    }
    const auto installed = snapshot(target);
    DeleteFileW(win::Wide(log).c_str());
    HANDLE held = CreateFileW(win::Wide(target + "\\data\\old.txt").c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    DWORD code = runHandedOver(relay, args(), dir);
    CloseHandle(held);
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(snapshot(target), installed);
    EXPECT_EQ(parentNames(), std::vector<std::string>{"Prog/"});
    EXPECT_EQ(outcome().outcome, UpdateOutcome::replacementFailed);
    EXPECT_EQ(lines().back().rfind("remplacement impossible : ", 0), 0u) << lines().back();
  }
}

// The installation reached through a junction, with the relay inside it:
// the relay's file is parked beside the target as given, the junction is
// swapped and removed as a link, and the directory it led to keeps its files.
TEST_F(Update, InstallationReachedThroughAJunction) {
  QU_WINDOWS_ONLY("Wine makes no usable junction");
  std::string real = dir.Sub("Real\\Prog");
  copyTree(kFixtures + "\\install_v1", real);
  testing::DeleteTree(target);
  ASSERT_EQ(testing::MakeJunction(target, real), 0ul);
  std::string inner = target + "\\quarnel_updater.exe";
  ASSERT_TRUE(CopyFileW(win::Wide(kRelay).c_str(), win::Wide(inner).c_str(), FALSE));

  EXPECT_EQ(runHandedOver(inner, args(), dir), 0u);
  EXPECT_EQ(snapshot(target), snapshot(kFixtures + "\\good.expected"));
  EXPECT_EQ(GetFileAttributesW(win::Wide(target).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  auto parked = parentNames();
  ASSERT_EQ(parked.size(), 2u);
  EXPECT_EQ(parked[0], "Prog/");
  EXPECT_EQ(parked[1].rfind("quarnel_updater-", 0), 0u);
  EXPECT_EQ(snapshot(real), snapshot(kFixtures + "\\install_v1"));
}

// A target path longer than MAX_PATH, given in its ordinary form.
TEST_F(Update, TargetPathBeyondMaxPath) {
  QU_WINDOWS_ONLY("Wine accepts long paths without the \\\\?\\ prefix, so it proves nothing");
  target = dir.Sub("Apps");
  for (char c : {'a', 'b', 'c'}) target += "\\" + std::string(90, c);
  target += "\\Prog";
  ASSERT_GT(target.size(), 260u);
  // The test's own helpers take the extended-length form for such paths.
  const auto v1 = snapshot(kFixtures + "\\install_v1");
  for (const auto& [name, data] : v1) {
    if (name.back() == '/') {
      testing::MakeDirs(target + "\\" + name);
    } else {
      testing::MakeDirs(winpath::Dir(winpath::Clean(target + "\\" + name)));
      testing::WriteFile(target + "\\" + name, data);
    }
  }

  EXPECT_EQ(runHandedOver(kRelay, args(), dir), 0u);
  const auto expected = snapshot(kFixtures + "\\good.expected");
  for (const auto& [name, data] : expected) {
    if (name.back() == '/') {
      EXPECT_TRUE(testing::IsDir(target + "\\" + name)) << name;
    } else {
      EXPECT_EQ(ReadFile(target + "\\" + name), data) << name;
    }
  }
  for (const auto& [name, data] : v1) {
    if (!expected.contains(name)) {
      EXPECT_FALSE(Exists(target + "\\" + name)) << name;
    }
  }
  EXPECT_FALSE(Exists(target + ".old"));
  EXPECT_EQ(outcome().outcome, UpdateOutcome::updated);
}

// The 8.3 alias of the installation's directory names the installation: a
// journal given through the alias lies inside it, and the record is refused
// before anything starts, as with the long name.
TEST_F(Update, ShortNameOfTheInstallationNamesIt) {
  target = dir.Sub("Apps\\Application Files");
  copyTree(kFixtures + "\\install_v1", target);
  before = snapshot(target);
  const std::string alias = testing::ShortPath(target);
  if (alias.empty() || winpath::SameName(alias, target)) {
    GTEST_SKIP() << "this volume keeps no 8.3 names";
  }
  EXPECT_EQ(ReadFile(alias + "\\data\\old.txt"), ReadFile(target + "\\data\\old.txt"));
  log = alias + "\\journal.log";
  Result r = runDirect(
      kStandin, {kRelay, "--archive", archive, "--sha256", sha, "--target", target, "--log", log});
  EXPECT_EQ(r.code, 2u) << r.err;
  EXPECT_NE(r.err.find("journal ne doit pas etre dans l'installation"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(target + "\\journal.log"));
  EXPECT_EQ(snapshot(target), before);
}

}  // namespace
}  // namespace qu
