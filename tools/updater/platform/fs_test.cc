/*
 * Tests the Windows file layer: system error texts checked against FormatMessageW and against the
 * Wine table, NUL bytes in paths, not-exist errors, exclusive read-only creation, paths past
 * MAX_PATH, and MkdirAll over a file. The Fs tests each work inside their own TempDir.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include "platform/syserror.h"
#include "platform/win32.h"
#include "testing/temp_dir.h"
#include "testing/windows_only.h"

namespace qu::fs {
namespace {

using testing::TempDir;

TEST(SysError, MessageFromTheSystem) {
  wchar_t buf[300];
  // Code 2 is asked for in US English, and the trailing CR/LF is trimmed before comparing, so
  // MessageText must give the text without it.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 2,
                           MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, 300, nullptr);
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n')) --n;
  ASSERT_GT(n, 0u);
  EXPECT_EQ(sys::MessageText(2), win::Narrow(std::wstring_view(buf, n)));
  // A code with no system text falls back to its decimal number: 0x2FFFFFFF is 805306367.
  EXPECT_EQ(sys::MessageText(0x2FFFFFFF), "winapi error #805306367");
}

// Off Windows the texts come from a table of Wine's, so that tests over the
// fake expect the same messages natively and under Wine.
TEST(SysError, TheTableHoldsWinesTexts) {
  if (!testing::UnderWine()) GTEST_SKIP() << "the table holds Wine's texts, not Windows'";
  namespace code = sys::code;
  for (uint32_t c :
       {code::kFileNotFound, code::kPathNotFound, code::kAccessDenied, code::kSharingViolation,
        code::kBadNetPath, code::kFileExists, code::kInvalidParameter, code::kDiskFull,
        code::kInvalidName, code::kDirNotEmpty, code::kAlreadyExists, code::kDirectoryInvalid}) {
    EXPECT_EQ(sys::WineMessageText(c), sys::MessageText(c)) << c;
  }
  EXPECT_EQ(sys::WineMessageText(1), "");
}

TEST(Fs, NulInPathIsInvalidArgument) {
  TempDir dir;
  // The NUL sits inside the std::string, so the layer must reject the whole path rather than act
  // on the prefix "a"; the final check confirms that no "a" was made.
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
    // Mode 0444 lacks the owner-write bit 0200, so the file gets the read-only attribute, yet this
    // handle can still write.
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
  // A read at end of file returns 0, not an error.
  EXPECT_EQ(*r->Read(buf, sizeof buf), 0u);
}

TEST(Fs, LongPathsWork) {
  TempDir dir;
  std::string deep = dir.path();
  // Eight 40-character components with their separators add 328 characters, past MAX_PATH, so this
  // relies on the extended-length form.
  for (int i = 0; i < 8; ++i) deep += "\\" + std::string(40, static_cast<char>('a' + i));
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(MkdirAll(deep));
  auto f = File::CreateExclusive(deep + "\\file.txt", 0644);
  ASSERT_TRUE(f) << f.error().message();
  ASSERT_TRUE(f->Close());
  EXPECT_TRUE(Stat(deep + "\\file.txt"));
  ASSERT_TRUE(System().Rename(deep + "\\file.txt", deep + "\\g.txt"));
  EXPECT_TRUE(Stat(deep + "\\g.txt"));
}

TEST(Fs, MkdirAllOverAFileFails) {
  TempDir dir;
  testing::WriteFile(dir.Sub("a"), "x");
  // The parent "a" is a regular file, so creating "b" beneath it must fail.
  auto st = MkdirAll(dir.Sub("a\\b"));
  EXPECT_FALSE(st);
}

}  // namespace
}  // namespace qu::fs
