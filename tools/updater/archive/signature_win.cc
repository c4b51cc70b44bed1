#include "archive/signature_check.h"

#include <cstring>

#include "archive/digest.h"
#include "archive/errors.h"
#include "base/format.h"
#include "base/journal_lines.h"
#include "base/winpath.h"
#include "platform/fs.h"
#include "platform/system_dll.h"
#include "platform/win32.h"

// After windows.h: only the types and prototypes, for decltype.
#include <bcrypt.h>

// The key slot, filled in place by scripts/embed-keys before the executable
// is signed.  It begins with the marker and is all zeros past it until
// then: a relay without keys.  Volatile, so that every read goes to the
// bytes in the file, never to the zeros the compiler saw; `used` keeps it
// in the executable.
extern "C" __attribute__((used))
const volatile uint8_t quarnel_updater_key_slot[qu::signature::kSlotSize] = {
    'Q', 'U', '-', 'P', 'U', 'B', 'L', 'I', 'S', 'H', 'E', 'R', '-', 'K', 'E', 'Y'};

namespace qu {
namespace {

Error Refused(std::string detail) {
  return Errorf("%w : %s%s", errArchiveInvalid(), journal_lines::kSignatureRefused, detail);
}

// CNG's ECDSA P-256 verification, loaded from the system directory.
class Verifier {
 public:
  static Expected<Verifier> New() {
    Verifier v;
    auto dll = win::LoadSystemDll("bcrypt.dll");
    if (!dll) return dll.error();
    v.dll_ = std::move(*dll);
    v.open_ = win::DllFunction<decltype(&::BCryptOpenAlgorithmProvider)>(
        v.dll_, "BCryptOpenAlgorithmProvider");
    v.close_ = win::DllFunction<decltype(&::BCryptCloseAlgorithmProvider)>(
        v.dll_, "BCryptCloseAlgorithmProvider");
    v.import_ = win::DllFunction<decltype(&::BCryptImportKeyPair)>(v.dll_, "BCryptImportKeyPair");
    v.destroy_ = win::DllFunction<decltype(&::BCryptDestroyKey)>(v.dll_, "BCryptDestroyKey");
    v.verify_ =
        win::DllFunction<decltype(&::BCryptVerifySignature)>(v.dll_, "BCryptVerifySignature");
    if (!v.open_ || !v.close_ || !v.import_ || !v.destroy_ || !v.verify_) {
      return Error("bcrypt.dll sans ECDSA");
    }
    NTSTATUS st = v.open_(&v.alg_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(st)) {
      v.alg_ = nullptr;
      return Error(cngStatusText("BCryptOpenAlgorithmProvider", st));
    }
    return v;
  }
  Verifier(Verifier&& o) noexcept
      : dll_(std::move(o.dll_)),
        open_(o.open_),
        close_(o.close_),
        import_(o.import_),
        destroy_(o.destroy_),
        verify_(o.verify_),
        alg_(o.alg_) {
    o.alg_ = nullptr;
  }
  Verifier& operator=(Verifier&&) = delete;
  ~Verifier() {
    if (alg_ != nullptr) close_(alg_, 0);
  }

  // True when `sig` is `key`'s over `digest`; an error when CNG cannot say.
  Expected<bool> Verify(const signature::PublicKey& key, const std::array<uint8_t, 32>& digest,
                        const signature::RawSignature& sig) {
    uint8_t blob[sizeof(BCRYPT_ECCKEY_BLOB) + signature::kPublicKeySize];
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob, &header, sizeof header);
    std::memcpy(blob + sizeof header, key.data(), key.size());
    BCRYPT_KEY_HANDLE h = nullptr;
    NTSTATUS st = import_(alg_, nullptr, BCRYPT_ECCPUBLIC_BLOB, &h, blob, sizeof blob, 0);
    if (!BCRYPT_SUCCESS(st)) return Error(cngStatusText("BCryptImportKeyPair", st));
    st = verify_(h, nullptr, const_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
                 const_cast<PUCHAR>(sig.data()), static_cast<ULONG>(sig.size()), 0);
    destroy_(h);
    if (BCRYPT_SUCCESS(st)) return true;
    if (st == static_cast<NTSTATUS>(0xC000A000L)) return false;  // STATUS_INVALID_SIGNATURE
    return Error(cngStatusText("BCryptVerifySignature", st));
  }

