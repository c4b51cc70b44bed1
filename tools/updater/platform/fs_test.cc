#include "platform/fs.h"

#include <gtest/gtest.h>

#include "platform/syserror.h"
#include "platform/win32.h"
#include "testing/fake_fs.h"
#include "testing/temp_dir.h"

namespace qu::fs {
namespace {

using testing::FakeFs;
using testing::TempDir;

TEST(SysError, MessageFromTheSystem) {
  wchar_t buf[300];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 2,
                           MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, 300, nullptr);
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n')) --n;
  ASSERT_GT(n, 0u);
  EXPECT_EQ(sys::MessageText(2), win::Narrow(std::wstring_view(buf, n)));
  EXPECT_EQ(sys::MessageText(0x2FFFFFFF), "winapi error #805306367");
}

TEST(Fs, NulInPathIsInvalidArgument) {
  TempDir dir;
  std::string bad = dir.Sub("a") + std::string(1, '\0') + "b";
  auto f = File::CreateExclusive(bad, 0644);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "open " + bad + ": invalid argument");
  EXPECT_FALSE(Mkdir(bad));
  EXPECT_FALSE(testing::Exists(dir.Sub("a")));
}

TEST(Fs, OpenMissingGivesPathErrorOfNotExistClass) {
  TempDir dir;
  std::string p = dir.Sub("missing.zip");
  auto f = File::OpenRead(p);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "open " + p + ": " + sys::MessageText(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(IsNotExist(f.error()));
  auto st = Stat(dir.Sub("no/such/thing"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsNotExist(st.error()));
}

TEST(Fs, CreateExclusiveAndReadOnly) {
  TempDir dir;
  std::string p = dir.Sub("f.txt");
  {
    auto f = File::CreateExclusive(p, 0444);
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_TRUE(f->Write("hello", 5));
    ASSERT_TRUE(f->Close());
  }
  EXPECT_TRUE(Stat(p)->attributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(File::CreateExclusive(p, 0644));  // exists
  ASSERT_TRUE(Chmod(p, 0644));
  EXPECT_FALSE(Stat(p)->attributes & FILE_ATTRIBUTE_READONLY);
  auto r = File::OpenRead(p);
  ASSERT_TRUE(r);
  char buf[8];
  EXPECT_EQ(*r->Read(buf, sizeof buf), 5u);
  EXPECT_EQ(*r->Read(buf, sizeof buf), 0u);
}

TEST(Fs, LongPathsWork) {
  TempDir dir;
  std::string deep = dir.path();
  for (int i = 0; i < 8; ++i) deep += "\\" + std::string(40, static_cast<char>('a' + i));
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(MkdirAll(deep));
  auto f = File::CreateExclusive(deep + "\\file.txt", 0644);
  ASSERT_TRUE(f) << f.error().message();
  ASSERT_TRUE(f->Close());
  EXPECT_TRUE(Stat(deep + "\\file.txt"));
  ASSERT_TRUE(Rename(deep + "\\file.txt", deep + "\\g.txt"));
  EXPECT_TRUE(Stat(deep + "\\g.txt"));
}

TEST(Fs, MkdirAllOverAFileFails) {
  TempDir dir;
  testing::WriteFile(dir.Sub("a"), "x");
  auto st = MkdirAll(dir.Sub("a\\b"));
  EXPECT_FALSE(st);
}

// The walk up and the creation down are loops: a path thousands of levels
// deep is made without recursion, with one status query per level.
TEST(MkdirAllFake, DeepPathIsMadeLevelByLevel) {
  constexpr int kLevels = 10000;
  FakeFs fake;
  fake.AddDir("C:\\base");
  std::string deep = "C:\\base";
  for (int i = 0; i < kLevels; ++i) deep += "\\d";
  ASSERT_TRUE(MkdirAll(fake, deep));
  EXPECT_TRUE(fake.Exists(deep));
  EXPECT_EQ(fake.Calls(FakeFs::Op::kMkdir), kLevels);
  EXPECT_EQ(fake.Calls(FakeFs::Op::kStat), kLevels + 1);
  ASSERT_TRUE(MkdirAll(fake, deep));  // already there: one query
  EXPECT_EQ(fake.Calls(FakeFs::Op::kStat), kLevels + 2);
  EXPECT_EQ(fake.Calls(FakeFs::Op::kMkdir), kLevels);
}

TEST(MkdirAllFake, FailuresOnTheWay) {
  FakeFs fake;
  fake.AddFile("C:\\base\\file", "x");
  auto st = MkdirAll(fake, "C:\\base\\file\\a\\b");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "mkdir C:\\base\\file: not a directory");
  EXPECT_EQ(fake.Calls(FakeFs::Op::kMkdir), 0);

  // The first creation that fails is reported; nothing below it is tried.
  fake.Fail(FakeFs::Op::kMkdir, "C:\\base\\x", ERROR_ACCESS_DENIED);
  st = MkdirAll(fake, "C:\\base\\x\\y");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "mkdir C:\\base\\x: " + sys::MessageText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(fake.Calls(FakeFs::Op::kMkdir), 1);

  // A volume that does not exist ends the walk at its root, whose creation
  // fails.
  fake.Fail(FakeFs::Op::kMkdir, "Q:\\", ERROR_PATH_NOT_FOUND);
  const int stats = fake.Calls(FakeFs::Op::kStat);
  st = MkdirAll(fake, "Q:\\a\\b");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "mkdir Q:\\: " + sys::MessageText(ERROR_PATH_NOT_FOUND));
  // Three levels on the way up, and one look after the failed creation.
  EXPECT_EQ(fake.Calls(FakeFs::Op::kStat) - stats, 4);
}

// Volumes written with "/" once made the walk up miss the root and never
// end; whatever the parent rules give, the walk is bounded by the length.
TEST(MkdirAllFake, EndsForVolumesWrittenWithSlashes) {
  for (const char* path : {"//offline-host/share/logs/j", "\\\\offline-host/share/logs/j",
                           "//?/Q:/logs/j", "//?/UNC/offline-host/share/j", "Q:/a/b"}) {
    SCOPED_TRACE(path);
    FakeFs fake;
    fake.Fail(FakeFs::Op::kMkdir, "", ERROR_BAD_NETPATH);
    Status st = MkdirAll(fake, path);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().HasSystemCode(ERROR_BAD_NETPATH)) << st.error().message();
    EXPECT_LE(fake.Calls(FakeFs::Op::kStat), static_cast<int>(std::string_view(path).size()) + 3);
  }
}

// A device or pipe that accepts nothing while reporting success must not
// keep the write looping.
TEST(FileFake, WriteThatMakesNoProgressFails) {
  FakeFs fake;
  fake.AddDir("C:\\logs");
  auto f = fake.CreateExclusive("C:\\logs\\j.log", 0644);
  ASSERT_TRUE(f) << f.error().message();
  ASSERT_TRUE(f->Write("abc", 3));
  fake.StallWrites(true);
  Status st = f->Write("def", 3);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "write C:\\logs\\j.log: short write");
  fake.StallWrites(false);
  ASSERT_TRUE(f->Close());
  EXPECT_EQ(fake.Content("C:\\logs\\j.log"), "abc");
}

}  // namespace
}  // namespace qu::fs
