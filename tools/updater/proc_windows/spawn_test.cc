// spawnDetached with real processes: the probe helper reports how it was
// started.
#include <gtest/gtest.h>

#include <map>

#include "base/winpath.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/syserror.h"
#include "platform/win32.h"
#include "proc_windows/command_line.h"
#include "proc_windows/proc_test_util_win.h"
#include "proc_windows/spawn.h"
#include "testing/temp_dir.h"

namespace qu {
namespace {

using testing::TempDir;

const std::string& Probe() {
  static const std::string path = proctest::HelperPath(QU_PROBE_NAME);
  return path;
}

void CopyProbe(const std::string& to) {
  ASSERT_TRUE(CopyFileW(win::Wide(Probe()).c_str(), win::Wide(to).c_str(), FALSE))
      << to << " " << GetLastError();
}

// What the probe wrote: each "key=value" line; env lines gathered in order.
struct Report {
  std::map<std::string, std::string> fields;
  std::vector<std::string> env;
};

// Waits (up to 20 s) for the probe's report file and reads it.
Report ReadReport(const std::string& path) {
  Report r;
  std::string text = testing::ReadFileWhenReady(path);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    size_t eq = line.find('=');
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "env") {
      r.env.push_back(value);
    } else {
      r.fields[key] = value;
    }
  }
  return r;
}

// An environment for the started program: the probe's output file and
// whatever else the case needs.
SpawnEnvironment EnvFor(const std::string& out, std::optional<std::string> pathext = std::nullopt) {
  SpawnEnvironment e;
  e.vars = {"QU_PROBE_OUT=" + out};
  e.pathext = std::move(pathext);
  e.systemRoot = env::Get("SYSTEMROOT").value_or("C:\\windows");
  return e;
}

