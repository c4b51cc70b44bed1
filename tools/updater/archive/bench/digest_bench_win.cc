// Figures, not a test: the digest's throughput against raw BCryptHashData on
// the same bytes, and the time to inspect a 10,000-entry archive.
//   digest_bench [megabytes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/digest.h"
#include "archive/scan.h"
#include "archive/testing/zip_writer.h"
#include "platform/win32.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times hashing and archive inspection on a temporary file: mb MiB of generated bytes are hashed
// in memory through qu::Sha256 and then checked on disk with verifySHA256, three rounds each,
// keeping the best of each. The raw pass's hex digest is the one verifySHA256 must match, so a
// failed check ends the run. A 10,000-entry zip is then built, written and scanned from a held
// ArchiveFile, best of five. Both temporary files are deleted after their timings.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool WriteAll(const std::string& path, const std::string& data) {
  HANDLE h = CreateFileW(qu::win::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  size_t done = 0;
  while (done < data.size()) {
    DWORD put = 0;
    // WriteFile takes a DWORD count, so the data goes out in pieces of at most 64 MiB; a failed
    // write leaves done short and the result false.
    DWORD n = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1 << 26));
    if (!WriteFile(h, data.data() + done, n, &put, nullptr)) break;
    done += put;
  }
  CloseHandle(h);
  return done == data.size();
}

std::string TempName(const char* leaf) {
  wchar_t buf[MAX_PATH + 1];
  // GetTempPathW ends its path with a backslash, so the leaf is appended as is.
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  return qu::win::Narrow(std::wstring_view(buf, n)) + leaf;
}

}  // namespace

int main(int argc, char** argv) {
  // The size is in MiB: the default 256 gives 256 << 20 = 268,435,456 bytes.
  const size_t mb = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 256;
  std::string data(mb << 20, '\0');
  uint32_t x = 12345;
  for (char& c : data) {
    // A fixed seed makes every run hash the same bytes; only the top byte of each step is kept.
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  const std::string path = TempName("qu-digest-bench.bin");
  if (!WriteAll(path, data)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }

  // Best of three for each, interleaved, so both meet the same machine.
  double best_raw = 1e9;
  double best_verify = 1e9;
  std::string digest;
  for (int round = 0; round < 3; ++round) {
    auto t0 = Clock::now();
    auto sha = qu::Sha256::New();
    if (!sha || !sha->Update(data.data(), data.size())) return 1;
    auto d = sha->Finish();
    if (!d) return 1;
    best_raw = std::min(best_raw, Seconds(Clock::now() - t0));
    digest = qu::hexLower(*d);

    t0 = Clock::now();
    auto held = qu::verifySHA256(path, digest);
    if (!held) {
      std::fprintf(stderr, "%s\n", held.error().message().c_str());
      return 1;
    }
    best_verify = std::min(best_verify, Seconds(Clock::now() - t0));
  }
  DeleteFileW(qu::win::Wide(path).c_str());
  // The ratio is raw time over verify time: 0.5 s raw against 0.625 s verifying gives 0.800, the
  // share of raw speed verifySHA256 keeps.
  const double mib = static_cast<double>(mb);
  std::printf(
      "digest: %zu MiB, raw BCryptHashData %.1f MiB/s, verifySHA256 %.1f MiB/s, ratio %.3f\n", mb,
      mib / best_raw, mib / best_verify, best_raw / best_verify);

  // Inspection of a 10,000-entry archive, from a held file.
  std::vector<qu::ziptest::FileSpec> files;
  files.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    // Names spread over 100 directories, with contents of 0 to 49 bytes by i % 50.
    files.push_back(
        qu::ziptest::File("dir" + std::to_string(i % 100) + "/file-" + std::to_string(i) + ".dat",
                          std::string(static_cast<size_t>(i % 50), 'x')));
  }
  const std::string zip = qu::ziptest::Build(files);
  const std::string zpath = TempName("qu-scan-bench.zip");
  if (!WriteAll(zpath, zip)) return 1;
  double best_scan = 1e9;
  for (int round = 0; round < 5; ++round) {
    // Opening is outside the timed span, so each round measures the scan alone.
    auto archive = qu::ArchiveFile::Open(zpath);
    if (!archive) return 1;
    auto t0 = Clock::now();
    qu::Status st = qu::scanArchive(*archive, 2147483648);
    best_scan = std::min(best_scan, Seconds(Clock::now() - t0));
    if (!st) {
      std::fprintf(stderr, "%s\n", st.error().message().c_str());
      return 1;
    }
  }
  DeleteFileW(qu::win::Wide(zpath).c_str());
  std::printf("inspection: 10000 entries, %zu bytes, %.2f ms\n", zip.size(), best_scan * 1e3);
  return 0;
}
