// Figures that only a Windows machine gives, printed and never asserted:
// extraction and removal of a tree the size of a real release with the
// machine's antivirus as it is, what CloseHandle costs for each new file,
// and the digest against raw BCryptHashData (hardware SHA where the CPU has
// it).  Wine's own figures come from bench/update.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/digest.h"
#include "archive/extract.h"
#include "archive/testing/zip_writer.h"
#include "platform/handle.h"
#include "platform/win32.h"
#include "swap/remove_tree.h"
#include "testing/temp_dir.h"
#include "testing/windows_only.h"

namespace qu {
namespace {

using Clock = std::chrono::steady_clock;
using testing::TempDir;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Bytes that compress about as well as program files do.
std::string Filler(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>((i % 4 == 0) ? (x >> 24) : ('a' + (x >> 28)));
  }
  return s;
}

const char* kReason = "these figures are Windows' own (Wine's come from bench/update.sh)";

// The reference release: 7,847 files in 1,121 directories, 364 MB unpacked.
TEST(WindowsFigures, ExtractionAndRemovalOfAReleaseSizedTree) {
  QU_WINDOWS_ONLY(kReason);
  constexpr int kDirs = 1121, kFiles = 7847;
  constexpr size_t kBytes = size_t{364} << 20;
  const std::string block = Filler(kBytes / kFiles, 7);
  std::vector<ziptest::FileSpec> files;
  for (int d = 0; d < kDirs; ++d) files.push_back(ziptest::Dir("d" + std::to_string(d) + "/"));
  for (int f = 0; f < kFiles; ++f) {
    std::string data = std::to_string(f) + block;
    files.push_back(ziptest::File(
        "d" + std::to_string(f % kDirs) + "/file" + std::to_string(f) + ".dll", data, 8));
  }
  TempDir tmp;
  const std::string zipPath = tmp.Sub("release.zip");
  testing::WriteFile(zipPath, ziptest::Build(files));
  files.clear();

  auto archive = ArchiveFile::Open(zipPath);
  ASSERT_TRUE(archive) << archive.error().message();
  auto t0 = Clock::now();
  Extraction ex = extract(*archive, tmp.Sub("app"), int64_t{2} << 30);
  const double extractS = Seconds(Clock::now() - t0);
  ASSERT_TRUE(ex.status) << ex.status.error().message();
  t0 = Clock::now();
  Status removed = removeTree(ex.fresh);
  const double removeS = Seconds(Clock::now() - t0);
  ASSERT_TRUE(removed) << removed.error().message();
  std::printf(
      "figures: %d files in %d directories, %zu MB: extract %.2f s (%zu workers), "
      "removeTree %.2f s\n",
      kFiles, kDirs, kBytes >> 20, extractS, defaultExtractWorkers(), removeS);
}

// A scanner checks a new file when it is closed: the close of each new file
// carries that cost, which the extraction's workers overlap.
TEST(WindowsFigures, CloseHandleCostPerNewFile) {
  QU_WINDOWS_ONLY(kReason);
  constexpr int kCount = 2000;
  const std::string data = Filler(64 << 10, 3);
  TempDir tmp;
  Clock::duration closing{}, writing{};
  for (int i = 0; i < kCount; ++i) {
    auto t0 = Clock::now();
    win::UniqueHandle h(CreateFileW(win::Wide(tmp.Sub("f" + std::to_string(i) + ".dll")).c_str(),
                                    GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    ASSERT_TRUE(h) << GetLastError();
    DWORD put = 0;
    ASSERT_TRUE(::WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &put, nullptr));
    auto t1 = Clock::now();
    ASSERT_TRUE(h.Reset());
    closing += Clock::now() - t1;
    writing += t1 - t0;
  }
  std::printf("figures: %d new files of 64 KiB: create+write %.1f us, CloseHandle %.1f us each\n",
              kCount, Seconds(writing) * 1e6 / kCount, Seconds(closing) * 1e6 / kCount);
}

// verifySHA256 reads the file in blocks; the ratio to raw BCryptHashData on
// the same bytes in memory is what to judge.
TEST(WindowsFigures, DigestAgainstRawBCrypt) {
  QU_WINDOWS_ONLY(kReason);
  constexpr size_t kMiB = 256;
  const std::string data = Filler(kMiB << 20, 11);
  TempDir tmp;
  const std::string path = tmp.Sub("data.bin");
  testing::WriteFile(path, data);
  double bestRaw = 1e9, bestVerify = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto t0 = Clock::now();
    auto sha = Sha256::New();
    ASSERT_TRUE(sha);
    ASSERT_TRUE(sha->Update(data.data(), data.size()));
    auto digest = sha->Finish();
    ASSERT_TRUE(digest);
    bestRaw = std::min(bestRaw, Seconds(Clock::now() - t0));
    t0 = Clock::now();
    auto held = verifySHA256(path, hexLower(*digest));
    ASSERT_TRUE(held) << held.error().message();
    bestVerify = std::min(bestVerify, Seconds(Clock::now() - t0));
  }
  std::printf(
      "figures: digest of %zu MiB: raw BCryptHashData %.0f MiB/s, verifySHA256 %.0f "
      "MiB/s, ratio %.2f\n",
      kMiB, kMiB / bestRaw, kMiB / bestVerify, bestRaw / bestVerify);
}

}  // namespace
}  // namespace qu