TEST(SpawnDetached, ResolutionCases) {
  TempDir dir;
  CopyProbe(dir.Sub("noext.exe"));
  CopyProbe(dir.Sub("both.com"));
  CopyProbe(dir.Sub("both.exe"));
  CopyProbe(dir.Sub("upper.EXE"));
  CopyProbe(dir.Sub("data.bin"));
  testing::WriteFile(dir.Sub("notes.exe"), "not a program");

  struct Case {
    const char* name;
    std::string program;
    std::optional<std::string> pathext;
    std::string started;  // the file that must run, or empty
    std::string error;    // the whole message, or a prefix ending in ": " before a system text
  } cases[] = {
      {"no extension, .exe present", dir.Sub("noext"), std::nullopt, dir.Sub("noext.exe"), ""},
      {".com before .exe", dir.Sub("both"), std::nullopt, dir.Sub("both.com"), ""},
      {"PATHEXT in capitals without dots", dir.Sub("both"), "EXE;COM", dir.Sub("both.exe"), ""},
      {"upper-case extension", dir.Sub("upper.EXE"), std::nullopt, dir.Sub("upper.EXE"), ""},
      {"unlisted extension, file exists", dir.Sub("data.bin"), std::nullopt, dir.Sub("data.bin"),
       ""},
      {"missing .exe", dir.Sub("missing.exe"), std::nullopt, "",
       "fork/exec " + dir.Sub("missing.exe") + ": "},
      {"not a program", dir.Sub("notes.exe"), std::nullopt, "",
       "fork/exec " + dir.Sub("notes.exe") + ": "},
      {"no extension, nothing found", dir.Sub("nothing"), std::nullopt, "",
       "exec: " + Quote(dir.Sub("nothing")) + ": executable file not found in %PATH%"},
      {"unlisted extension, nothing found", dir.Sub("nothing.bin"), std::nullopt, "",
       "exec: " + Quote(dir.Sub("nothing.bin")) + ": file does not exist"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string out = dir.Sub("report-" + std::to_string(n++) + ".txt");
    Status st = spawnDetached(c.program, dir.path(), EnvFor(out, c.pathext));
    if (!c.started.empty()) {
      ASSERT_TRUE(st) << c.name << ": " << st.error().message();
      Report r = ReadReport(out);
      EXPECT_TRUE(winpath::SameName(r.fields["module"], c.started))
          << c.name << ": " << r.fields["module"];
      // The command line is the path as passed (quoted where it must be),
      // not the file found.
      EXPECT_EQ(r.fields["cmdline"], quoteArgument(c.program)) << c.name;
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    const std::string& msg = st.error().message();
    if (c.error.starts_with("fork/exec ")) {
      // The rest is the system's own text for the code it gave.
      std::optional<uint32_t> code = st.error().SystemCode();
      ASSERT_TRUE(code.has_value()) << c.name;
      EXPECT_EQ(msg, c.error + sys::MessageText(*code)) << c.name;
    } else {
      EXPECT_EQ(msg, c.error) << c.name;
    }
    Sleep(200);
    EXPECT_FALSE(testing::Exists(out)) << c.name << ": something started";
  }
}

TEST(SpawnDetached, HowTheProgramIsStarted) {
  TempDir dir;
  std::string install = dir.Sub("inst dir");
  testing::MakeDirs(install);
  std::string program = winpath::Join(install, "app.exe");
  CopyProbe(program);
  std::string out = dir.Sub("report.txt");

  SpawnEnvironment e;
  e.vars = {"QU_PROBE_OUT=" + out, "Qu_Twice=first", "QU_KEEP=1", "QU_TWICE=second"};
  e.systemRoot = "C:\\qu-root";
  int64_t t0 = SystemClock().Now();
  ASSERT_TRUE(spawnDetached(program, install, e));
  // Returns once the process exists, without waiting for it.
  EXPECT_LT(proctest::MillisSince(t0), 5000);

  Report r = ReadReport(out);
  EXPECT_EQ(r.fields["cmdline"], "\"" + program + "\"");
  EXPECT_TRUE(winpath::SameName(r.fields["cwd"], install)) << r.fields["cwd"];
  // The started program's own environment: ours, each name once at its
  // last place.  The system may add variables of its own (Wine does, and
  // puts its own SystemRoot in place of ours), so only the relative order
  // of ours is checked, and SYSTEMROOT only for being there.
  std::vector<std::string> ours;
  bool systemRoot = false;
  for (const std::string& v : r.env) {
    std::string name = v.substr(0, v.find('=', 1));
    for (char& ch : name) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    if (name.starts_with("QU_")) ours.push_back(v);
    systemRoot = systemRoot || name == "SYSTEMROOT";
  }
  EXPECT_EQ(ours,
            (std::vector<std::string>{"QU_PROBE_OUT=" + out, "QU_KEEP=1", "QU_TWICE=second"}));
  EXPECT_TRUE(systemRoot);
}

// The relay's standard output and error are a pipe here, as when a caller
// reads the relay's journal: the started program must neither write into
// it nor hold it open.
TEST(SpawnDetached, InheritsNoHandle) {
  TempDir dir;
  std::string out = dir.Sub("report.txt");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  ASSERT_TRUE(CreatePipe(&rd, &wr, &sa, 0));
  win::UniqueHandle read_end(rd), write_end(wr);
  HANDLE old_out = GetStdHandle(STD_OUTPUT_HANDLE), old_err = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, wr);
  SetStdHandle(STD_ERROR_HANDLE, wr);
  SpawnEnvironment e = EnvFor(out);
  e.vars.push_back("QU_PROBE_LINGER_MS=3000");  // still alive when we look
  // Started outside the temporary directory, which it would keep busy.
  Status st = spawnDetached(Probe(), winpath::Dir(Probe()), e);
  SetStdHandle(STD_OUTPUT_HANDLE, old_out);
  SetStdHandle(STD_ERROR_HANDLE, old_err);
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_FALSE(ReadReport(out).fields.empty());

  // With our write end closed, no writer is left: the probe holds no copy
  // of it, and nothing it wrote came through.
  write_end.Reset();
  DWORD avail = 0;
  EXPECT_FALSE(PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &avail, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(avail, 0u);
}

TEST(SpawnDetached, RelaysOwnEnvironment) {
  TempDir dir;
  std::string out = dir.Sub("report.txt");
  ASSERT_TRUE(SetEnvironmentVariableW(L"QU_PROBE_OUT", win::Wide(out).c_str()));
  ASSERT_TRUE(SetEnvironmentVariableW(L"QU_FROM_RELAY", L"yes"));
  Status st = spawnDetached(Probe(), dir.path());
  SetEnvironmentVariableW(L"QU_PROBE_OUT", nullptr);
  SetEnvironmentVariableW(L"QU_FROM_RELAY", nullptr);
  ASSERT_TRUE(st) << st.error().message();
  Report r = ReadReport(out);
  EXPECT_TRUE(winpath::SameName(r.fields["cwd"], dir.path())) << r.fields["cwd"];
  EXPECT_NE(std::find(r.env.begin(), r.env.end(), "QU_FROM_RELAY=yes"), r.env.end());
}

}  // namespace
}  // namespace qu
