// A small ZIP writer for tests.  It writes what real tools write and also
// what they never would: any raw name bytes, lying sizes and counts, wrong
// CRC-32 values, ZIP64 fields where nothing needs them, data around the
// archive.  Portable: builds natively and for Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qu::ziptest {

// Hosts for the high byte of "version made by".
inline constexpr uint8_t kHostDos = 0;
inline constexpr uint8_t kHostUnix = 3;
inline constexpr uint8_t kHostVfat = 14;
inline constexpr uint8_t kHostOsx = 19;

enum class Descriptor {
  kNone,              // sizes and CRC-32 in the local header
  kWithSignature,     // flag bit 3, descriptor "PK\7\8" crc csize usize after the data
  kWithoutSignature,  // flag bit 3, descriptor crc csize usize without its signature
};

struct FileSpec {
  std::string name;     // raw bytes, written as they are
  std::string data;     // the uncompressed content
  uint16_t method = 0;  // 0 stored, 8 deflate (compressed here with zlib), others stored as is
  uint8_t host = kHostUnix;
  uint8_t version = 20;  // low byte of "version made by"
  uint16_t version_needed = 20;
  uint16_t flags = 0;  // extra flag bits; bit 3 is set by `descriptor`
  uint32_t external_attrs = 0100644u << 16;

  // Overrides of what the headers claim (all left alone: the true values).
  std::optional<uint32_t> crc32;                  // in local and central headers
  std::optional<uint64_t> declared_uncompressed;  // in local and central headers
  std::optional<uint64_t> declared_compressed;    // in local and central headers
  std::optional<std::string> raw_compressed;      // the stored data bytes, verbatim

  // Sizes (and, in the central header, the local header offset) go into a
  // ZIP64 extended information extra field, their 32-bit fields saturated.
  bool zip64 = false;

  Descriptor descriptor = Descriptor::kNone;
  std::optional<uint32_t> descriptor_crc32;  // what the descriptor claims
  std::string extra;                         // more extra field bytes, after any ZIP64 field
  std::string comment;                       // file comment in the central header
};

struct ArchiveSpec {
  std::string before;  // bytes before the archive (a self-extractor stub, say)
  // With `before`: offsets count from the start of the file (as "zip -A"
  // leaves them) instead of from the start of the archive.
  bool absolute_offsets = false;
  std::string after;  // junk after the end record (not counted as comment)
  std::string comment;
  std::optional<uint16_t> declared_comment_length;

  // Writes a ZIP64 end record and locator; the end record's 16- and 32-bit
  // fields are saturated so that only the ZIP64 record tells the truth.
  bool zip64_end = false;
  // Overrides of what the end records claim.
  std::optional<uint64_t> declared_count;
  std::optional<uint64_t> declared_cd_size;
  std::optional<uint64_t> declared_cd_offset;
  // Drops this many bytes from the end of the central directory (the end
  // records still describe the whole directory unless overridden).
  size_t truncate_cd = 0;
};

// Convenience makers.
FileSpec File(std::string name, std::string data, uint16_t method = 0);
FileSpec Dir(std::string name);  // Unix directory 0755, name as given
FileSpec UnixEntry(std::string name, uint32_t unix_mode, std::string data = "");
FileSpec HostEntry(std::string name, uint8_t host, uint32_t external_attrs, std::string data = "");

// The whole archive file.
std::string Build(const std::vector<FileSpec>& files, const ArchiveSpec& layout = {});

// CRC-32 as ZIP uses it.
uint32_t Crc32(std::string_view data);

// Raw DEFLATE of `data` (zlib, window bits -15).
std::string Deflate(std::string_view data);

// When QU_ZIP_CORPUS_DIR is set, writes `bytes` there as a fuzzing seed
// named `name`; otherwise does nothing.
void SaveSeed(std::string_view name, std::string_view bytes);

}  // namespace qu::ziptest
