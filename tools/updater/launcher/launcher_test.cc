// The launcher against the launch library itself: the same records, given
// as JSON, get StartRelay's refusals and messages and make the same system
// calls; a journal gets ReadLastUpdate's reading.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launch/launch_start.h"
#include "launch/recording_starter.h"
#include "launch/refusal_table.h"
#include "launcher/run.h"
#include "platform/win32.h"

namespace qu::launcher {
namespace {

using launch::Request;
using quarnel_updater::LaunchResult;
using quarnel_updater::LaunchStatus;
using quarnel_updater::RelayLaunch;

using launch::Call;
using launch::RecordingStarter;

// Builds the launch StartRelay receives from the narrow record, widening each path. wait,
// relaunchOnFailure and maxEntries keep their defaults, matching JsonOf, which leaves those keys
// out.
RelayLaunch LaunchOf(const Request& r) {
  RelayLaunch l;
  l.relay = win::Wide(r.relay);
  l.archive = win::Wide(r.archive);
  l.sha256 = r.sha256;
  l.installation = win::Wide(r.installation);
  l.relaunch = win::Wide(r.relaunch);
  l.journal = win::Wide(r.journal);
  l.elevate = r.elevate;
  return l;
}

// pid is the caller's process id. Tests pass 4242, the same value ExpectSame hands to startRelay,
// so both paths build the same command line.
nlohmann::json JsonOf(const Request& r, uint32_t pid) {
  return {{"relay", r.relay},       {"archive", r.archive},
          {"sha256", r.sha256},     {"installation", r.installation},
          {"relaunch", r.relaunch}, {"journal", r.journal},
          {"elevate", r.elevate},   {"pid", pid}};
}

// Both ways of starting, with the answer's status and message against
// StartRelay's result, and the system calls each made.
void ExpectSame(const RelayLaunch& l, const nlohmann::json& request,
                std::vector<launch::Started> results = {}) {
  // Two recorders with identical queued answers, so the direct call and the launcher see the same
  // sequence of system results.
  RecordingStarter direct, launcher;
  direct.results = launcher.results = results;
  LaunchResult want = launch::startRelay(l, 4242, direct);
  Answer a = Respond(Command::start, request.dump(), launcher);
  nlohmann::json got = nlohmann::json::parse(a.json);
  // Indexed by the status value, so this relies on LaunchStatus listing started, invalid,
  // declined, failed in that order (0 to 3). The exit code is checked against that same number.
  static const char* const kNames[] = {"started", "invalid", "declined", "failed"};
  EXPECT_EQ(got["status"], kNames[static_cast<int>(want.status)]) << request.dump();
  EXPECT_EQ(got["message"], want.message) << request.dump();
  EXPECT_EQ(got["relayProcessId"], want.relayProcessId);
  EXPECT_EQ(got["description"], quarnel_updater::Describe(want.status));
  EXPECT_EQ(a.exitCode, static_cast<int>(want.status));
  // ASSERT rather than EXPECT, so the loop below never indexes past the shorter list.
  ASSERT_EQ(launcher.calls.size(), direct.calls.size()) << request.dump();
  for (size_t i = 0; i < direct.calls.size(); ++i) {
    const Call &x = launcher.calls[i], &y = direct.calls[i];
    // Wide strings are narrowed so that a failure prints readable UTF-8.
    EXPECT_EQ(win::Narrow(x.file), win::Narrow(y.file));
    EXPECT_EQ(win::Narrow(x.line), win::Narrow(y.line));
    EXPECT_EQ(win::Narrow(x.dir), win::Narrow(y.dir));
    EXPECT_EQ(x.flags, y.flags);
    EXPECT_EQ(x.runas, y.runas);
    // On a mismatch only the two block sizes are printed.
    EXPECT_TRUE(x.environment == y.environment)
        << x.environment.size() << " " << y.environment.size();
  }
}

TEST(Launcher, RefusesWhatStartRelayRefusesWithItsMessage) {
  size_t n = 0;
  // A generic lambda, so one body walks both arrays despite their different lengths.
  auto check = [&n](const auto& table) {
    for (const launch::Refusal& c : table) {
      Request r = launch::RefusalBase();
      c.change(r);
      ExpectSame(LaunchOf(r), JsonOf(r, 4242));
      ++n;
    }
  };
  check(launch::kRefusedRecords);
  check(launch::kDoomedRecords);
  // The two tables hold 16 and 44 cases, so the bound fails if either table is skipped or emptied.
  EXPECT_GT(n, 50u);
}

TEST(Launcher, StartsAsStartRelayDoesForTheCallersProcess) {
  Request r = launch::RefusalBase();
  r.relaunch = "C:\\Program Files\\App\\app.exe";
  RelayLaunch l = LaunchOf(r);
  l.wait = std::chrono::seconds(3600);
  l.relaunchOnFailure = true;
  l.maxEntries = 500;
  nlohmann::json j = JsonOf(r, 4242);
  j["wait"] = 3600;
  j["relaunchOnFailure"] = true;
  j["maxEntries"] = 500;
  ExpectSame(l, j);
  RecordingStarter rec;
  Answer a = Respond(Command::start, j.dump(), rec);
  EXPECT_EQ(a.exitCode, 0);
  ASSERT_EQ(rec.calls.size(), 1u);
  // The spaces on both sides match only the whole argument, so a pid such as 42421 would not pass.
  EXPECT_NE(rec.calls[0].line.find(L" --pid=4242 "), std::wstring::npos);
  EXPECT_NE(rec.calls[0].flags & CREATE_BREAKAWAY_FROM_JOB, 0u);
  // Elevated, declined; a job that forbids breaking away; a relay Windows
  // cannot start; values StartRelay refuses.
  l.elevate = r.elevate = true;
  l.journal = L"C:\\ProgramData\\App\\update.log";
  j["elevate"] = true;
  j["journal"] = "C:\\ProgramData\\App\\update.log";
  // Each queued answer is an error code then a process id, like RecordingStarter's default {0,
  // 77}. Here the elevation request returns ERROR_CANCELLED.
  ExpectSame(l, j, {{ERROR_CANCELLED, 0}});
  ExpectSame(l, j, {{ERROR_FILE_NOT_FOUND, 0}});
  l.elevate = false;
  j["elevate"] = false;
  // The first start is answered ERROR_ACCESS_DENIED and a second with process 9. Comparing the
  // call lists checks that both paths make the same follow-up call.
  ExpectSame(l, j, {{ERROR_ACCESS_DENIED, 0}, {0, 9}});
  ExpectSame(l, j, {{ERROR_FILE_NOT_FOUND, 0}});
  l.wait = std::chrono::seconds(-1);
  j["wait"] = -1;
  ExpectSame(l, j);
  // The optional wait is cleared and the key erased, so both forms again say "no wait".
  l.wait.reset();
  l.maxEntries = 0;
  j.erase("wait");
  j["maxEntries"] = 0;
  ExpectSame(l, j);
}

TEST(Launcher, RequestsThatAreNotRecordsStartNothing) {
  // In turn: empty, truncated, an unknown key, an array, and a pid given as a string.
  for (const char* bad : {"", "{", "{\"pid\": 1, \"x\": 1}", "[]", "{\"pid\": \"1\"}"}) {
    RecordingStarter rec;
    Answer a = Respond(Command::start, bad, rec);
    EXPECT_EQ(a.exitCode, 1) << bad;
    EXPECT_EQ(nlohmann::json::parse(a.json)["status"], "invalid") << bad;
    EXPECT_TRUE(rec.calls.empty());
  }
}

TEST(Launcher, LastUpdateIsReadLastUpdatesReading) {
  // Named after the process id, so concurrent runs never share the directory.
  auto dir = std::filesystem::temp_directory_path() /
             ("qu-launcher-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(dir);
  // A non-ASCII name, so both paths must carry wide paths through intact.
  auto journal = dir / L"journal \u00e9.log";
  {
    std::ofstream f(journal, std::ios::binary);
    f << "2026/12/17 10:00:00 demarrage : pid=42 archive=C:\\t\\a.zip cible=C:\\A relance=\"\"\n"
         "2026/12/17 10:00:01 processus 42 termine\n"
         "2026/12/17 10:00:02 mise a jour en place : C:\\A\n"
         "2026/12/17 10:00:02 relance : C:\\A\\a.exe\n";
  }
  RecordingStarter rec;
  // An existing journal and a missing one; a missing journal still answers "read", with no error.
  for (const auto& path : {journal, dir / L"none.log"}) {
    quarnel_updater::LastUpdate want = quarnel_updater::ReadLastUpdate(path);
    nlohmann::json request = {{"journal", win::Narrow(path.native())}};
    Answer a = Respond(Command::lastUpdate, request.dump(), rec);
    EXPECT_EQ(a.exitCode, 0);
    nlohmann::json got = nlohmann::json::parse(a.json);
    EXPECT_EQ(got["status"], "read");
    EXPECT_EQ(got["outcome"], quarnel_updater::OutcomeName(want.outcome));
    EXPECT_EQ(got["exitCode"], want.exitCode);
    EXPECT_EQ(got["relaunchStarted"], want.relaunchStarted);
    EXPECT_EQ(got["oldPath"], want.oldPath);
    EXPECT_EQ(got["holders"], want.holders);
    EXPECT_EQ(got["firstLine"], want.firstLine);
    EXPECT_EQ(got["lastLine"], want.lastLine);
    EXPECT_EQ(got["outcomeLine"], want.outcomeLine);
    EXPECT_EQ(got["error"], want.error);
    EXPECT_EQ(got["description"], quarnel_updater::Describe(want));
  }
  // Backslashes unescaped: not JSON.
  Answer raw =
      Respond(Command::lastUpdate, "{\"journal\": \"" + win::Narrow(journal.native()) + "\"}", rec);
  // Bare backslashes in the path form invalid JSON escapes, so the request is refused before
  // anything is read.
  EXPECT_EQ(raw.exitCode, 1);
  EXPECT_EQ(nlohmann::json::parse(raw.json)["status"], "invalid");
  Answer none = Respond(Command::lastUpdate, "{}", rec);
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(nlohmann::json::parse(none.json)["message"], "journal est requis");
  std::filesystem::remove_all(dir);
  // Neither command path may have started a process.
  EXPECT_TRUE(rec.calls.empty());
}

}  // namespace
}  // namespace qu::launcher
