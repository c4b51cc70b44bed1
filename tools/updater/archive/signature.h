// Publisher signatures of update archives: the portable half.
//
// A relay may carry its publisher's ECDSA P-256 public keys in a key slot,
// a fixed-size block of the executable that begins with a marker, which
// scripts/embed-keys fills in place before the executable is signed.  An
// archive is then installed only with a detached signature over its SHA-256
// digest, made by one of those keys, in the DER form openssl writes
// (ECDSA-Sig-Value: SEQUENCE { INTEGER r, INTEGER s }).
//
// Slot layout (kSlotSize bytes):
//   marker   kMarkerSize bytes, slotMarker()
//   count    1 byte, the number of keys, 0 to kMaxKeys
//   zero     kSlotHeaderSize - kMarkerSize - 1 bytes, all zero
//   keys     kMaxKeys * kPublicKeySize bytes: each key X||Y, big-endian,
//            32 bytes each; past `count` keys, all zero
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qu::signature {

inline constexpr size_t kPublicKeySize = 64;     // X||Y of a P-256 point
inline constexpr size_t kRawSignatureSize = 64;  // r||s, as CNG takes it
inline constexpr size_t kMaxKeys = 8;
inline constexpr size_t kMarkerSize = 16;
inline constexpr size_t kSlotHeaderSize = 32;
inline constexpr size_t kSlotSize = kSlotHeaderSize + kMaxKeys * kPublicKeySize;
// A DER signature of P-256 is at most 72 bytes; a file larger than this is
// refused unread.
inline constexpr size_t kMaxSignatureFileBytes = 1024;

using PublicKey = std::array<uint8_t, kPublicKeySize>;
using RawSignature = std::array<uint8_t, kRawSignatureSize>;

// The marker that begins the slot.  Built at run time from a stored
// complement, so that no binary holding this code holds the marker itself:
// the one in the relay's slot stays the only one.
std::array<uint8_t, kMarkerSize> slotMarker();

// r||s from a DER ECDSA-Sig-Value, strictly: one SEQUENCE with definite
// short-form length and nothing after it, two INTEGERs in minimal form,
// each from 1 to the group order minus one.  The error says what is wrong
// ("tronquee", "octets en trop apres la signature", "entier non minimal",
// ...).
Expected<RawSignature> rawFromDer(std::span<const uint8_t> der);

// The keys of a slot's bytes after the marker (kSlotSize - kMarkerSize of
// them).  Anything but the layout above (a count over kMaxKeys, a nonzero
// byte where zeros belong, a key of all zeros) is an error: a damaged slot
// must not read as a relay without keys.
Expected<std::vector<PublicKey>> parseSlotBody(std::span<const uint8_t> body);

// Where the slot's marker stands in the bytes of an executable: nullopt
// when it holds none; an error when it holds more than one or the last is
// too close to the end for a whole slot.
Expected<std::optional<size_t>> findSlot(std::span<const uint8_t> image);

// The keys carried by an executable's bytes: none without a slot.
Expected<std::vector<PublicKey>> keysOfImage(std::span<const uint8_t> image);

// The default place of an archive's signature: the archive's path with
// ".sig" appended.
std::string defaultSignaturePath(std::string_view archive);

}  // namespace qu::signature
