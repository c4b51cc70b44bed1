// While the relay holds the archive, nobody else may change it: not by
// writing, not by renaming, not by deleting; reading stays allowed.  The
// checks run in a second process (this test program started again), since
// the guard is meant against other programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "archive/archive_file.h"
#include "archive/digest.h"
#include "archive/errors.h"
#include "platform/handle.h"
#include "platform/syserror.h"
#include "platform/win32.h"
#include "testing/temp_dir.h"

namespace qu {
namespace {

using testing::TempDir;

constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr wchar_t kChildTarget[] = L"QU_GUARD_TARGET";
constexpr wchar_t kChildReport[] = L"QU_GUARD_REPORT";

std::string GetEnv(const wchar_t* name) {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(name, buf, 1024);
  if (n == 0 || n >= 1024) return {};
  return win::Narrow(std::wstring_view(buf, n));
}

// What another program meets when it tries each operation on `path`:
// "ok" or the system error code.
std::string TryEverything(const std::string& path) {
  const std::wstring w = win::Wide(path);
  auto outcome = [](bool ok) { return ok ? std::string("ok") : std::to_string(GetLastError()); };
  std::string r;
  {
    win::UniqueHandle h(CreateFileW(w.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    r += "write=" + outcome(h.valid());
  }
  r += " rename=" + outcome(MoveFileExW(w.c_str(), (w + L".moved").c_str(), 0) != 0);
  r += " delete=" + outcome(DeleteFileW(w.c_str()) != 0);
  {
    win::UniqueHandle h(
        CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    r += " read=" + outcome(h.valid());
  }
  return r;
}

// Runs only inside the child process started by the tests below, which asks
// for it by name; disabled, so that the test program's own run leaves it out.
TEST(GuardChild, DISABLED_TryEverything) {
  const std::string target = GetEnv(kChildTarget);
  const std::string report = GetEnv(kChildReport);
  if (target.empty() || report.empty()) GTEST_SKIP() << "runs only as the guard's child";
  testing::WriteFile(report, TryEverything(target));
}

std::string RunChild(const std::string& target, const std::string& report) {
  wchar_t self[MAX_PATH + 1];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  EXPECT_GT(n, 0u);
  std::wstring cmd = L"\"" + std::wstring(self, n) +
                     L"\" --gtest_also_run_disabled_tests --gtest_filter=GuardChild.*";
  SetEnvironmentVariableW(kChildTarget, win::Wide(target).c_str());
  SetEnvironmentVariableW(kChildReport, win::Wide(report).c_str());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  BOOL ok =
      CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  DWORD code = GetLastError();
  SetEnvironmentVariableW(kChildTarget, nullptr);
  SetEnvironmentVariableW(kChildReport, nullptr);
  if (!ok) {
    ADD_FAILURE() << "CreateProcessW: " << code;
    return {};
  }
  win::UniqueHandle process(pi.hProcess);
  win::UniqueHandle thread(pi.hThread);
  EXPECT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
  DWORD exit_code = 1;
  GetExitCodeProcess(process.get(), &exit_code);
  EXPECT_EQ(exit_code, 0u);
  return testing::ReadFile(report);
}

TEST(ArchiveGuard, HeldArchiveCannotBeChangedByAnotherProcess) {
  TempDir dir;
  const std::string p = dir.Sub("update.zip");
  testing::WriteFile(p, "abc");
  const std::string report = dir.Sub("report.txt");
  {
    auto held = verifySHA256(p, kAbc);
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ(RunChild(p, report), "write=32 rename=32 delete=32 read=ok");
    // The held handle still reads the proven bytes.
    char buf[8] = {};
    auto got = held->ReadAt(buf, sizeof buf, 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buf, *got), "abc");
  }
  // Released: the same attempts now succeed (the file is renamed, then the
  // delete finds nothing at the old name).
  EXPECT_EQ(RunChild(p, report), "write=ok rename=ok delete=2 read=2");
}

TEST(ArchiveGuard, FileOpenForWritingElsewhereIsRefusedAtTheDigest) {
  TempDir dir;
  const std::string p = dir.Sub("update.zip");
  testing::WriteFile(p, "abc");
  win::UniqueHandle writer(CreateFileW(win::Wide(p).c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
  ASSERT_TRUE(writer.valid());
  auto r = verifySHA256(p, kAbc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "archive invalide : open " + p + ": " + sys::MessageText(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(r.error().Is(errArchiveInvalid()));
  writer.Reset();
  EXPECT_TRUE(verifySHA256(p, kAbc));
}

}  // namespace
}  // namespace qu
