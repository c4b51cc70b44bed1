// A ZIP reader over any random-access source: a Windows file in the relay,
// a memory buffer in tests and in the fuzzer.  It trusts no count or size
// from the file for an allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/relay_settings.h"

namespace qu::zip {

// Random-access bytes.
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t Size() const = 0;
  // Reads up to n bytes at offset; fewer only at the end of the source.
  virtual Expected<size_t> ReadAt(void* buf, size_t n, uint64_t offset) = 0;
};

// A source over bytes in memory (not owned).
class MemorySource final : public Source {
 public:
  MemorySource(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  uint64_t Size() const override { return size_; }
  Expected<size_t> ReadAt(void* buf, size_t n, uint64_t offset) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// One central directory file header, ZIP64 sizes and offset applied.
struct Entry {
  std::string name;  // raw bytes as stored
  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint32_t external_attrs = 0;
  // Where the local header starts in the source: any data before the
  // archive is already accounted for.
  uint64_t local_header_offset = 0;
};

// The reader's own faults, recognisable in a chain with Error::Is.
const Error& ErrFormat();         // "zip: not a valid zip file"
const Error& ErrChecksum();       // "zip: checksum error"
const Error& ErrAlgorithm();      // "zip: unsupported compression algorithm"
const Error& ErrUnexpectedEOF();  // "unexpected EOF"
const Error& ErrCommentLength();  // "zip: invalid comment length"

// A stream of one entry's uncompressed bytes, checked against the declared
// size and CRC-32 while it is read.
class EntryReader {
 public:
  virtual ~EntryReader() = default;
  // Up to n bytes; 0 at the clean end of the data.
  virtual Expected<size_t> Read(void* buf, size_t n) = 0;
};

// The most headers an Archive keeps unless told fewer; the others are read
// and counted only.  One more than the relay ever accepts, so that too many
// shows as too many.
inline constexpr size_t kMaxKeptEntries = relay_settings::kMaxEntriesCeiling + 1;

class Archive {
 public:
  // Locates the end of the central directory (ZIP64 where saturated) and
  // reads every central directory header, keeping the first `keep`.
  static Expected<Archive> Open(Source& source, size_t keep = kMaxKeptEntries);

  // The first `keep` headers, in directory order.
  const std::vector<Entry>& entries() const { return entries_; }
  // How many headers the directory holds, kept or not.
  uint64_t count() const { return count_; }

  // Opens the data of one entry: the local header is checked and skipped;
  // stored (0) and DEFLATE (8) are the methods understood.
  Expected<std::unique_ptr<EntryReader>> OpenEntry(const Entry& entry) const;

  // The same through another view of the same bytes, such as a read-ahead
  // window of one's own: a source is used by one thread at a time, so
  // threads that read entries at once each bring one.
  Expected<std::unique_ptr<EntryReader>> OpenEntry(const Entry& entry, Source& source) const;

 private:
  explicit Archive(Source& source) : source_(&source) {}
  Source* source_;
  std::vector<Entry> entries_;
  uint64_t count_ = 0;
};

}  // namespace qu::zip
