/*
 * Tests the relay's command-line parsing. One table of failing command lines pins each exact
 * message. It shows that the parser's own errors stop parsing at the first one met. The relay's
 * checks then run in a fixed order: leftover arguments, pid, archive, target absolute, volume
 * root, dot element, digest, relaunch. Other tables cover the integer syntax of --pid, the forms
 * of a valid line, the trimming of trailing separators from the target, and the usage text.
 */
#include "base/args.h"

#include <gtest/gtest.h>

namespace qu {
namespace {

using Args = std::vector<std::string>;

// 64 lowercase hex characters, the one digest length IsDigest accepts.
const std::string kSum = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A complete, valid command line, with `extra` put in front of it: the
// options in `extra` are met first, and the valid ones that follow must not
// hide their error.
Args Valid(Args extra = {}) {
  // Options in `extra` are parsed first; because the last occurrence counts, the valid values
  // after them win unless `extra` already stopped parsing.
  Args a = std::move(extra);
  for (const char* s : {"--pid", "42", "--archive", "C:\\u\\new.zip", "--sha256", kSum.c_str(),
                        "--target", "C:\\App"})
    a.emplace_back(s);
  return a;
}

// A valid command line followed by `tail`.
Args ValidThen(Args tail) {
  // Options in `tail` come after the valid ones and so replace them.
  Args a = Valid();
  a.insert(a.end(), tail.begin(), tail.end());
  return a;
}

TEST(ParseArgs, Errors) {
  // Some cases trace through ParseOptions. "" and "-" are shorter than two characters, so options
  // end there and they become leftovers. "--" is consumed, leaving "--archive" as a leftover.
  // "-help=" fails on its name before "--bogus" is looked at. "-x=--pid" is an unknown name with a
  // value.
  struct Case {
    Args args;
    std::string want;
  } cases[] = {
      // The relay's own checks, in their order.
      {{}, "--pid doit etre un entier strictement positif"},
      {{""}, "arguments inattendus : []"},
      {{"-"}, "arguments inattendus : [-]"},
      {ValidThen({"extra"}), "arguments inattendus : [extra]"},
      {{"--pid", "5", "extra", "--archive", "C:\\a.zip"},
       "arguments inattendus : [extra --archive C:\\a.zip]"},
      {{"--pid", "5", "--", "--archive"}, "arguments inattendus : [--archive]"},
      {{"--pid", "5", "", "x"}, "arguments inattendus : [ x]"},
      {{"--pid=-5"}, "--pid doit etre un entier strictement positif"},
      {{"--pid=0"}, "--pid doit etre un entier strictement positif"},
      {{"--pid", "5"}, "--archive doit etre un chemin absolu"},
      {{"--pid", "5", "--archive", "a.zip"}, "--archive doit etre un chemin absolu"},
      {{"--pid", "5", "--archive", "C:a.zip"}, "--archive doit etre un chemin absolu"},
      {{"--pid", "5", "--archive", "\\a.zip"}, "--archive doit etre un chemin absolu"},
      {{"--pid", "5", "--archive", "C:\\a.zip"}, "--target doit etre un chemin absolu"},
      {{"--pid", "5", "--archive", "C:\\a.zip", "--target", "C:"},
       "--target doit etre un chemin absolu"},
      {{"--pid", "5", "--archive", "C:\\a.zip", "--target", "C:dir"},
       "--target doit etre un chemin absolu"},
      {{"--pid", "5", "--archive", "C:\\a.zip", "--target", "app\\bin"},
       "--target doit etre un chemin absolu"},
      {{"--pid", "5", "--archive", "C:\\a.zip", "--target", "C:\\App"},
       "--sha256 doit faire 64 caracteres hexadecimaux"},
      {ValidThen({"--sha256", kSum.substr(1)}), "--sha256 doit faire 64 caracteres hexadecimaux"},
      {ValidThen({"--sha256", kSum + "0"}), "--sha256 doit faire 64 caracteres hexadecimaux"},
      {ValidThen({"--sha256", kSum + "00"}), "--sha256 doit faire 64 caracteres hexadecimaux"},
      {ValidThen({"--sha256", "g" + kSum.substr(1)}),
       "--sha256 doit faire 64 caracteres hexadecimaux"},
      {ValidThen({"--relaunch", "app.exe"}), "--relaunch doit etre un chemin absolu"},
      {ValidThen({"--relaunch", "C:app.exe"}), "--relaunch doit etre un chemin absolu"},
      // A volume root, or what becomes one once trailing separators go, is
      // refused right after the absolute test, before the digest.
      {ValidThen({"--target", "C:\\", "--sha256", "x"}),
       "--target ne doit pas etre la racine d'un volume"},
      {ValidThen({"--target", "C:/"}), "--target ne doit pas etre la racine d'un volume"},
      {ValidThen({"--target", "C:\\\\"}), "--target ne doit pas etre la racine d'un volume"},
      {ValidThen({"--target", "\\\\server\\share"}),
       "--target ne doit pas etre la racine d'un volume"},
      {ValidThen({"--target", "\\\\server\\share\\"}),
       "--target ne doit pas etre la racine d'un volume"},
      {ValidThen({"--target", "//server/share//"}),
       "--target ne doit pas etre la racine d'un volume"},
      {ValidThen({"--target", "\\\\?\\C:\\"}), "--target ne doit pas etre la racine d'un volume"},
      {ValidThen({"--target", "//"}), "--target ne doit pas etre la racine d'un volume"},
      {ValidThen({"--target", "\\\\\\"}), "--target ne doit pas etre la racine d'un volume"},
      {ValidThen({"--target", "\\\\server"}), "--target ne doit pas etre la racine d'un volume"},
      {ValidThen({"--target", "\\\\server\\"}), "--target ne doit pas etre la racine d'un volume"},
      {ValidThen({"--target", "\\\\\\server\\share\\app"}),
       "--target ne doit pas etre la racine d'un volume"},
      {ValidThen({"--target", "\\\\.\\C:\\"}), "--target ne doit pas etre la racine d'un volume"},
      // Absolute by the command line's test, but "/:" is no drive.
      {ValidThen({"--target", "/:/App"}), "--target ne doit pas etre la racine d'un volume"},
      // A last element "." or ".." (or only dots and spaces, which Windows
      // trims) names the installation itself or a directory above it.
      {ValidThen({"--target", "C:\\App\\.", "--sha256", "x"}),
       "--target ne doit pas finir par . ou .."},
      {ValidThen({"--target", "C:\\App\\sub\\.."}), "--target ne doit pas finir par . ou .."},
      {ValidThen({"--target", "\\\\srv\\share\\."}), "--target ne doit pas finir par . ou .."},
      {ValidThen({"--target", "C:/App/./"}), "--target ne doit pas finir par . ou .."},
      {ValidThen({"--target", "C:\\App\\..."}), "--target ne doit pas finir par . ou .."},
      {ValidThen({"--target", "C:\\App\\. "}), "--target ne doit pas finir par . ou .."},
      {ValidThen({"--target", "C:\\."}), "--target ne doit pas finir par . ou .."},

      // The parser's own errors come first, in the order met.
      {ValidThen({"--help"}), "flag: help requested"},
      {Valid({"-h"}), "flag: help requested"},
      {Valid({"--h=1"}), "flag: help requested"},
      {Valid({"-help=", "--bogus"}), "flag: help requested"},
      {Valid({"---pid"}), "bad flag syntax: ---pid"},
      {Valid({"-=5"}), "bad flag syntax: -=5"},
      {Valid({"--=5"}), "bad flag syntax: --=5"},
      {Valid({"--PID", "5"}), "flag provided but not defined: -PID"},
      {Valid({"--pi", "5"}), "flag provided but not defined: -pi"},
      {Valid({"--nope=1"}), "flag provided but not defined: -nope"},
      {Valid({"-x=--pid"}), "flag provided but not defined: -x"},
      {Valid({"-Help"}), "flag provided but not defined: -Help"},
      {ValidThen({"--archive"}), "flag needs an argument: -archive"},
      {ValidThen({"-log"}), "flag needs an argument: -log"},
      {{"--pid"}, "flag needs an argument: -pid"},
      {Valid({"--pid=abc"}), "invalid value \"abc\" for flag -pid: parse error"},
      {Valid({"--pid="}), "invalid value \"\" for flag -pid: parse error"},
      {Valid({"--pid", "--archive"}), "invalid value \"--archive\" for flag -pid: parse error"},
      {Valid({"--pid=99999999999999999999"}),
       "invalid value \"99999999999999999999\" for flag -pid: value out of range"},
      {Valid({"--pid=9223372036854775808"}),
       "invalid value \"9223372036854775808\" for flag -pid: value out of range"},
      {Valid({"--pid=-9223372036854775809"}),
       "invalid value \"-9223372036854775809\" for flag -pid: value out of range"},
      {Valid({"--pid=0x8000000000000000"}),
       "invalid value \"0x8000000000000000\" for flag -pid: value out of range"},
      {Valid({"-pid", "C:\\x\t"}), "invalid value \"C:\\\\x\\t\" for flag -pid: parse error"},
      // The first error wins: the bad pid comes before the unknown name.
      {{"--pid=x", "--bogus"}, "invalid value \"x\" for flag -pid: parse error"},
      {{"--bogus", "--pid=x"}, "flag provided but not defined: -bogus"},
  };
  for (const auto& c : cases) {
    auto got = parseArgs(c.args);
    std::string shown;
    // Brackets make empty arguments visible in the failure output.
    for (const auto& a : c.args) shown += "[" + a + "]";
    ASSERT_FALSE(got.has_value()) << shown;
    EXPECT_EQ(got.error().message(), c.want) << shown;
  }
}

TEST(ParseArgs, PidSyntax) {
  const std::string kSyntax = "parse error", kRange = "value out of range";
  struct Case {
    // `want` is one string so that values and messages compare the same way.
    std::string text, want;  // the value in decimal, or the error
  } cases[] = {
      {"31", "31"},
      {"+31", "31"},
      {"0x1F", "31"},
      {"0X1f", "31"},
      {"0o37", "31"},
      {"0O37", "31"},
      {"037", "31"},
      {"0b11111", "31"},
      {"0B1_1111", "31"},
      {"3_1", "31"},
      {"0x_1F", "31"},
      {"0_37", "31"},
      {"1_000", "1000"},
      {"-0x10", "-16"},
      {"0", "0"},
      {"-0", "0"},
      {"00", "0"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"0x7fffffffffffffff", "9223372036854775807"},
      {"", kSyntax},
      {"+", kSyntax},
      {"-", kSyntax},
      {"+-5", kSyntax},
      {"_31", kSyntax},
      {"31_", kSyntax},
      {"3__1", kSyntax},
      {"-_31", kSyntax},
      {"0x", kSyntax},
      {"0b", kSyntax},
      {"0o", kSyntax},
      {"0x_", kSyntax},
      {"0_x1", kSyntax},
      {"08", kSyntax},
      {"0b2", kSyntax},
      {"0o8", kSyntax},
      {"0xg", kSyntax},
      {"1f", kSyntax},
      {" 31", kSyntax},
      {"31 ", kSyntax},
      {"3.1", kSyntax},
      {"1e3", kSyntax},
      {"\xd9\xa3", kSyntax},  // ARABIC-INDIC DIGIT THREE is no digit here
      {"18446744073709551616", kRange},
      {"9223372036854775808", kRange},
      {"-9223372036854775809", kRange},
      {"0x1_0000_0000_0000_0000", kRange},
      {"99999999999999999999x", kRange},  // the overflow is met before the "x"
  };
  // A few traces. "0_37" is octal from the leading 0, with the underscore allowed between prefix
  // and digit. "08" fails because 8 is no octal digit. "-9223372036854775808" has magnitude 2^63,
  // allowed only when negative. "99999999999999999999x" overflows before the "x" is read.
  for (const auto& c : cases) {
    auto got = parseFlagInt(c.text);
    // Both results become one text, so a value and an error are compared alike.
    std::string shown = got ? std::to_string(*got) : got.error().message();
    EXPECT_EQ(shown, c.want) << "[" << c.text << "]";
  }
}

TEST(ParseArgs, ValidForms) {
  // Every form of --pid 31 gives the same record.
  for (Args pid : {Args{"--pid=0x1F"}, Args{"-pid", "31"}, Args{"--pid", "0o37"}, Args{"--pid=037"},
                   Args{"--pid=3_1"}, Args{"-pid=+31"}}) {
    // Valid() already sets --pid 42; the form appended after it must replace that with 31.
    Args a = Valid();
    a.insert(a.end(), pid.begin(), pid.end());
    auto got = parseArgs(a);
    ASSERT_TRUE(got.has_value()) << pid[0] << ": " << got.error().message();
    EXPECT_EQ(got->pid, 31) << pid[0];
  }

  // Values are kept as received; a value may begin with a dash; the last
  // occurrence counts; "=" may give an empty text; "--" at the end goes.
  std::string upper = kSum;
  // Upper-case hex is accepted as well.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "--archive" takes "--target" as its value, then a later --archive replaces it. "--relaunch="
  // and "--log=" are later replaced. The relative log path is accepted because --log is never
  // checked. The final "--" is consumed and leaves nothing over.
  auto got =
      parseArgs({"-pid", "7", "--archive", "--target", "--archive", "\\\\srv\\Share\\New.ZIP",
                 "--sha256", upper, "--target", "C:/Prog/../App", "--relaunch=", "--log=", "-log",
                 "rel\\j.log", "--relaunch", "D:\\A p p\\x.exe", "--"});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->pid, 7);
  EXPECT_EQ(got->archive, "\\\\srv\\Share\\New.ZIP");
  EXPECT_EQ(got->sha256, upper);
  // The ".." stays as written; only trailing separators are removed.
  EXPECT_EQ(got->target, "C:/Prog/../App");
  EXPECT_EQ(got->relaunch, "D:\\A p p\\x.exe");
  EXPECT_EQ(got->logPath, "rel\\j.log");

