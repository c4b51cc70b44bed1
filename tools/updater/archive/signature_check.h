// The publisher's signature of an update archive, checked on Windows: the
// keys this relay carries in its key slot (archive/signature.h), the
// detached signature file read once and bounded, and CNG's verdict.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "archive/signature.h"
#include "base/error.h"

namespace qu {

// The keys in this executable's own slot; none for a relay whose slot was
// never filled.  A damaged slot is an error, never "no keys".
Expected<std::vector<signature::PublicKey>> relayKeys();

// Reads the signature file at `path` (at most
// signature::kMaxSignatureFileBytes, opened as the archive is: read-only,
// held against writers) and checks it against `digest` with each of `keys`
// in turn.  Every error wraps errArchiveInvalid and begins "signature ":
// "absente", "illisible", "trop grande", "mal formee", "non reconnue".
Status verifySignatureFile(std::string_view path, const std::array<uint8_t, 32>& digest,
                           std::span<const signature::PublicKey> keys);

// The whole check of a relay: nothing without keys; otherwise the
// signature at `signaturePath` (empty: the archive's path with ".sig"),
// which must be absolute.
Status verifyPublisherSignature(std::string_view archive, std::string_view signaturePath,
                                const std::array<uint8_t, 32>& digest);

}  // namespace qu