 private:
  Verifier() = default;
  win::Library dll_;
  decltype(&::BCryptOpenAlgorithmProvider) open_ = nullptr;
  decltype(&::BCryptCloseAlgorithmProvider) close_ = nullptr;
  decltype(&::BCryptImportKeyPair) import_ = nullptr;
  decltype(&::BCryptDestroyKey) destroy_ = nullptr;
  decltype(&::BCryptVerifySignature) verify_ = nullptr;
  BCRYPT_ALG_HANDLE alg_ = nullptr;
};

// The signature file's bytes, read once through one handle that keeps
// writers, renames and deletes out while it is read.
Expected<std::vector<uint8_t>> ReadSignature(std::string_view path) {
  auto file = fs::File::OpenRead(path);
  if (!file) {
    // A directory cannot be opened as a file; say so rather than "access
    // denied".
    if (auto attrs = fs::System().Attributes(path); attrs && (*attrs & fs::attr::kDirectory)) {
      return Refused(Sprintf("illisible : %s est un repertoire", path));
    }
    if (fs::IsNotExist(file.error())) return Refused(Sprintf("absente : %v", file.error()));
    return Refused(Sprintf("illisible : %v", file.error()));
  }
  auto size = file->Size();
  if (!size) return Refused(Sprintf("illisible : %v", size.error()));
  if (*size > signature::kMaxSignatureFileBytes) {
    return Refused(Sprintf("trop grande : %s : %d octets, au plus %d", path, *size,
                           signature::kMaxSignatureFileBytes));
  }
  auto bytes = fs::ReadFirst(*file, static_cast<size_t>(*size));
  if (!bytes) return Refused(Sprintf("illisible : %v", bytes.error()));
  return bytes;
}

}  // namespace

Expected<std::vector<signature::PublicKey>> relayKeys() {
  std::array<uint8_t, signature::kSlotSize - signature::kMarkerSize> body;
  for (size_t i = 0; i < body.size(); ++i) {
    body[i] = quarnel_updater_key_slot[signature::kMarkerSize + i];
  }
  return signature::parseSlotBody(body);
}

Status verifySignatureFile(std::string_view path, const std::array<uint8_t, 32>& digest,
                           std::span<const signature::PublicKey> keys) {
  auto bytes = ReadSignature(path);
  if (!bytes) return bytes.error();
  auto raw = signature::rawFromDer(*bytes);
  if (!raw) return Refused(Sprintf("mal formee : %s : %v", path, raw.error()));
  auto verifier = Verifier::New();
  if (!verifier) return Refused(Sprintf("non verifiable : %v", verifier.error()));
  for (size_t i = 0; i < keys.size(); ++i) {
    auto ok = verifier->Verify(keys[i], digest, *raw);
    if (!ok) return Refused(Sprintf("non verifiable : cle %d du relais : %v", i + 1, ok.error()));
    if (*ok) return Ok();
  }
  return Refused(
      Sprintf("non reconnue : %s : ni d'une cle de ce relais ni de cette archive", path));
}

Status verifyPublisherSignature(std::string_view archive, std::string_view signaturePath,
                                const std::array<uint8_t, 32>& digest) {
  auto keys = relayKeys();
  if (!keys)
    return Refused(Sprintf("non verifiable : cles du relais illisibles : %v", keys.error()));
  if (keys->empty()) return Ok();
  const std::string path =
      signaturePath.empty() ? signature::defaultSignaturePath(archive) : std::string(signaturePath);
  if (!winpath::IsAbs(path)) return Refused(Sprintf("illisible : chemin non absolu %q", path));
  return verifySignatureFile(path, digest, *keys);
}

}  // namespace qu