  // Here "--target" is the last --archive value, and nothing replaces it.
  auto dash = parseArgs(ValidThen({"--archive", "--target"}));
  ASSERT_FALSE(dash.has_value());  // archive is "--target", which is not absolute
  EXPECT_EQ(dash.error().message(), "--archive doit etre un chemin absolu");

  // An empty relaunch passes because its absolute-path check only runs on a non-empty value.
  auto empty = parseArgs(ValidThen({"--relaunch=", "--log="}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->relaunch, "");
  EXPECT_EQ(empty->logPath, "");
}

TEST(ParseArgs, TargetLosesTrailingSeparators) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"C:\\App\\", "C:\\App"},
      {"C:/App/", "C:/App"},
      {"C:\\App\\/\\", "C:\\App"},
      {"\\\\srv\\share\\app\\", "\\\\srv\\share\\app"},
      {"\\\\srv\\share\\app", "\\\\srv\\share\\app"},
      {"C:/app", "C:/app"},
      {"\\\\?\\C:\\App\\", "\\\\?\\C:\\App"},
      // Dots inside the path are the system's to resolve; only the last
      // element decides what the target's siblings are.
      {"C:\\Apps\\.\\App", "C:\\Apps\\.\\App"},
      {"C:\\x\\..\\App", "C:\\x\\..\\App"},
      {"C:\\App.", "C:\\App."},
  };
  for (const auto& c : cases) {
    // Each input replaces Valid()'s C:\App target, so it alone decides the outcome.
    auto got = parseArgs(ValidThen({"--target", c.in}));
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(got->target, c.want) << c.in;
  }
}

TEST(Usage, ThreeLines) {
  EXPECT_EQ(usage(),
            "usage : quarnel_updater --pid <pid> --archive <zip absolu> --sha256 <hex64>\n"
            "                        --target <dossier d'installation> [--relaunch <exe>] [--log "
            "<fichier>]\n"
            "sorties : 0 ok, 1 arguments, 2 archive refusee, 3 remplacement impossible, 4 attente "
            "depassee\n");
  // The second line's indent is the width of the first line before "--pid".
  std::string u = usage();
  // "usage : quarnel_updater " is 24 characters, so "--pid" is at 24 and the second line must
  // start with 24 spaces before "--target".
  EXPECT_EQ(u.find("--pid"), u.find("--target") - u.find('\n') - 1);
}

}  // namespace
}  // namespace qu
