/*
 * Implements SHA-256 over CNG functions resolved at run time from bcrypt.dll, loaded through
 * LoadSystemDll, and builds verifySHA256 on it. New loads the library, resolves six entry points,
 * opens the SHA-256 provider and creates one hash object; Update feeds that object, Finish takes
 * the digest, and State's destructor releases the hash and then the provider. verifySHA256 opens
 * the archive, reads it by offset in 1 MiB chunks, compares hexLower of the digest with the
 * expected text ignoring case, and hands back the open file on a match.
 */
#include "archive/digest.h"

#include <vector>

#include "archive/errors.h"
#include "base/ascii.h"
#include "base/format.h"
#include "platform/handle.h"
#include "platform/syserror.h"
#include "platform/system_dll.h"
#include "platform/win32.h"

// After windows.h: only the types and prototypes, for decltype.
#include <bcrypt.h>

namespace qu {
namespace {

// Large enough that hashing, not reading, sets the pace.
constexpr size_t kChunk = 1 << 20;

}  // namespace

// The status is cast to uint32_t before formatting, so a negative NTSTATUS shows as its 32-bit
// pattern rather than as a signed number.
std::string cngStatusText(std::string_view call, int32_t status) {
  std::string hex = "0x";
  AppendHex(hex, static_cast<uint32_t>(status), 8);
  return Sprintf("%s: status %s", call, hex);
}

// The library is held next to the function pointers taken from it, so they stay usable for as long
// as State lives; only the four needed after New are kept.
struct Sha256::State {
  win::Library dll;
  decltype(&::BCryptCloseAlgorithmProvider) close_alg = nullptr;
  decltype(&::BCryptDestroyHash) destroy = nullptr;
  decltype(&::BCryptHashData) hash_data = nullptr;
  decltype(&::BCryptFinishHash) finish = nullptr;
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;

  // The hash is destroyed before its provider is closed; a null handle is skipped, so a State left
  // half built by a failed New is freed without calling CNG for it.
  ~State() {
    if (hash != nullptr) destroy(hash);
    if (alg != nullptr) close_alg(alg, 0);
  }
};

Sha256::Sha256(std::unique_ptr<State> s) : s_(std::move(s)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

template <class F>
static bool Resolve(const win::Library& dll, const char* name, F& out) {
  out = win::DllFunction<F>(dll, name);
  return out != nullptr;
}

Expected<Sha256> Sha256::New() {
  // State is made first so that every early return frees whatever was acquired, through its
  // destructor.
  auto s = std::make_unique<State>();
  auto dll = win::LoadSystemDll("bcrypt.dll");
  if (!dll) return dll.error();
  s->dll = std::move(*dll);
  decltype(&::BCryptOpenAlgorithmProvider) open_alg = nullptr;
  decltype(&::BCryptCreateHash) create = nullptr;
  const win::Library& h = s->dll;
  if (!Resolve(h, "BCryptOpenAlgorithmProvider", open_alg) ||
      !Resolve(h, "BCryptCloseAlgorithmProvider", s->close_alg) ||
      !Resolve(h, "BCryptCreateHash", create) || !Resolve(h, "BCryptDestroyHash", s->destroy) ||
      !Resolve(h, "BCryptHashData", s->hash_data) || !Resolve(h, "BCryptFinishHash", s->finish)) {
    return sys::PathError("load", "bcrypt.dll", GetLastError());
  }
  NTSTATUS st = open_alg(&s->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(st)) {
    // Cleared so that ~State never closes a handle the failed call did not set.
    s->alg = nullptr;
    return Error(cngStatusText("BCryptOpenAlgorithmProvider", st));
  }
  // No hash-object buffer and no secret are passed, so CNG provides the object's storage and the
  // hash is unkeyed.
  st = create(s->alg, &s->hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(st)) {
    s->hash = nullptr;
    return Error(cngStatusText("BCryptCreateHash", st));
  }
  return Sha256(std::move(s));
}

Status Sha256::Update(const void* data, size_t n) {
  auto p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // CNG takes a ULONG length, so the input goes in pieces of at most 2^30 bytes; 3 GiB, for
    // example, takes three calls.
    const ULONG k = static_cast<ULONG>(std::min<size_t>(n, 1u << 30));
    NTSTATUS st = s_->hash_data(s_->hash, const_cast<PUCHAR>(p), k, 0);
    if (!BCRYPT_SUCCESS(st)) return Error(cngStatusText("BCryptHashData", st));
    p += k;
    n -= k;
  }
  return Ok();
}

Expected<std::array<uint8_t, 32>> Sha256::Finish() {
  std::array<uint8_t, 32> out{};
  NTSTATUS st = s_->finish(s_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
  if (!BCRYPT_SUCCESS(st)) return Error(cngStatusText("BCryptFinishHash", st));
  return out;
}

std::string hexLower(const std::array<uint8_t, 32>& digest) {
  std::string out;
  out.reserve(64);
  // Two digits per byte, so 32 bytes give 64 characters.
  for (uint8_t b : digest) AppendHex(out, b, 2);
  return out;
}

Expected<ArchiveFile> verifySHA256(std::string_view archive, std::string_view expected,
                                   const std::atomic<bool>* stop,
                                   std::array<uint8_t, 32>* digestOut) {
  auto file = ArchiveFile::Open(archive);
  // %w puts the sentinel in the chain while %v adds the open error as text only, as digest_test
  // checks.
  if (!file) return Errorf("%w : %v", errArchiveInvalid(), file.error());
  auto sha = Sha256::New();
  if (!sha) return Errorf("%w : sha256 : %v", errArchiveInvalid(), sha.error());

  std::vector<uint8_t> buf(kChunk);
  uint64_t offset = 0;
  for (;;) {
    // The flag is polled before each read, so a stop takes effect within one chunk and returns
    // errStopped as is.
    if (stop && stop->load()) return errStopped();
    // Reading by explicit offset leaves the file position alone; a zero-length read ends the loop,
    // so an empty file goes to Finish with no Update.
    auto got = file->ReadAt(buf.data(), buf.size(), offset);
    if (!got) return Errorf("%w : lecture : %v", errArchiveInvalid(), got.error());
    if (*got == 0) break;
    if (auto st = sha->Update(buf.data(), *got); !st) {
      return Errorf("%w : sha256 : %v", errArchiveInvalid(), st.error());
    }
    offset += *got;
  }
  auto digest = sha->Finish();
  if (!digest) return Errorf("%w : sha256 : %v", errArchiveInvalid(), digest.error());
  const std::string computed = hexLower(*digest);
  // `computed` holds only 0-9 and a-f, so only A-F of `expected` can match
  // once folded.
  if (!ascii::EqualFold(computed, expected)) {
    return Errorf("%w : empreinte %s, attendu %s", errArchiveInvalid(), computed, expected);
  }
  // The digest is written out only on a match.
  if (digestOut != nullptr) *digestOut = *digest;
  return std::move(*file);
}

}  // namespace qu
