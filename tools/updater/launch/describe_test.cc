// The English descriptions an application shows: one per status and
// outcome, each a distinct single sentence line of plain ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "quarnel_updater/launch.h"
#include "quarnel_updater/outcome.h"

namespace quarnel_updater {
namespace {

void ExpectOneLine(const char* text, const std::string& what) {
  ASSERT_NE(text, nullptr) << what;
  std::string s = text;
  EXPECT_GE(s.size(), 10u) << what;
  for (char c : s) EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << what << ": " << s;
  EXPECT_EQ(s.back(), '.') << what << ": " << s;
}

TEST(Describe, EveryLaunchStatusHasItsOwnLine) {
  std::set<std::string> seen;
  for (LaunchStatus st : {LaunchStatus::started, LaunchStatus::invalid, LaunchStatus::declined,
                          LaunchStatus::failed}) {
    ExpectOneLine(Describe(st), std::to_string(static_cast<int>(st)));
    EXPECT_TRUE(seen.insert(Describe(st)).second) << Describe(st);
  }
  ExpectOneLine(Describe(static_cast<LaunchStatus>(99)), "out of range");
}

TEST(Describe, EveryOutcomeHasItsOwnLine) {
  std::set<std::string> seen;
  for (UpdateOutcome o : {UpdateOutcome::noRun, UpdateOutcome::unfinished, UpdateOutcome::updated,
                          UpdateOutcome::archiveRefused, UpdateOutcome::replacementFailed,
                          UpdateOutcome::rollbackImpossible, UpdateOutcome::waitExceeded,
                          UpdateOutcome::elevationRefused, UpdateOutcome::superseded}) {
    ExpectOneLine(Describe(o), OutcomeName(o));
    EXPECT_TRUE(seen.insert(Describe(o)).second) << Describe(o);
  }
  ExpectOneLine(Describe(static_cast<UpdateOutcome>(99)), "out of range");
  EXPECT_FALSE(seen.count(Describe(static_cast<UpdateOutcome>(99))));
}

// What the user is told must match what is on disk: the outcomes that leave
// the installation as it was say so, the one that moved it away says where.
TEST(Describe, OutcomesSayWhatIsInstalled) {
  EXPECT_NE(std::string(Describe(UpdateOutcome::archiveRefused)).find("Nothing was changed"),
            std::string::npos);
  EXPECT_NE(std::string(Describe(UpdateOutcome::waitExceeded)).find("Nothing was changed"),
            std::string::npos);
  EXPECT_NE(std::string(Describe(UpdateOutcome::elevationRefused)).find("Nothing was changed"),
            std::string::npos);
  EXPECT_NE(std::string(Describe(UpdateOutcome::replacementFailed)).find("previous version is"),
            std::string::npos);
  EXPECT_NE(std::string(Describe(UpdateOutcome::rollbackImpossible)).find("another folder"),
            std::string::npos);
}

// The programs that held the installation are named to the user; without
// them, the sentence is the outcome's own.
TEST(Describe, ARunNamesWhatHeldTheInstallation) {
  LastUpdate u;
  u.outcome = UpdateOutcome::replacementFailed;
  EXPECT_EQ(Describe(u), Describe(UpdateOutcome::replacementFailed));
  u.holders = "app.exe pid 123, helper.exe pid 456";
  EXPECT_EQ(Describe(u),
            "The update could not be installed because these programs were using the "
            "application's files: app.exe pid 123, helper.exe pid 456; the previous version is "
            "still installed.");
  u.outcome = UpdateOutcome::rollbackImpossible;
  std::string moved = Describe(u);
  EXPECT_NE(moved.find("app.exe pid 123, helper.exe pid 456"), std::string::npos) << moved;
  EXPECT_NE(moved.find("another folder"), std::string::npos) << moved;
  ExpectOneLine(moved.c_str(), "rollbackImpossible with holders");
  u.outcome = UpdateOutcome::waitExceeded;
  EXPECT_EQ(Describe(u),
            "The update was not installed because these programs of the application were still "
            "running: app.exe pid 123, helper.exe pid 456. Nothing was changed.");
  for (UpdateOutcome o : {UpdateOutcome::updated, UpdateOutcome::archiveRefused}) {
    u.outcome = o;
    EXPECT_EQ(Describe(u), Describe(o));
  }
}

// A wait that ran out says what outlived it: the application, its other
// programs, another relay for the installation, or another program that
// held the lock; each its own sentence, all saying nothing was changed.
TEST(Describe, AWaitThatRanOutSaysWhatOutlivedIt) {
  const char* lines[] = {
      "2026/12/17 10:00:01 attente du processus 7 : toujours vivant apres 2m0s",
      "2026/12/17 10:00:01 attente des programmes de l'installation : toujours actifs apres 2m0s",
      "2026/12/17 10:00:01 attente de l'autre relais : toujours actif apres 2m0s",
      ("2026/12/17 10:00:01 verrou de l'installation tenu par un autre programme, toujours pris "
       "apres 2m0s"),
  };
  std::vector<std::string> said;
  for (const char* line : lines) {
    LastUpdate u;
    u.outcome = UpdateOutcome::waitExceeded;
    u.outcomeLine = line;
    said.push_back(Describe(u));
    ExpectOneLine(said.back().c_str(), line);
    EXPECT_NE(said.back().find("Nothing was changed"), std::string::npos) << said.back();
  }
  EXPECT_EQ(said[0], Describe(UpdateOutcome::waitExceeded));
  std::vector<std::string> distinct = said;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
}

}  // namespace
}  // namespace quarnel_updater
