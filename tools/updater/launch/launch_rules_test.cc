/*
 * Tests that relayArguments builds the relay's options in one fixed order and turns down each
 * unusable request with a message naming the field, judging journal places by text and by the
 * final paths a table of fake system answers gives. Each case starts from RefusalBase's request
 * and changes one or two fields. Shared refusal tables drive the record tests. The last test
 * covers the quoting of argumentLine and commandLine and the parent that workingDirectory returns.
 */
#include "launch/launch_rules.h"
#include "launch/refusal_table.h"

#include <gtest/gtest.h>

#include <map>

namespace qu::launch {
namespace {

// Sixty-four hexadecimal digits, the only digest form the relay takes.
const std::string kSha(64, 'a');

// The system's answers as a table: the final path of each existing path,
// keyed by the cleaned text the rules ask about, and the user's folders.
class FakeFacts : public PathFacts {
 public:
  // Only exact text keys are found, so each cleaned ancestor that should exist needs its own
  // entry; any other path fails, as a path that cannot be opened does.
  Expected<std::string> FinalPath(std::string_view path) override {
    auto it = finals.find(std::string(path));
    if (it == finals.end()) return Error("open " + std::string(path) + ": File not found.");
    return it->second;
  }
  std::vector<std::string> UserFolders() override { return folders; }
  // Fixed names, so a share on "pc-7" or "PC-7.corp.example" counts as this computer, differing
  // only in letter case.
  std::vector<std::string> ComputerNames() override { return {"PC-7", "pc-7.corp.example"}; }
  std::map<std::string, std::string> finals;
  std::vector<std::string> folders;
};

// Nothing exists and the user has no folders, so only the text decides. Tests that pass their own
// facts call launch::relayArguments by its qualified name, since this overload hides it here.
Expected<std::vector<std::string>> relayArguments(const Request& req, uint64_t pid) {
  FakeFacts none;
  return launch::relayArguments(req, pid, none);
}

Request Valid() { return RefusalBase(); }

TEST(RelayArguments, OneOptionEachInItsUnambiguousForm) {
  Request r = Valid();
  r.relaunch = "C:\\Program Files\\App\\app.exe";
  auto args = relayArguments(r, 4242);
  ASSERT_TRUE(args) << args.error().message();
  // The options come in a fixed order: pid, archive, sha256, target, then relaunch and log only
  // when given.
  EXPECT_EQ(*args,
            (std::vector<std::string>{"--pid=4242", "--archive=C:\\Temp\\app 2.zip",
                                      "--sha256=" + kSha, "--target=C:\\Program Files\\App",
                                      "--relaunch=C:\\Program Files\\App\\app.exe",
                                      "--log=C:\\Users\\u\\AppData\\Local\\App\\update.log"}));
  // Without relaunch or journal, neither option.
  r.relaunch.clear();
  r.journal.clear();
  args = relayArguments(r, 7);
  ASSERT_TRUE(args);
  // pid, archive, sha256 and target remain.
  EXPECT_EQ(args->size(), 4u);
  // Values are passed as given: trailing separators, forward slashes, UNC.
  r.installation = "\\\\srv\\share\\App\\\\";
  r.archive = "C:/dl/a.zip";
  args = relayArguments(r, 7);
  ASSERT_TRUE(args) << args.error().message();
  EXPECT_EQ((*args)[1], "--archive=C:/dl/a.zip");
  // The target keeps its doubled trailing separator; cleaning happens only in the comparisons.
  EXPECT_EQ((*args)[3], "--target=\\\\srv\\share\\App\\\\");
}

TEST(RelayArguments, RefusedRecordsNameTheField) {
  // Each record's change must give exactly its message, so a refusal moved to another check or
  // field shows up here.
  for (const auto& c : kRefusedRecords) {
    Request r = Valid();
    c.change(r);
    auto args = relayArguments(r, 1);
    ASSERT_FALSE(args) << c.message;
    EXPECT_EQ(args.error().message(), c.message);
  }
}

// Records the relay could not serve: a character no Windows name holds,
// a device, a journal that the swap deletes or that is the archive.
TEST(RelayArguments, DoomedRecordsAreRefused) {
  for (const auto& c : kDoomedRecords) {
    Request r = Valid();
    c.change(r);
    auto args = relayArguments(r, 1);
    ASSERT_FALSE(args) << c.message;
    EXPECT_EQ(args.error().message(), c.message);
  }
}

// What the text cannot tell, the final paths of what exists do: an 8.3
// alias, a link, another letter case of a non-ASCII name.
TEST(RelayArguments, JournalPlaceByFinalPaths) {
  FakeFacts facts;
  facts.finals = {
      {"C:\\Program Files\\App", "C:\\Program Files\\App"},
      {"C:\\PROGRA~1\\App", "C:\\Program Files\\App"},
      {"C:\\Links\\Inst", "C:\\Program Files\\App"},
      {"C:\\Program Files\\\xc3\xa9"
       "diteur",
       "C:\\Program Files\\\xc3\x89"
       "diteur"},
      {"C:\\Program Files\\\xc3\x89"
       "diteur",
       "C:\\Program Files\\\xc3\x89"
       "diteur"},
      {"C:\\Temp\\APP2~1.ZIP", "C:\\Temp\\app 2.zip"},
      {"C:\\Temp", "C:\\Temp"},
  };
  struct {
    std::string installation, journal, message;
  } cases[] = {
      {"C:\\Program Files\\App", "C:\\PROGRA~1\\App\\logs\\u.log",
       "journal ne doit pas etre dans l'installation : C:\\PROGRA~1\\App\\logs\\u.log"},
      {"C:\\Program Files\\App", "C:\\Links\\Inst\\u.log",
       "journal ne doit pas etre dans l'installation : C:\\Links\\Inst\\u.log"},
      // The installation given through an alias, the journal plainly.
      {"C:\\PROGRA~1\\App", "C:\\Program Files\\App\\u.log",
       "journal ne doit pas etre dans l'installation : C:\\Program Files\\App\\u.log"},
      {"C:\\Program Files\\\xc3\x89"
       "diteur",
       "C:\\Program Files\\\xc3\xa9"
       "diteur\\u.log",
       "journal ne doit pas etre dans l'installation : C:\\Program Files\\\xc3\xa9"
       "diteur\\u.log"},
      {"C:\\Program Files\\App", "\\\\localhost\\C$\\Program Files\\App.old\\u.log",
       "journal ne doit pas etre dans l'ancienne installation C:\\Program Files\\App.old : "
       "\\\\localhost\\C$\\Program Files\\App.old\\u.log"},
      {"C:\\Program Files\\App", "C:\\Temp\\APP2~1.ZIP",
       "journal ne doit pas etre l'archive : C:\\Temp\\APP2~1.ZIP"},  // A local disk through an
                                                                      // administrative share of
                                                                      // this computer.
      {"C:\\Program Files\\App", "\\\\pc-7\\c$\\PROGRA~1\\App\\u.log",
       "journal ne doit pas etre dans l'installation : \\\\pc-7\\c$\\PROGRA~1\\App\\u.log"},
      {"\\\\127.0.0.1\\C$\\Program Files\\App", "C:/Program Files/App/u.log",
       "journal ne doit pas etre dans l'installation : C:/Program Files/App/u.log"},
      {"C:\\Program Files\\App", "\\\\?\\UNC\\PC-7.corp.example\\C$\\Temp\\app 2.zip",
       "journal ne doit pas etre l'archive : \\\\?\\UNC\\PC-7.corp.example\\C$\\Temp\\app 2.zip"},
  };
  for (const auto& c : cases) {
    Request r = Valid();
    r.installation = c.installation;
    r.journal = c.journal;
    auto args = launch::relayArguments(r, 1, facts);
    ASSERT_FALSE(args) << c.message;
    EXPECT_EQ(args.error().message(), c.message);
  }
  // Nothing exists on the way: the text alone decides.  Another computer's
  // share, or a share that is not a drive's, is another place.
  for (std::string journal : {"Z:\\logs\\u.log", "\\\\pc-8\\C$\\Program Files\\App\\u.log",
                              "\\\\localhost\\share\\Program Files\\App\\u.log"}) {
    Request r = Valid();
    r.journal = journal;
    EXPECT_TRUE(launch::relayArguments(r, 1, facts)) << journal;
  }
}

TEST(RelayArguments, AnElevatedRelayKeepsItsJournalOutOfTheProfile) {
  FakeFacts facts;
  facts.folders = {"C:\\Users\\u", "C:\\Users\\u\\AppData\\Local", "D:\\Temp\\u"};
  facts.finals = {{"C:\\Elsewhere", "D:\\Temp\\u\\x"}};
  // The suggested place is the installation's parent joined with its base name plus "-update.log".
  const std::string advice =
      "quand le relais est eleve : un utilisateur standard peut y detourner ses ecritures ; "
      "le placer dans un dossier que seuls les administrateurs peuvent ecrire, par exemple "
      "C:\\Program Files\\App-update.log";
  struct {
    std::string journal, folder;
  } refused[] = {
      {"C:\\Users\\u\\AppData\\Local\\App\\update.log", "C:\\Users\\u"},
      {"c:/users/U/update.log", "C:\\Users\\u"},
      {"D:\\Temp\\u\\update.log", "D:\\Temp\\u"},
      {"C:\\Elsewhere\\update.log", "D:\\Temp\\u"},
  };
  for (const auto& c : refused) {
    Request r = Valid();
    r.journal = c.journal;
    r.elevate = true;
    auto args = launch::relayArguments(r, 1, facts);
    ASSERT_FALSE(args) << c.journal;
    EXPECT_EQ(args.error().message(), "journal ne doit pas etre sous le profil de l'utilisateur (" +
                                          c.folder + ") " + advice);
    // The same journal is fine for a relay that runs as the user.
    r.elevate = false;
    EXPECT_TRUE(launch::relayArguments(r, 1, facts)) << c.journal;
  }
  Request r = Valid();
  r.elevate = true;
  for (std::string journal : {"C:\\Program Files\\App-update.log", "C:\\Users\\u2\\update.log",
                              "C:\\ProgramData\\App\\update.log"}) {
    r.journal = journal;
    auto args = launch::relayArguments(r, 1, facts);
    EXPECT_TRUE(args) << journal << " : " << args.error().message();
  }
}

// Names close to refused ones: the ".old" or table sibling only with another stem, "com10" and
// "lpt0" beside the reserved device numbers, ".." inside a name rather than as an element, and the
// archive's name plus ".log".
TEST(RelayArguments, SoundRecordsStillStart) {
  for (std::string journal :
       {"C:\\Program Files\\App-update.log", "C:\\Program Files\\Apps\\u.log",
        "C:\\Program Files\\App.older\\u.log", "C:\\Program Files\\App2.old\\u.log",
        "C:\\Temp\\app 2.zip.log", "C:\\logs\\console.log", "C:\\logs\\com10.log",
        "C:\\logs\\nul-not\\u.log", "C:\\logs\\lpt0.log", "\\\\srv\\share\\logs\\u.log",
        "C:\\Program Files\\App2\\u.log", "\\\\?\\C:\\Program Files\\u.log",
        "\\\\?\\c:\\Program Files\\App.older\\u.log", "\\\\?\\UNC\\srv\\share\\u.log",
        "//?/C:/Program Files/App2/u.log", "C:\\logs\\a.b..c\\u.log",
        "C:\\Users\\u\\AppData\\Local\\\xc3\x89"
        "diteur\\update.log"}) {
    Request r = Valid();
    r.journal = journal;
    auto args = relayArguments(r, 1);
    EXPECT_TRUE(args) << journal << " : " << args.error().message();
  }
  // Every path field in the extended-length drive and share forms.
  Request r = Valid();
  r.relay = "\\\\?\\C:\\Tools\\quarnel_updater.exe";
  r.archive = "\\\\?\\UNC\\srv\\share\\dl\\a.zip";
  r.installation = "\\\\?\\C:\\Program Files\\App";
  r.relaunch = "\\\\?\\C:\\Program Files\\App\\app.exe";
  r.journal = "\\\\?\\C:\\Program Files\\App-update.log";
  auto args = relayArguments(r, 1);
  EXPECT_TRUE(args) << args.error().message();
}

// An argument with a space is quoted, the backslash before the closing quote is doubled, a quote
// inside is escaped with a backslash, and arguments with neither stay bare.
TEST(CommandLine, QuotesEachArgumentForTheRelaysParser) {
  EXPECT_EQ(commandLine("C:\\Tools\\relay.exe", {"--pid=1", "--target=C:\\My App\\"}),
            "C:\\Tools\\relay.exe --pid=1 \"--target=C:\\My App\\\\\"");
  EXPECT_EQ(argumentLine({"--log=C:\\a b\\l.log", "--x=\"q\""}),
            "\"--log=C:\\a b\\l.log\" --x=\\\"q\\\"");
  EXPECT_EQ(workingDirectory("C:\\Program Files\\App\\"), "C:\\Program Files");
  // Trailing separators are trimmed before taking the parent, and a UNC share's parent is its root
  // with its separator.
  EXPECT_EQ(workingDirectory("\\\\srv\\share\\App"), "\\\\srv\\share\\");
}

}  // namespace
}  // namespace qu::launch
