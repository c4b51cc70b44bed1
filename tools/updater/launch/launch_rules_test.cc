#include "launch/launch_rules.h"

#include <gtest/gtest.h>

namespace qu::launch {
namespace {

const std::string kSha(64, 'a');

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
       "archive contient un caractere NUL"},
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

TEST(IsInside, LexicalCaseInsensitive) {
  struct {
    const char *path, *dir;
    bool inside;
  } cases[] = {
      {"C:\\App\\x.log", "C:\\App", true},
      {"C:\\App", "C:\\App\\", true},
      {"c:\\app\\sub\\x.log", "C:\\APP", true},
      {"C:\\Apps\\x.log", "C:\\App", false},
      {"C:\\App.old\\x.log", "C:\\App", false},
      {"C:\\App\\..\\x.log", "C:\\App", false},
      {"C:\\Other\\..\\App\\x.log", "C:\\App", true},
      {"\\\\?\\C:\\App\\x.log", "C:\\App", true},
      {"\\\\?\\UNC\\srv\\share\\App\\x", "\\\\srv\\share\\App", true},
      {"D:\\App\\x.log", "C:\\App", false},
      {"C:\\x.log", "C:\\", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isInside(c.path, c.dir), c.inside) << c.path << " in " << c.dir;
  }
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
