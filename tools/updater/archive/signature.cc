/*
 * Reads the pieces of publisher signing: DER-encoded ECDSA signatures over P-256 become 64 raw
 * bytes, and a key slot inside an image is found by its marker and parsed into public keys.
 * findSlot needs exactly one marker with a full slot after it, and keysOfImage treats an image
 * with no marker as one with no keys. The marker bytes are only rebuilt at run time by slotMarker.
 */
#include "archive/signature.h"

#include <algorithm>

#include "base/format.h"

namespace qu::signature {
namespace {

// "QU-PUBLISHER-KEY", each byte complemented.  Volatile, so that the
// compiler cannot fold the complement back into a constant.
const volatile uint8_t kMarkerComplement[kMarkerSize] = {
    0xae, 0xaa, 0xd2, 0xaf, 0xaa, 0xbd, 0xb3, 0xb6, 0xac, 0xb7, 0xba, 0xad, 0xd2, 0xb4, 0xba, 0xa6};

// The order n of the P-256 group, big-endian.
constexpr std::array<uint8_t, 32> kOrder = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

// DER tags for SEQUENCE and INTEGER.
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kInteger = 0x02;

// Reads one INTEGER at `at` into `out` (32 bytes, big-endian, left-padded).
Status ReadInteger(std::span<const uint8_t> der, size_t& at, const char* name, uint8_t* out) {
  if (der.size() - at < 2) return Errorf("%s tronque", name);
  if (der[at] != kInteger) return Errorf("%s n'est pas un entier", name);
  const size_t len = der[at + 1];
  at += 2;
  // Short form only: an integer of P-256 takes at most 33 bytes.
  if (len & 0x80) return Errorf("%s trop grand", name);
  if (len == 0) return Errorf("%s vide", name);
  if (der.size() - at < len) return Errorf("%s tronque", name);
  std::span<const uint8_t> v = der.subspan(at, len);
  at += len;
  if (v[0] & 0x80) return Errorf("%s negatif", name);
  // A leading 00 is allowed only before a byte whose top bit is set.
  if (len > 1 && v[0] == 0 && !(v[1] & 0x80)) return Errorf("%s non minimal", name);
  if (v[0] == 0) v = v.subspan(1);  // the sign byte of a value whose top bit is set
  if (v.size() > 32) return Errorf("%s trop grand", name);
  std::fill(out, out + 32, 0);
  std::copy(v.begin(), v.end(), out + (32 - v.size()));
  if (std::all_of(out, out + 32, [](uint8_t b) { return b == 0; })) return Errorf("%s nul", name);
  // Both arrays are 32 bytes big-endian, so comparing them byte by byte compares them as numbers.
  if (!std::lexicographical_compare(out, out + 32, kOrder.begin(), kOrder.end())) {
    return Errorf("%s hors du groupe", name);
  }
  return Ok();
}

bool AllZero(std::span<const uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
}

}  // namespace

std::array<uint8_t, kMarkerSize> slotMarker() {
  std::array<uint8_t, kMarkerSize> m{};
  // Each byte is complemented back at run time.
  for (size_t i = 0; i < kMarkerSize; ++i) m[i] = static_cast<uint8_t>(~kMarkerComplement[i]);
  return m;
}

// The sequence must span exactly the rest of the input; r fills the first 32 bytes of the result
// and s the next 32.
Expected<RawSignature> rawFromDer(std::span<const uint8_t> der) {
  if (der.size() < 2) return Error("tronquee");
  if (der[0] != kSequence) return Error("pas une sequence DER");
  const size_t len = der[1];
  // Two integers of at most 35 bytes each: always the short form.
  if (len & 0x80) return Error("longueur trop grande");
  if (der.size() - 2 < len) return Error("tronquee");
  // Trailing bytes after the sequence are refused, so each signature has only one accepted
  // encoding.
  if (der.size() - 2 > len) return Error("octets en trop apres la signature");
  RawSignature raw{};
  std::span<const uint8_t> body = der.subspan(2);
  size_t at = 0;
  if (auto st = ReadInteger(body, at, "r", raw.data()); !st) return st.error();
  if (auto st = ReadInteger(body, at, "s", raw.data() + 32); !st) return st.error();
  // Bytes left in the sequence after s are refused.
  if (at != body.size()) return Error("octets en trop dans la sequence");
  return raw;
}

// Layout after the marker: a key count byte, zero padding to the end of the header, then keys of
// kPublicKeySize bytes each, with every unused key slot all zero.
Expected<std::vector<PublicKey>> parseSlotBody(std::span<const uint8_t> body) {
  if (body.size() != kSlotSize - kMarkerSize) {
    return Errorf("bloc de cles de %d octets, attendu %d", body.size(), kSlotSize - kMarkerSize);
  }
  const size_t count = body[0];
  if (count > kMaxKeys) return Errorf("%d cles annoncees, au plus %d", count, kMaxKeys);
  if (!AllZero(body.subspan(1, kSlotHeaderSize - kMarkerSize - 1))) {
    return Error("en-tete du bloc de cles non nul");
  }
  std::span<const uint8_t> keys = body.subspan(kSlotHeaderSize - kMarkerSize);
  std::vector<PublicKey> out;
  for (size_t i = 0; i < count; ++i) {
    std::span<const uint8_t> k = keys.subspan(i * kPublicKeySize, kPublicKeySize);
    if (AllZero(k)) return Errorf("cle %d nulle", i + 1);
    PublicKey key;
    std::copy(k.begin(), k.end(), key.begin());
    out.push_back(key);
  }
  // With all key slots used, the remaining span is empty, and AllZero accepts an empty span.
  if (!AllZero(keys.subspan(count * kPublicKeySize))) {
    return Errorf("octets non nuls apres les %d cles", count);
  }
  return out;
}

Expected<std::optional<size_t>> findSlot(std::span<const uint8_t> image) {
  const auto marker = slotMarker();
  std::optional<size_t> found;
  auto from = image.begin();
  for (;;) {
    auto it = std::search(from, image.end(), marker.begin(), marker.end());
    if (it == image.end()) break;
    if (found) return Error("plusieurs blocs de cles");
    found = static_cast<size_t>(it - image.begin());
    // Searching again from the next byte also finds overlapping markers, so any second marker is
    // refused.
    from = it + 1;
  }
  if (found && image.size() - *found < kSlotSize) return Error("bloc de cles tronque");
  return found;
}

Expected<std::vector<PublicKey>> keysOfImage(std::span<const uint8_t> image) {
  auto at = findSlot(image);
  if (!at) return at.error();
  // No marker at all gives an empty key list, not an error.
  if (!*at) return std::vector<PublicKey>{};
  return parseSlotBody(image.subspan(**at + kMarkerSize, kSlotSize - kMarkerSize));
}

// "a.zip" gives "a.zip.sig".
std::string defaultSignaturePath(std::string_view archive) { return std::string(archive) + ".sig"; }

}  // namespace qu::signature
