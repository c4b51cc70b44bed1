#include "launch/launch_rules.h"

#include <gtest/gtest.h>

#include <map>

namespace qu::launch {
namespace {

const std::string kSha(64, 'a');

// The system's answers as a table: the final path of each existing path,
// keyed by the cleaned text the rules ask about, and the user's folders.
class FakeFacts : public PathFacts {
 public:
  Expected<std::string> FinalPath(std::string_view path) override {
    auto it = finals.find(std::string(path));
    if (it == finals.end()) return Error("open " + std::string(path) + ": File not found.");
    return it->second;
  }
  std::vector<std::string> UserFolders() override { return folders; }
  std::vector<std::string> ComputerNames() override { return {"PC-7", "pc-7.corp.example"}; }
  std::map<std::string, std::string> finals;
  std::vector<std::string> folders;
};

Expected<std::vector<std::string>> relayArguments(const Request& req, uint64_t pid) {
  FakeFacts none;
  return launch::relayArguments(req, pid, none);
}

Request Valid() {
  return Request{"C:\\Tools\\quarnel_updater.exe",
                 "C:\\Temp\\app 2.zip",
                 kSha,
                 "C:\\Program Files\\App",
                 "",
                 "C:\\Users\\u\\AppData\\Local\\App\\update.log"};
}

TEST(RelayArguments, OneOptionEachInItsUnambiguousForm) {
  Request r = Valid();
  r.relaunch = "C:\\Program Files\\App\\app.exe";
  auto args = relayArguments(r, 4242);
  ASSERT_TRUE(args) << args.error().message();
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
  EXPECT_EQ(args->size(), 4u);
  // Values are passed as given: trailing separators, forward slashes, UNC.
  r.installation = "\\\\srv\\share\\App\\\\";
  r.archive = "C:/dl/a.zip";
  args = relayArguments(r, 7);
  ASSERT_TRUE(args) << args.error().message();
  EXPECT_EQ((*args)[1], "--archive=C:/dl/a.zip");
  EXPECT_EQ((*args)[3], "--target=\\\\srv\\share\\App\\\\");
}

TEST(RelayArguments, RefusedRecordsNameTheField) {
  struct {
    void (*change)(Request&);
    const char* message;
  } cases[] = {
      {[](Request& r) { r.relay = "quarnel_updater.exe"; }, "relay doit etre un chemin absolu"},
      {[](Request& r) { r.relay.clear(); }, "relay doit etre un chemin absolu"},
      {[](Request& r) { r.archive = "C:a.zip"; }, "archive : --archive doit etre un chemin absolu"},
      {[](Request& r) { r.archive.clear(); }, "archive : --archive doit etre un chemin absolu"},
      {[](Request& r) { r.installation = "\\App"; },
       "installation : --target doit etre un chemin absolu"},
      {[](Request& r) { r.installation = "C:\\"; },
       "installation : --target ne doit pas etre la racine d'un volume"},
      {[](Request& r) { r.installation = "\\\\srv\\share\\"; },
       "installation : --target ne doit pas etre la racine d'un volume"},
      {[](Request& r) { r.sha256 = std::string(63, 'a'); },
       "sha256 : --sha256 doit faire 64 caracteres hexadecimaux"},
      {[](Request& r) { r.sha256 = std::string(63, 'a') + "g"; },
       "sha256 : --sha256 doit faire 64 caracteres hexadecimaux"},
      {[](Request& r) { r.relaunch = "app.exe"; },
       "relaunch : --relaunch doit etre un chemin absolu"},
      {[](Request& r) { r.journal = "update.log"; }, "journal doit etre un chemin absolu"},
      {[](Request& r) { r.archive += std::string(1, '\0') + "x"; },
       "archive contient un caractere de controle"},
      {[](Request& r) { r.journal = "C:\\Program Files\\App\\logs\\u.log"; },
       "journal ne doit pas etre dans l'installation : C:\\Program Files\\App\\logs\\u.log"},
      {[](Request& r) { r.journal = "c:/program files/APP/u.log"; },
       "journal ne doit pas etre dans l'installation : c:/program files/APP/u.log"},
      {[](Request& r) { r.journal = "C:\\Program Files\\Other\\..\\App\\.\\u.log"; },
       "journal ne doit pas etre dans l'installation : "
       "C:\\Program Files\\Other\\..\\App\\.\\u.log"},
      {[](Request& r) { r.journal = "\\\\?\\C:\\Program Files\\App\\u.log"; },
       "journal ne doit pas etre dans l'installation : \\\\?\\C:\\Program Files\\App\\u.log"},
  };
  for (const auto& c : cases) {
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
  struct {
    void (*change)(Request&);
    const char* message;
  } cases[] = {
      // A line feed would let a path forge journal lines.
      {[](Request& r) { r.archive += "\n2099/01/01 00:00:00 mise a jour en place : C:\\A"; },
       "archive contient un caractere de controle"},
      {[](Request& r) { r.journal = "C:\\logs\\a\tb.log"; },
       "journal contient un caractere de controle"},
      {[](Request& r) { r.installation += "\x7f"; },
       "installation contient un caractere de controle"},
      {[](Request& r) { r.relay = "C:\\Tools\\\x1fq.exe"; },
       "relay contient un caractere de controle"},
      {[](Request& r) { r.relaunch = "C:\\Program Files\\App\\a\rb.exe"; },
       "relaunch contient un caractere de controle"},
      {[](Request& r) { r.sha256[3] = '\x01'; }, "sha256 contient un caractere de controle"},
      // Devices, as any element, in any letter case, with any extension.
      {[](Request& r) { r.journal = "C:\\logs\\nul.log"; },
       "journal contient un nom de peripherique : nul.log"},
      {[](Request& r) { r.journal = "C:\\logs\\COM1"; },
       "journal contient un nom de peripherique : COM1"},
      {[](Request& r) { r.journal = "C:/Aux/logs/u.log"; },
       "journal contient un nom de peripherique : Aux"},
      {[](Request& r) { r.journal = "C:\\logs\\con .txt"; },
       "journal contient un nom de peripherique : con .txt"},
      {[](Request& r) { r.journal = "C:\\logs\\lpt\xc2\xb9.log"; },
       "journal contient un nom de peripherique : lpt\xc2\xb9.log"},
      {[](Request& r) { r.archive = "\\\\?\\C:\\dl\\CONIN$"; },
       "archive contient un nom de peripherique : CONIN$"},
      {[](Request& r) { r.relay = "\\\\.\\COM3"; }, "relay contient un nom de peripherique : COM3"},
      {[](Request& r) { r.installation = "C:\\prn\\App"; },
       "installation contient un nom de peripherique : prn"},
      {[](Request& r) { r.relaunch = "C:\\Program Files\\App\\nul.exe"; },
       "relaunch contient un nom de peripherique : nul.exe"},
      // The installation spelt otherwise: trailing dots and spaces.
      {[](Request& r) {
         r.installation = "C:\\Program Files\\App.";
         r.journal = "C:\\Program Files\\App\\u.log";
       },
       "journal ne doit pas etre dans l'installation : C:\\Program Files\\App\\u.log"},
      {[](Request& r) {
         r.installation = "C:\\Program Files\\App. .";
         r.journal = "C:\\Program Files\\App\\u.log";
       },
       "journal ne doit pas etre dans l'installation : C:\\Program Files\\App\\u.log"},
      {[](Request& r) { r.journal = "C:\\Program Files\\app \\u.log"; },
       "journal ne doit pas etre dans l'installation : C:\\Program Files\\app \\u.log"},
      {[](Request& r) {
         r.installation =
             "C:\\Program Files\\\xc3\x89"
             "diteur \xce\xa9";
         r.journal =
             "C:\\Program Files\\\xc3\xa9"
             "DITEUR \xcf\x89\\u.log";
       },
       "journal ne doit pas etre dans l'installation : C:\\Program Files\\\xc3\xa9"
       "DITEUR \xcf\x89\\u.log"},
      {[](Request& r) { r.journal = "C:\\Program Files\\App\\"; },
       "journal ne doit pas etre dans l'installation : C:\\Program Files\\App\\"},
      // The old tree, which the swap deletes.
      {[](Request& r) { r.journal = "C:\\Program Files\\App.old\\u.log"; },
       "journal ne doit pas etre dans l'ancienne installation C:\\Program Files\\App.old : "
       "C:\\Program Files\\App.old\\u.log"},
      {[](Request& r) { r.journal = "c:/program files/APP.OLD."; },
       "journal ne doit pas etre dans l'ancienne installation C:\\Program Files\\App.old : "
       "c:/program files/APP.OLD."},
      {[](Request& r) {
         r.installation = "C:\\Program Files\\App.\\";
         r.journal = "C:\\Program Files\\App..old\\u.log";
       },
       "journal ne doit pas etre dans l'ancienne installation C:\\Program Files\\App..old : "
       "C:\\Program Files\\App..old\\u.log"},
      {[](Request& r) {
         r.installation = "C:\\Program Files\\App.";
         r.journal = "C:\\Program Files\\App.old\\u.log";
       },
       "journal ne doit pas etre dans l'ancienne installation C:\\Program Files\\App..old : "
       "C:\\Program Files\\App.old\\u.log"},
      // The archive itself.
      {[](Request& r) { r.journal = r.archive; },
       "journal ne doit pas etre l'archive : C:\\Temp\\app 2.zip"},
      {[](Request& r) { r.journal = "c:/temp/./APP 2.ZIP."; },
       "journal ne doit pas etre l'archive : c:/temp/./APP 2.ZIP."},
      // A colon past the volume names a stream: the archive's own data, the
      // installation's own index.
      {[](Request& r) { r.journal = "C:\\Temp\\app 2.zip::$DATA"; },
       "journal contient \":\" hors du nom de volume : C:\\Temp\\app 2.zip::$DATA"},
      {[](Request& r) { r.journal = "C:\\Program Files\\App:$I30:$INDEX_ALLOCATION\\j.log"; },
       "journal contient \":\" hors du nom de volume : "
       "C:\\Program Files\\App:$I30:$INDEX_ALLOCATION\\j.log"},
      {[](Request& r) { r.journal = "C:\\Program Files\\App::$INDEX_ALLOCATION\\j.log"; },
       "journal contient \":\" hors du nom de volume : "
       "C:\\Program Files\\App::$INDEX_ALLOCATION\\j.log"},
      {[](Request& r) { r.journal = "\\\\?\\C:\\Program Files::$INDEX_ALLOCATION\\App\\j.log"; },
       "journal contient \":\" hors du nom de volume : "
       "\\\\?\\C:\\Program Files::$INDEX_ALLOCATION\\App\\j.log"},
      {[](Request& r) { r.archive = "C:/Temp/a.zip:s"; },
       "archive contient \":\" hors du nom de volume : C:/Temp/a.zip:s"},
      {[](Request& r) { r.relay = "C:\\Tools\\q.exe:x"; },
       "relay contient \":\" hors du nom de volume : C:\\Tools\\q.exe:x"},
      {[](Request& r) { r.installation = "\\\\srv\\share\\App:s"; },
       "installation contient \":\" hors du nom de volume : \\\\srv\\share\\App:s"},
      {[](Request& r) { r.relaunch = "C:\\Program Files\\App\\app.exe::$DATA"; },
       "relaunch contient \":\" hors du nom de volume : "
       "C:\\Program Files\\App\\app.exe::$DATA"},
      // The system's namespace past a drive or a share.
      {[](Request& r) { r.journal = "\\\\?\\GLOBALROOT\\??\\C:\\Program Files\\App\\j.log"; },
       "journal ne doit pas passer par l'espace de noms du systeme (seuls \\\\?\\X:\\ et "
       "\\\\?\\UNC\\ sont admis) : \\\\?\\GLOBALROOT\\??\\C:\\Program Files\\App\\j.log"},
      {[](Request& r) { r.journal = "\\\\.\\GLOBALROOT\\Device\\Null"; },
       "journal ne doit pas passer par l'espace de noms du systeme (seuls \\\\?\\X:\\ et "
       "\\\\?\\UNC\\ sont admis) : \\\\.\\GLOBALROOT\\Device\\Null"},
      {[](Request& r) { r.journal = "\\\\.\\pipe\\x"; },
       "journal ne doit pas passer par l'espace de noms du systeme (seuls \\\\?\\X:\\ et "
       "\\\\?\\UNC\\ sont admis) : \\\\.\\pipe\\x"},
      {[](Request& r) {
         r.archive = "\\\\?\\Volume{0faf43c1-2aed-4824-b2d4-2339c14e93a0}\\dl\\a.zip";
       },
       "archive ne doit pas passer par l'espace de noms du systeme (seuls \\\\?\\X:\\ et "
       "\\\\?\\UNC\\ sont admis) : "
       "\\\\?\\Volume{0faf43c1-2aed-4824-b2d4-2339c14e93a0}\\dl\\a.zip"},
      {[](Request& r) { r.installation = "//?/GLOBALROOT/Device/HarddiskVolume4/App"; },
       "installation ne doit pas passer par l'espace de noms du systeme (seuls \\\\?\\X:\\ et "
       "\\\\?\\UNC\\ sont admis) : //?/GLOBALROOT/Device/HarddiskVolume4/App"},
      // After "\\?\" the system takes "." and ".." as names.
      {[](Request& r) { r.journal = "\\\\?\\C:\\logs\\..\\logs\\j.log"; },
       "journal contient \"..\" apres \\\\?\\, que Windows prend pour un nom : "
       "\\\\?\\C:\\logs\\..\\logs\\j.log"},
      {[](Request& r) { r.journal = "\\\\?\\C:\\logs\\q\\.\\j.log"; },
       "journal contient \".\" apres \\\\?\\, que Windows prend pour un nom : "
       "\\\\?\\C:\\logs\\q\\.\\j.log"},
      {[](Request& r) { r.archive = "\\\\?\\UNC\\srv\\share\\..\\x\\a.zip"; },
       "archive contient \"..\" apres \\\\?\\, que Windows prend pour un nom : "
       "\\\\?\\UNC\\srv\\share\\..\\x\\a.zip"},
  };
  for (const auto& c : cases) {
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

TEST(CommandLine, QuotesEachArgumentForTheRelaysParser) {
  EXPECT_EQ(commandLine("C:\\Tools\\relay.exe", {"--pid=1", "--target=C:\\My App\\"}),
            "C:\\Tools\\relay.exe --pid=1 \"--target=C:\\My App\\\\\"");
  EXPECT_EQ(argumentLine({"--log=C:\\a b\\l.log", "--x=\"q\""}),
            "\"--log=C:\\a b\\l.log\" --x=\\\"q\\\"");
  EXPECT_EQ(workingDirectory("C:\\Program Files\\App\\"), "C:\\Program Files");
  EXPECT_EQ(workingDirectory("\\\\srv\\share\\App"), "\\\\srv\\share\\");
}

}  // namespace
}  // namespace qu::launch
