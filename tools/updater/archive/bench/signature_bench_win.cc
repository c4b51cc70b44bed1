// Figures, not a test: what the publisher's signature adds to a run of a
// relay that carries keys: reading the key slot, then reading the
// signature file and verifying it with CNG, as the digest stage does once
// the digest is known.
//   signature_bench RELAY_WITH_KEYS ARCHIVE SIGNATURE [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/digest.h"
#include "archive/signature.h"
#include "archive/signature_check.h"
#include "platform/fs.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> out;
  auto f = qu::fs::File::OpenRead(path);
  if (!f) return out;
  uint8_t buf[1 << 16];
  for (;;) {
    auto got = f->Read(buf, sizeof buf);
    if (!got || *got == 0) break;
    out.insert(out.end(), buf, buf + *got);
  }
  return out;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: signature_bench RELAY_WITH_KEYS ARCHIVE SIGNATURE [runs]\n");
    return 2;
  }
  const int runs = argc > 4 ? std::atoi(argv[4]) : 200;
  auto keys = qu::signature::keysOfImage(ReadAll(argv[1]));
  if (!keys || keys->empty()) {
    std::fprintf(stderr, "no keys in %s\n", argv[1]);
    return 1;
  }
  // The digest as the run has it; bcrypt.dll is loaded by then.
  std::array<uint8_t, 32> digest;
  auto sha = qu::Sha256::New();
  std::vector<uint8_t> archive = ReadAll(argv[2]);
  if (!sha || !sha->Update(archive.data(), archive.size())) return 1;
  digest = *sha->Finish();

  std::vector<double> slot, check;
  bool accepted = false;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto own = qu::relayKeys();  // this program's own (empty) slot: the parse alone
    auto t1 = Clock::now();
    auto st = qu::verifySignatureFile(argv[3], digest, *keys);
    auto t2 = Clock::now();
    if (!own) return 1;
    accepted = bool(st);
    slot.push_back(Micros(t1 - t0));
    check.push_back(Micros(t2 - t1));
  }
  std::printf("keys %zu, signature %s\n", keys->size(), accepted ? "accepted" : "refused");
  std::printf("key slot read:          median %.1f us\n", Median(slot));
  std::printf("signature read+verify:  first %.1f us, median %.1f us over %d runs\n", check[0],
              Median(check), runs);
  return 0;
}
