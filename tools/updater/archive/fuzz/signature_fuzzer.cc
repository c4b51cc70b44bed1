// Arbitrary bytes as a DER signature and as an executable holding a key
// slot: no crash, and what is accepted keeps the rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "archive/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qu::signature;
  std::span<const uint8_t> in(data, size);
  if (auto raw = rawFromDer(in)) {
    // Accepted DER is exactly one short sequence of two integers.
    if (size < 8 || size > 72 || data[0] != 0x30 || data[1] != size - 2) std::abort();
  }
  // The same bytes with the marker in front, as a slot.
  std::vector<uint8_t> image;
  auto marker = slotMarker();
  image.insert(image.end(), marker.begin(), marker.end());
  image.insert(image.end(), data, data + size);
  if (auto keys = keysOfImage(image)) {
    if (size < kSlotSize - kMarkerSize || keys->size() > kMaxKeys) std::abort();
    for (const PublicKey& k : *keys) {
      bool zero = true;
      for (uint8_t b : k) zero = zero && b == 0;
      if (zero) std::abort();
    }
  }
  (void)keysOfImage(in);
  return 0;
}
