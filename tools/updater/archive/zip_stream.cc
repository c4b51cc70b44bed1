// The data streams of ZIP entries: the local header is checked and skipped,
// stored and DEFLATE data are read in large pieces, and the bytes are held to
// the entry's declared size and CRC-32 as they pass.

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "archive/zip_format.h"
#include "archive/zip_reader.h"

namespace qu::zip {
namespace {

// Compressed input is fetched in pieces of this size (smaller for smaller
// entries), so memory stays the same whatever the size of the entry.
constexpr size_t kInputChunk = 256 * 1024;

// Reads exactly n bytes at offset; fewer means the source ended.
Expected<bool> ReadFull(Source& src, uint8_t* buf, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    auto got = src.ReadAt(buf + done, n - done, offset + done);
    if (!got) return got.error();
    if (*got == 0) return false;
    done += *got;
  }
  return true;
}

// What every method shares: the size bound, the CRC-32, the checks at the
// end of the data and the error that sticks once one was given.
class CheckedReader : public EntryReader {
 public:
  CheckedReader(Source& src, const Entry& entry, uint64_t data_offset)
      : src_(src), entry_(entry), data_offset_(data_offset), in_left_(entry.compressed_size) {}

  Expected<size_t> Read(void* buf, size_t n) final {
    if (err_) return *err_;
    if (finished_) return size_t{0};
    if (n == 0) return size_t{0};
    auto got = Produce(static_cast<uint8_t*>(buf), n);
    if (!got) return Fail(got.error());
    if (*got == 0) {
      finished_ = true;
      if (auto st = Finish(); !st) return Fail(st.error());
      return size_t{0};
    }
    // The read that would take the stream past its declared size passes
    // none of its bytes on.
    if (*got > entry_.uncompressed_size - nread_) return Fail(ErrFormat());
    nread_ += *got;
    crc_ = crc32_z(crc_, static_cast<const Bytef*>(buf), *got);
    return got;
  }

 protected:
  // Up to n decoded bytes; 0 only at the end of the data.
  virtual Expected<size_t> Produce(uint8_t* buf, size_t n) = 0;

  // Up to n compressed bytes from the entry's data region; 0 at its end.
  // A source that ends inside the region is an early end of the data.
  Expected<size_t> Fetch(uint8_t* buf, size_t n) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, in_left_));
    if (want == 0) return size_t{0};
    auto got = src_.ReadAt(buf, want, data_offset_ + (entry_.compressed_size - in_left_));
    if (!got) return got.error();
    if (*got == 0) return ErrUnexpectedEOF();
    in_left_ -= *got;
    return got;
  }

  uint64_t in_left() const { return in_left_; }

 private:
  Error Fail(Error e) {
    err_ = e;
    return e;
  }

  Status Finish() {
    if (nread_ != entry_.uncompressed_size) return ErrUnexpectedEOF();
    if (entry_.flags & kFlagDescriptor) {
      // Signature (optional) and CRC-32; the sizes after them, 32- or 64-bit
      // wide, are not needed and not read.
      uint8_t d[8];
      uint64_t at = data_offset_ + entry_.compressed_size;
      auto ok = ReadFull(src_, d, 4, at);
      if (!ok) return ok.error();
      if (!*ok) return ErrUnexpectedEOF();
      uint32_t crc = Le32(d);
      if (crc == kDescriptorSig) {
        ok = ReadFull(src_, d + 4, 4, at + 4);
        if (!ok) return ok.error();
        if (!*ok) return ErrUnexpectedEOF();
        crc = Le32(d + 4);
      }
      if (crc != entry_.crc32) return ErrChecksum();
      if (crc_ != entry_.crc32) return ErrChecksum();
    } else if (entry_.crc32 != 0 && crc_ != entry_.crc32) {
      return ErrChecksum();
    }
    return Ok();
  }

  Source& src_;
  const Entry entry_;
  const uint64_t data_offset_;
  uint64_t in_left_;
  uint64_t nread_ = 0;
  uLong crc_ = 0;
  bool finished_ = false;
  std::optional<Error> err_;
};

class StoredReader final : public CheckedReader {
 public:
  using CheckedReader::CheckedReader;

 private:
  Expected<size_t> Produce(uint8_t* buf, size_t n) override { return Fetch(buf, n); }
};

class DeflateReader final : public CheckedReader {
 public:
  DeflateReader(Source& src, const Entry& entry, uint64_t data_offset)
      : CheckedReader(src, entry, data_offset),
        in_(static_cast<size_t>(std::clamp<uint64_t>(entry.compressed_size, 1, kInputChunk))) {}
  ~DeflateReader() override {
    if (init_) inflateEnd(&z_);
  }

  Status Init() {
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return ZlibError("inflateInit2");
    init_ = true;
    return Ok();
  }

 private:
  Error ZlibError(const char* fallback) const { return Error(z_.msg ? z_.msg : fallback); }

  Expected<size_t> Produce(uint8_t* buf, size_t n) override {
    if (ended_) return size_t{0};
    // zlib counts in 32 bits.
    uInt room = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    z_.next_out = buf;
    z_.avail_out = room;
    for (;;) {
      if (z_.avail_in == 0 && in_left() > 0) {
        auto got = Fetch(in_.data(), in_.size());
        if (!got) return got.error();
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(*got);
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      size_t produced = room - z_.avail_out;
      switch (rc) {
        case Z_STREAM_END:
          ended_ = true;
          return produced;
        case Z_OK:
          if (produced > 0) return produced;
          break;
        case Z_BUF_ERROR:
          // No progress: the compressed data ran out before the stream's end.
          if (produced > 0) return produced;
          if (z_.avail_in != 0) return ZlibError("zlib: no progress");
          if (in_left() == 0) return ErrUnexpectedEOF();
          break;
        case Z_MEM_ERROR:
          return Error("zlib: out of memory");
        default:
          return ZlibError("zlib: corrupt data");
      }
    }
  }

  z_stream z_{};
  bool init_ = false;
  bool ended_ = false;
  std::vector<uint8_t> in_;
};

}  // namespace

Expected<std::unique_ptr<EntryReader>> Archive::OpenEntry(const Entry& entry) const {
  return OpenEntry(entry, *source_);
}

Expected<std::unique_ptr<EntryReader>> Archive::OpenEntry(const Entry& entry,
                                                          Source& source) const {
  uint8_t h[kLocalHeaderLen];
  auto ok = ReadFull(source, h, sizeof h, entry.local_header_offset);
  if (!ok) return ok.error();
  if (!*ok) return ErrUnexpectedEOF();
  if (Le32(h) != kLocalHeaderSig) return ErrFormat();
  uint64_t data_offset = entry.local_header_offset + kLocalHeaderLen + Le16(h + 26) + Le16(h + 28);
  // Offsets that wrap around cannot lie inside any source.
  if (data_offset < entry.local_header_offset || entry.compressed_size > UINT64_MAX - data_offset) {
    return ErrFormat();
  }

  switch (entry.method) {
    case kMethodStored:
      return std::unique_ptr<EntryReader>(
          std::make_unique<StoredReader>(source, entry, data_offset));
    case kMethodDeflate: {
      auto r = std::make_unique<DeflateReader>(source, entry, data_offset);
      if (auto st = r->Init(); !st) return st.error();
      return std::unique_ptr<EntryReader>(std::move(r));
    }
    default:
      return ErrAlgorithm();
  }
}

}  // namespace qu::zip
