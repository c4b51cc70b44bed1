// The ZIP format's fixed words, shared by the reader, the entry streams and
// the tests' writer: record signatures and lengths, the flag and methods the
// relay knows, and little-endian reading and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qu::zip {

inline constexpr uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr uint32_t kCentralSig = 0x02014b50;
inline constexpr uint32_t kDescriptorSig = 0x08074b50;
inline constexpr uint32_t kEndSig = 0x06054b50;
inline constexpr uint32_t kEnd64Sig = 0x06064b50;
inline constexpr uint32_t kLocator64Sig = 0x07064b50;

// Fixed lengths of the records, names and extra fields not counted.
inline constexpr size_t kLocalHeaderLen = 30;
inline constexpr size_t kCentralLen = 46;
inline constexpr size_t kEndLen = 22;
inline constexpr size_t kLocator64Len = 20;
inline constexpr size_t kEnd64Len = 56;

inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint16_t kFlagDescriptor = 0x0008;
inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflate = 8;

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) { return uint32_t{Le16(p)} | (uint32_t{Le16(p + 2)} << 16); }
inline uint64_t Le64(const uint8_t* p) { return uint64_t{Le32(p)} | (uint64_t{Le32(p + 4)} << 32); }

// Appends the low 2, 4 or 8 bytes of `v`, least significant first.
inline void Put16(std::string& out, uint64_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void Put32(std::string& out, uint64_t v) {
  Put16(out, v & 0xffff);
  Put16(out, (v >> 16) & 0xffff);
}
inline void Put64(std::string& out, uint64_t v) {
  Put32(out, v & 0xffffffffu);
  Put32(out, v >> 32);
}

}  // namespace qu::zip
