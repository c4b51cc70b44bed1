/*
 * Tests verifySHA256 against files written into a temporary directory. They cover acceptance with
 * the expected digest in any letter case, empty and large files, the exact mismatch and
 * open-failure messages and their error chain, chunked reading against one whole Update, and
 * scanning through the returned handle. Expected digests come either from fixed constants or from
 * Sha256 run over the same bytes in memory.
 */
#include "archive/digest.h"

#include <gtest/gtest.h>

#include "archive/errors.h"
#include "archive/testing/zip_writer.h"
#include "platform/fs.h"
#include "platform/win32.h"
#include "testing/temp_dir.h"

namespace qu {
namespace {

using testing::TempDir;

// Digests of the empty file, "abc" and one million 'a' bytes, as the tests below pair them;
// kAbcUpper is kAbc in capitals for the case-folding checks.
constexpr char kEmpty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kAbcUpper[] = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
constexpr char kMillionA[] = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(VerifySHA256, AcceptsTheRightDigestInEitherCase) {
  TempDir dir;
  const std::string p = dir.Sub("abc.zip");
  testing::WriteFile(p, "abc");
  for (const char* want :
       {kAbc, kAbcUpper, "Ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015AD"}) {
    SCOPED_TRACE(want);
    auto held = verifySHA256(p, want);
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ(held->path(), p);
    // The held file still reports the path passed in and the size of the bytes written, 3 for
    // "abc".
    EXPECT_EQ(held->Size(), 3u);
  }
  const std::string million = dir.Sub("million");
  testing::WriteFile(million, std::string(1000000, 'a'));
  auto held = verifySHA256(million, kMillionA);
  EXPECT_TRUE(held) << held.error().message();
}

TEST(VerifySHA256, EmptyFileIsDigestedLikeAnyOther) {
  TempDir dir;
  const std::string p = dir.Sub("empty.zip");
  testing::WriteFile(p, "");
  auto held = verifySHA256(p, kEmpty);
  EXPECT_TRUE(held) << held.error().message();
  // On a mismatch the message gives the computed digest first, then the expected one.
  auto wrong = verifySHA256(p, kAbc);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            std::string("archive invalide : empreinte ") + kEmpty + ", attendu " + kAbc);
}

TEST(VerifySHA256, MismatchShowsComputedLowerAndExpectedAsPassed) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string content;
    const char* computed;
  };
  // Contents one byte longer and one byte shorter than "abc" are checked against kAbcUpper: the
  // computed digest appears in lower case, while the expected text keeps the capitals it was
  // passed with.
  const Case cases[] = {
      {"one byte longer", "abcd",
       "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589"},
      {"one byte shorter", "ab",
       "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p = dir.Sub("x.zip");
    testing::WriteFile(p, c.content);
    auto r = verifySHA256(p, kAbcUpper);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              std::string("archive invalide : empreinte ") + c.computed + ", attendu " + kAbcUpper);
    EXPECT_TRUE(r.error().Is(errArchiveInvalid()));
  }
}

TEST(VerifySHA256, OpenFailureCarriesTheFileSystemError) {
  TempDir dir;
  const std::string missing = dir.Sub("missing.zip");
  // Opening the missing file directly yields the file-system error whose text must follow "archive
  // invalide : ".
  auto fsErr = fs::File::OpenRead(missing);
  ASSERT_FALSE(fsErr);
  auto r = verifySHA256(missing, kAbc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "archive invalide : " + fsErr.error().message());
  EXPECT_TRUE(r.error().Is(errArchiveInvalid()));
  // The file-system error is text only: the chain holds the sentinel alone.
  EXPECT_FALSE(r.error().Is(fsErr.error()));
  EXPECT_FALSE(r.error().SystemCode().has_value());

  // A directory cannot be opened as the archive.
  auto d = verifySHA256(dir.path(), kAbc);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().Is(errArchiveInvalid()));
}

TEST(VerifySHA256, ChunkedReadingMatchesOneWholeDigest) {
  TempDir dir;
  // 5 * 2^20 / 2 + 17 = 2621457 bytes: two full 1 MiB chunks plus a partial one of 524305 bytes,
  // so the chunk boundaries are crossed.
  std::string data(5 * (1 << 20) / 2 + 17, '\0');
  // Bytes vary with the index, so a chunk read at the wrong offset or twice would change the
  // digest.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string p = dir.Sub("big.zip");
  testing::WriteFile(p, data);
  auto sha = Sha256::New();
  ASSERT_TRUE(sha) << sha.error().message();
  ASSERT_TRUE(sha->Update(data.data(), data.size()));
  auto whole = sha->Finish();
  ASSERT_TRUE(whole);
  auto held = verifySHA256(p, hexLower(*whole));
  EXPECT_TRUE(held) << held.error().message();
}

TEST(VerifySHA256, HeldArchiveIsInspectedThroughTheSameHandle) {
  TempDir dir;
  const std::string p = dir.Sub("update.zip");
  const std::string bytes =
      ziptest::Build({ziptest::Dir("app/"), ziptest::File("app/x.exe", "MZ", 8)});
  testing::WriteFile(p, bytes);
  auto sha = Sha256::New();
  ASSERT_TRUE(sha);
  ASSERT_TRUE(sha->Update(bytes.data(), bytes.size()));
  auto digest = sha->Finish();
  ASSERT_TRUE(digest);
  auto held = verifySHA256(p, hexLower(*digest));
  ASSERT_TRUE(held) << held.error().message();
  // scanArchive passes with 2147483648 as its second argument and fails with 1, both on the handle
  // that verifySHA256 returned.
  Status st = scanArchive(*held, 2147483648);
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_FALSE(scanArchive(*held, 1));
}

}  // namespace
}  // namespace qu
