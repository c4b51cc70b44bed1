/*
 * Tests the launcher's protocol from both ends. ParseStart must read every RelayLaunch field and
 * "pid", keep defaults for absent or null fields, clamp numbers rather than wrap them, and refuse
 * malformed, mistyped, unknown, repeated or oversized requests with a message naming the fault.
 * ParseLastUpdate must take the journal alone, and every answer must come out as one line of
 * printable ASCII.
 */
#include "launcher/protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace qu::launcher {
namespace {

using quarnel_updater::LaunchResult;
using quarnel_updater::LaunchStatus;

// sha256 is copied as plain text; these 64 characters are only checked for coming back unchanged.
const std::string kSha(64, 'a');

TEST(ParseStart, EveryFieldUnderItsOwnName) {
  auto r = ParseStart(R"({"relay": "C:\\T\\quarnel_updater.exe", "archive": "C:\\dl\\a.zip",
    "sha256": ")" + kSha +
                      R"(", "installation": "C:\\App \u03a9", "relaunch": "C:\\App\\app.exe",
    "journal": "C:\\logs\\u.log", "elevate": true, "wait": 86400, "relaunchOnFailure": true,
    "maxEntries": 500, "signature": "D:\\sigs\\a.zip.sig", "pid": 4242})");
  ASSERT_TRUE(r) << r.error().message();
  const auto& l = r->launch;
  EXPECT_EQ(l.relay, std::filesystem::path("C:\\T\\quarnel_updater.exe"));
  EXPECT_EQ(l.archive, std::filesystem::path("C:\\dl\\a.zip"));
  EXPECT_EQ(l.sha256, kSha);
  EXPECT_EQ(l.installation, std::filesystem::path(u"C:\\App \u03a9"));
  EXPECT_EQ(l.relaunch, std::filesystem::path("C:\\App\\app.exe"));
  EXPECT_EQ(l.journal, std::filesystem::path("C:\\logs\\u.log"));
  EXPECT_TRUE(l.elevate);
  EXPECT_EQ(l.wait, std::chrono::seconds(86400));
  EXPECT_TRUE(l.relaunchOnFailure);
  EXPECT_EQ(l.maxEntries, 500ul);
  EXPECT_EQ(l.signature, std::filesystem::path("D:\\sigs\\a.zip.sig"));
  EXPECT_EQ(r->pid, 4242u);
}

TEST(ParseStart, AbsentOrNullKeepsTheDefaults) {
  // Both requests must give the same record: Take returns null for an absent field and for a null
  // one alike, and the destination is left untouched.
  for (const char* json : {R"({"pid": 7})",
                           R"({"pid": 7, "relaunch": null, "journal": null, "elevate": null,
                               "wait": null, "relaunchOnFailure": null, "maxEntries": null})"}) {
    auto r = ParseStart(json);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->launch.relay.empty());
    EXPECT_TRUE(r->launch.relaunch.empty());
    EXPECT_FALSE(r->launch.elevate);
    // wait and maxEntries are optionals: empty means the request gave no value.
    EXPECT_FALSE(r->launch.wait);
    EXPECT_FALSE(r->launch.relaunchOnFailure);
    EXPECT_FALSE(r->launch.maxEntries);
  }
}

