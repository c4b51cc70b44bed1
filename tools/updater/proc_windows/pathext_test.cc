/*
 * Checks PATHEXT parsing, extension extraction and program resolution against an in-memory map
 * that stands in for the file system. FakeFs records each path queried, so a test can assert that
 * no stat call was made.
 */
#include "proc_windows/pathext.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace qu {
namespace {

using Exts = std::vector<std::string>;

TEST(ExecutableExtensions, FromPathext) {
  const Exts def = {".com", ".exe", ".bat", ".cmd"};
  EXPECT_EQ(executableExtensions(std::nullopt), def);
  EXPECT_EQ(executableExtensions(""), def);
  EXPECT_EQ(executableExtensions("EXE;COM"), (Exts{".exe", ".com"}));
  // Leading, doubled and trailing semicolons give empty items, which are skipped; "cmd" gains its
  // dot.
  EXPECT_EQ(executableExtensions(";.Exe;;cmd;"), (Exts{".exe", ".cmd"}));
  EXPECT_EQ(executableExtensions(".COM;.EXE;.BAT;.CMD;.VBS;.JS;.MSC"),
            (Exts{".com", ".exe", ".bat", ".cmd", ".vbs", ".js", ".msc"}));
  // Separators alone give an empty list rather than the defaults, unlike "".
  EXPECT_EQ(executableExtensions(";;"), Exts{});
}

TEST(ProgramExtension, LastDotOfLastElement) {
  EXPECT_EQ(programExtension(R"(C:\app\run.exe)"), ".exe");
  EXPECT_EQ(programExtension(R"(C:\app\run.tar.gz)"), ".gz");
  EXPECT_EQ(programExtension(R"(C:\app.d\run)"), "");
  EXPECT_EQ(programExtension("C:/app.d/run"), "");
  // A trailing dot counts as the extension ".", which no list contains.
  EXPECT_EQ(programExtension(R"(C:\app\run.)"), ".");
  EXPECT_EQ(programExtension("run.EXE"), ".EXE");
}

// A file system of a few entries: true for a directory, false for a file.
struct FakeFs {
  std::map<std::string, bool> entries;
  // Every path passed to the stat function, in call order.
  std::vector<std::string> asked;
  StatFn fn() {
    // The lambda captures this, so the StatFn must not outlive its FakeFs. In the loop below, fs
    // lives through the whole resolveProgram call.
    return [this](std::string_view p) -> Expected<bool> {
      asked.emplace_back(p);
      auto it = entries.find(std::string(p));
      // The "empty list, missing" case expects this message verbatim after "exec: <path>: ".
      if (it == entries.end()) return Error("stat " + std::string(p) + ": not found");
      return it->second;
    };
  }
};

// Each case sets its own file system and extension list. Expected errors show the path quoted with
// doubled backslashes.
TEST(ResolveProgram, Cases) {
  const Exts def = executableExtensions(std::nullopt);
  struct Case {
    const char* name;
    std::map<std::string, bool> fs;
    Exts exts;
    std::string path;
    std::string want;  // the program file, or the error text
    bool ok;
  } cases[] = {
      {"listed extension taken unseen", {}, def, R"(C:\a\app.exe)", R"(C:\a\app.exe)", true},
      {"upper-case extension", {}, def, R"(C:\a\app.EXE)", R"(C:\a\app.EXE)", true},
      {"no extension, .exe present",
       {{R"(C:\a\app.exe)", false}},
       def,
       R"(C:\a\app)",
       R"(C:\a\app.exe)",
       true},
      {".com before .exe",
       {{R"(C:\a\app.exe)", false}, {R"(C:\a\app.com)", false}},
       def,
       R"(C:\a\app)",
       R"(C:\a\app.com)",
       true},
      {"list order of PATHEXT",
       {{R"(C:\a\app.exe)", false}, {R"(C:\a\app.com)", false}},
       executableExtensions("EXE;COM"),
       R"(C:\a\app)",
       R"(C:\a\app.exe)",
       true},
      {"candidate that is a directory skipped",
       {{R"(C:\a\app.com)", true}, {R"(C:\a\app.exe)", false}},
       def,
       R"(C:\a\app)",
       R"(C:\a\app.exe)",
       true},
      {"unlisted extension, file exists",
       {{R"(C:\a\app.bin)", false}},
       def,
       R"(C:\a\app.bin)",
       R"(C:\a\app.bin)",
       true},
      {"unlisted extension, candidate exists",
       {{R"(C:\a\app.bin.exe)", false}},
       def,
       R"(C:\a\app.bin)",
       R"(C:\a\app.bin.exe)",
       true},
      {"unlisted extension, nothing",
       {},
       def,
       R"(C:\a\app.bin)",
       R"(exec: "C:\\a\\app.bin": file does not exist)",
       false},
      {"no extension, nothing",
       {{R"(C:\a\app)", false}},
       def,
       R"(C:\a\app)",
       R"(exec: "C:\\a\\app": executable file not found in %PATH%)",
       false},
      {"empty list, file", {{R"(C:\a\app)", false}}, {}, R"(C:\a\app)", R"(C:\a\app)", true},
      {"empty list, directory",
       {{R"(C:\a\app)", true}},
       {},
       R"(C:\a\app)",
       R"(exec: "C:\\a\\app": permission denied)",
       false},
      {"empty list, missing",
       {},
       {},
       R"(C:\a\app)",
       R"(exec: "C:\\a\\app": stat C:\a\app: not found)",
       false},
  };
  for (const Case& c : cases) {
    FakeFs fs{c.fs, {}};
    Expected<std::string> got = resolveProgram(c.path, c.exts, fs.fn());
    // ASSERT returns on a mismatch, so *got below is never read from a failed result.
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    // Compares the resolved file on success, or the error message on failure.
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.want) << c.name;
  }
}

TEST(ResolveProgram, ListedExtensionLooksAtNothing) {
  FakeFs fs;
  // gone.cmd is absent from the empty FakeFs, yet it resolves because .cmd is listed. An empty
  // asked proves that nothing was queried.
  ASSERT_TRUE(resolveProgram(R"(C:\a\gone.cmd)", executableExtensions(std::nullopt), fs.fn()));
  EXPECT_TRUE(fs.asked.empty());
}

}  // namespace
}  // namespace qu
