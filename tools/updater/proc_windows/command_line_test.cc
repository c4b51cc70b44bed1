/*
 * Checks the command-line and environment builders on fixed inputs, comparing whole outputs.
 */
#include "proc_windows/command_line.h"

#include <gtest/gtest.h>

namespace qu {
namespace {

using Vars = std::vector<std::string>;

TEST(QuoteArgument, WindowsConvention) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"(C:\app\run.exe)", R"(C:\app\run.exe)"},
      {R"(C:\Program Files\App\run.exe)", R"("C:\Program Files\App\run.exe")"},
      {"C:\\a\tb\\run", "\"C:\\a\tb\\run\""},
      {R"(C:\with space\)", R"("C:\with space\\")"},  // doubled before the closing quote
      {R"(a"b)", R"(a\"b)"},
      {R"(a\\"b c)", R"("a\\\\\"b c")"},
      {R"(\\server\share\x)", R"(\\server\share\x)"},
      {"", R"("")"},
  };
  // Streaming c.in names the failing case, since the table has no labels.
  for (const auto& c : cases) EXPECT_EQ(quoteArgument(c.in), c.out) << c.in;
}

TEST(ChildEnvironment, LastOccurrenceKeptInOrderAndSystemRootAdded) {
  // Path and PATH fold to one name, so only PATH=C:\b stays, after TEMP; =C: and =D: stay distinct
  // because the search for "=" starts at index 1.
  Vars vars = {"=C:=C:\\work", "Path=C:\\a", "TEMP=C:\\t", "PATH=C:\\b", "x=1", "=D:=D:\\"};
  EXPECT_EQ(childEnvironment(vars, "C:\\windows"),
            (Vars{"=C:=C:\\work", "TEMP=C:\\t", "PATH=C:\\b", "x=1", "=D:=D:\\",
                  "SYSTEMROOT=C:\\windows"}));
  // A SystemRoot entry in any letter case blocks the appended one, so "other" never appears.
  EXPECT_EQ(childEnvironment({"SystemRoot=C:\\w", "A=1"}, "other"),
            (Vars{"SystemRoot=C:\\w", "A=1"}));
  EXPECT_EQ(childEnvironment({}, ""), Vars{"SYSTEMROOT="});
  // The value may hold "=": only the first one after the name's start counts.
  EXPECT_EQ(childEnvironment({"A=b=c", "a=d", "SYSTEMROOT=s"}, "x"), (Vars{"a=d", "SYSTEMROOT=s"}));
}

TEST(EnvironmentBlock, NulTerminatedUtf16) {
  // Nine units: "A=1\0", then "é=2\0" with its two UTF-8 bytes as one UTF-16 unit, then the
  // closing NUL.
  EXPECT_EQ(environmentBlock({"A=1", "\xC3\xA9=2"}), std::u16string(u"A=1\0\u00E9=2\0\0", 9));
  EXPECT_EQ(environmentBlock({}), std::u16string(u"\0\0", 2));
}

}  // namespace
}  // namespace qu