// Numbers past a field's type are clamped to values StartRelay treats as
// the largest span or refuses, never wrapped into a small accepted one.
TEST(ParseStart, NumbersAreNeverWrapped) {
  // 18446744073709551615 arrives as number_unsigned and Seconds clamps it to the int64 maximum,
  // i.e. seconds::max(). 4294967297 clamps to the unsigned long maximum, which is 4294967295 where
  // that type is 32 bits, never the 1 that wrapping would give.
  auto r = ParseStart(R"({"pid": 1, "wait": 18446744073709551615, "maxEntries": 4294967297})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->launch.wait, std::chrono::seconds::max());
  EXPECT_GT(*r->launch.maxEntries, 1000000ul);
  // A negative wait is kept as given for StartRelay to refuse, while Count turns any negative
  // count into 0.
  r = ParseStart(R"({"pid": 1, "wait": -5, "maxEntries": -1})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->launch.wait, std::chrono::seconds(-5));
  EXPECT_EQ(r->launch.maxEntries, 0ul);
}

// A string's NUL reaches the record, where StartRelay refuses it as a
// control character; it does not cut the path short.
TEST(ParseStart, NulStaysInTheText) {
  auto r = ParseStart(R"({"pid": 1, "archive": "C:\\a.zip\u0000.exe"})");
  ASSERT_TRUE(r) << r.error().message();
  // Only the lengths are compared: the path keeps every byte after the NUL.
  EXPECT_EQ(r->launch.archive.native().size(), std::string("C:\\a.zip?.exe").size());
}

TEST(ParseStart, RefusedRequestsSayWhy) {
  // Over kMaxRequestBytes, so ReadObject refuses it by size before any parsing.
  std::string big = "{\"relay\": \"" + std::string(kMaxRequestBytes, 'x') + "\"}";
  struct {
    std::string json;
    std::string message;  // its start
  } cases[] = {
      {"", "requete JSON illisible a l'octet 1"},
      {"{\"pid\": 1", "requete JSON illisible a l'octet 10"},
      {"{\"pid\": 1} {}", "requete JSON illisible"},
      {"{\"pid\": 1,}", "requete JSON illisible"},
      {"[1]", "la requete doit etre un objet JSON"},
      {"\"C:\\\\a\"", "la requete doit etre un objet JSON"},
      {"{\"pid\": 1, \"relay\": \"\xff\"}", "requete JSON illisible"},
      {"{\"pid\": 1, \"relay\": \"\\ud800\"}", "requete JSON illisible"},
      {"{\"pid\": 1, \"relay\": \"a\x01\"}", "requete JSON illisible"},
      {"{\"pid\": 1, \"relay\": 5}", "relay doit etre une chaine"},
      {"{\"pid\": 1, \"relay\": {\"a\": [[[]]]}}", "relay doit etre une chaine"},
      {"{\"pid\": 1, \"elevate\": \"yes\"}", "elevate doit etre un booleen"},
      {"{\"pid\": 1, \"elevate\": 1}", "elevate doit etre un booleen"},
      {"{\"pid\": 1, \"wait\": 1.5}", "wait doit etre un entier"},
      {"{\"pid\": 1, \"wait\": \"60\"}", "wait doit etre un entier"},
      {"{\"pid\": 1, \"maxEntries\": 1e3}", "maxEntries doit etre un entier"},
      {"{}", "pid est requis"},
      {"{\"pid\": null}", "pid est requis"},
      {"{\"pid\": 0}", "pid doit etre entre 1 et 4294967295"},
      {"{\"pid\": -4}", "pid doit etre entre 1 et 4294967295"},
      {"{\"pid\": 4294967296}", "pid doit etre entre 1 et 4294967295"},
      {"{\"pid\": 1, \"relanch\": \"C:\\\\a.exe\"}", "champ inconnu : \"relanch\""},
      {"{\"pid\": 1, \"Relay\": \"C:\\\\a.exe\"}", "champ inconnu : \"Relay\""},
      {"{\"pid\": 1, \"a\\u0000b\": 1}", "champ inconnu : \"a\\x00b\""},
      {"{\"pid\": 1, \"" + std::string(500, 'k') + "\": 1}",
       "champ inconnu : \"" + std::string(64, 'k') + "\"..."},
      {"{\"pid\": 1, \"archive\": \"a\", \"archive\": \"b\"}", "champ en double : \"archive\""},
      {big, "requete de "},
  };
  // Only the start of each message is compared, so parser details after the byte position may
  // vary.
  for (const auto& c : cases) {
    auto r = ParseStart(c.json);
    ASSERT_FALSE(r) << c.json.substr(0, 80);
    EXPECT_EQ(r.error().message().substr(0, c.message.size()), c.message)
        << c.json.substr(0, 80) << " -> " << r.error().message();
  }
}

TEST(ParseStart, DeepNestingCostsNoRecursion) {
  // FlatObject keeps a depth counter and builds nothing. relay was recorded as kNested when its
  // first bracket opened at depth 1, so the error names the wrong type.
  std::string deep =
      "{\"pid\": 1, \"relay\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
  auto r = ParseStart(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "relay doit etre une chaine");
}

TEST(ParseLastUpdate, TheJournalOnly) {
  // The three bytes before the object still leave the request readable.
  auto r = ParseLastUpdate("\xef\xbb\xbf{\"journal\": \"C:\\\\logs\\\\u.log\"}");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, std::filesystem::path("C:\\logs\\u.log"));
  // ParseLastUpdate asks only for journal, so Finish reports pid as the first field nobody took.
  r = ParseLastUpdate(R"({"journal": "C:\\u.log", "pid": 3})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "champ inconnu : \"pid\"");
}

TEST(Answers, StartCarriesEveryFieldAndTheSentence) {
  LaunchResult r;
  r.status = LaunchStatus::started;
  r.relayProcessId = 77;
  // Keys appear in insertion order because the answer is an ordered_json, and an empty message is
  // still written.
  EXPECT_EQ(StartAnswer(r),
            "{\"status\":\"started\",\"message\":\"\",\"relayProcessId\":77,\"description\":\"" +
                std::string(quarnel_updater::Describe(LaunchStatus::started)) + "\"}");
  EXPECT_EQ(ExitCode(LaunchStatus::started), 0);
  EXPECT_EQ(ExitCode(LaunchStatus::invalid), 1);
  EXPECT_EQ(ExitCode(LaunchStatus::declined), 2);
  EXPECT_EQ(ExitCode(LaunchStatus::failed), 3);
}

// Answers are ASCII: other characters escaped, bytes that are not UTF-8
// (a damaged journal's) replaced rather than failing the answer.
TEST(Answers, AsciiWhateverTheJournalHolds) {
  quarnel_updater::LastUpdate u;
  u.outcome = quarnel_updater::UpdateOutcome::updated;
  u.exitCode = 0;
  u.relaunchStarted = true;
  u.firstLine = "2026/01/01 00:00:00 demarrage : C:\\\xc3\xa9 \xff\xfe";
  u.lastLine = "line\"with\\quotes\n";
  std::string a = LastUpdateAnswer(u);
  EXPECT_NE(a.find("\"status\":\"read\",\"outcome\":\"updated\",\"exitCode\":0,"
                   "\"relaunchStarted\":true"),
            std::string::npos)
      << a;
  EXPECT_NE(a.find("C:\\\\\\u00e9 \\ufffd\\ufffd"), std::string::npos) << a;
  EXPECT_NE(a.find("line\\\"with\\\\quotes\\n"), std::string::npos) << a;
  EXPECT_NE(a.find("\"description\":\"The update was installed."), std::string::npos) << a;
  // Every byte must be printable ASCII: the line feed in lastLine is escaped, so the answer stays
  // one line.
  for (char c : a)
    EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f);
  // Without a command the invalid answer holds only status and message, not a start answer's
  // fields.
  EXPECT_EQ(InvalidAnswer(std::nullopt, "x\xff"),
            "{\"status\":\"invalid\",\"message\":\"x\\ufffd\"}");
}

}  // namespace
}  // namespace qu::launcher
