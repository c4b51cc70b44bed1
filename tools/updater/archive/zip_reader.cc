// Locating and reading the central directory.  Every count and offset in
// the file is checked against the file's size before it is used, and no
// allocation is ever sized by a number read from the file alone.
#include "archive/zip_reader.h"

#include <algorithm>
#include <cstring>

#include "archive/zip_format.h"

namespace qu::zip {
namespace {

constexpr size_t kMaxComment = 0xffff;

// Reads exactly n bytes at offset; a short read is "unexpected EOF".
Status ReadExact(Source& src, uint8_t* buf, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    auto got = src.ReadAt(buf + done, n - done, offset + done);
    if (!got) return got.error();
    if (*got == 0) return ErrUnexpectedEOF();
    done += *got;
  }
  return Ok();
}

// What the end records say about the central directory.
struct DirectoryEnd {
  uint64_t count = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  uint64_t end_pos = 0;  // where the records following the directory start
};

// Looks for the end of central directory record in the last 64 KiB + 22
// bytes, nearest the end first.  A candidate whose comment would run past
// the end of the file is passed over (it may lie inside a comment or junk);
// when only such candidates exist, the comment length is the fault.
Expected<DirectoryEnd> FindEnd(Source& src, uint64_t size) {
  if (size < kEndLen) return ErrFormat();
  const uint64_t window = std::min<uint64_t>(size, kEndLen + kMaxComment);
  std::vector<uint8_t> buf(static_cast<size_t>(window));
  const uint64_t start = size - window;
  if (auto st = ReadExact(src, buf.data(), buf.size(), start); !st) return st.error();

  bool saw_record = false;
  for (size_t i = buf.size() - kEndLen + 1; i-- > 0;) {
    const uint8_t* p = buf.data() + i;
    if (Le32(p) != kEndSig) continue;
    saw_record = true;
    const size_t comment_len = Le16(p + 20);
    if (comment_len > buf.size() - i - kEndLen) continue;
    DirectoryEnd d;
    d.count = Le16(p + 10);
    d.size = Le32(p + 12);
    d.offset = Le32(p + 16);
    d.end_pos = start + i;
    return d;
  }
  return saw_record ? ErrCommentLength() : ErrFormat();
}

constexpr uint16_t kSat16 = 0xffff;
constexpr uint32_t kSat32 = 0xffffffffu;

// What the ZIP64 end record says, and where it starts.
struct End64 {
  enum class Found { kNoLocator, kRecord, kLocatorToNothing };
  Found found = Found::kNoLocator;
  uint64_t count = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  uint64_t pos = 0;
};

// Reads the ZIP64 end record that a locator right before the end record
// points at, and says whether there was a locator and a record.
Expected<End64> ReadEnd64(Source& src, uint64_t end_pos) {
  End64 r;
  if (end_pos < kLocator64Len) return r;
  const uint64_t locator_pos = end_pos - kLocator64Len;
  uint8_t loc[kLocator64Len];
  if (auto st = ReadExact(src, loc, sizeof loc, locator_pos); !st) return st.error();
  if (Le32(loc) != kLocator64Sig) return r;

  // The record is where the locator says, or, when data before the archive
  // shifted everything, right before the locator.
  uint64_t candidates[2] = {Le64(loc + 8),
                            locator_pos >= kEnd64Len ? locator_pos - kEnd64Len : ~0ull};
  for (uint64_t pos : candidates) {
    if (pos > locator_pos || locator_pos - pos < kEnd64Len) continue;
    uint8_t rec[kEnd64Len];
    if (auto st = ReadExact(src, rec, sizeof rec, pos); !st) return st.error();
    if (Le32(rec) != kEnd64Sig) continue;
    r.found = End64::Found::kRecord;
    r.count = Le64(rec + 32);
    r.size = Le64(rec + 40);
    r.offset = Le64(rec + 48);
    r.pos = pos;
    return r;
  }
  r.found = End64::Found::kLocatorToNothing;
  return r;
}

// Applies the ZIP64 end record to the fields of the classic one that are
// saturated; a classic value that is not saturated stands, whatever the
// ZIP64 record says.  Without any saturated field, bytes before the end
// record that merely look like a locator (a comment, file data) change
// nothing.
Status ApplyEnd64(Source& src, DirectoryEnd& d) {
  const bool sat_count = d.count == kSat16;
  const bool sat_size = d.size == kSat32;
  const bool sat_offset = d.offset == kSat32;
  auto rec = ReadEnd64(src, d.end_pos);
  if (!rec) return rec.error();
  switch (rec->found) {
    case End64::Found::kNoLocator:
      // An old archive may hold exactly 65,535 entries without ZIP64.
      return Ok();
    case End64::Found::kLocatorToNothing:
      // A fault only when the locator is needed.
      return (sat_count || sat_size || sat_offset) ? Status(ErrFormat()) : Ok();
    case End64::Found::kRecord:
      break;
  }
  if (sat_count) d.count = rec->count;
  if (sat_size) d.size = rec->size;
  if (sat_offset) d.offset = rec->offset;
  // Either way the directory ends where the ZIP64 records begin.
  d.end_pos = rec->pos;
  return Ok();
}

// Sequential reads over the central directory through a fixed buffer.
class DirectoryReader {
 public:
  DirectoryReader(Source& src, uint64_t begin, uint64_t end) : src_(src), pos_(begin), end_(end) {}

  // Copies the next n bytes; "unexpected EOF" past the directory's end.
  Status Next(void* out, size_t n) {
    auto* dst = static_cast<uint8_t*>(out);
    while (n > 0) {
      if (head_ == fill_) {
        if (auto st = Refill(); !st) return st;
      }
      const size_t k = std::min(n, fill_ - head_);
      std::memcpy(dst, buf_.data() + head_, k);
      head_ += k;
      dst += k;
      n -= k;
    }
    return Ok();
  }

  uint64_t remaining() const { return (end_ - pos_) + (fill_ - head_); }

 private:
  Status Refill() {
    if (pos_ >= end_) return ErrUnexpectedEOF();
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf_.size(), end_ - pos_));
    if (auto st = ReadExact(src_, buf_.data(), n, pos_); !st) return st;
    pos_ += n;
    head_ = 0;
    fill_ = n;
    return Ok();
  }

  Source& src_;
  uint64_t pos_;
  uint64_t end_;
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(64 * 1024);
  size_t head_ = 0;
  size_t fill_ = 0;
};

// Applies the ZIP64 extended information field: each saturated 32-bit
// field takes the next 64-bit value, in the order uncompressed size,
// compressed size, local header offset.
Status ApplyZip64(Entry& e, const std::vector<uint8_t>& extra, bool need_usize, bool need_csize,
                  bool need_offset) {
  size_t i = 0;
  while (extra.size() - i >= 4) {
    const uint16_t id = Le16(&extra[i]);
    const size_t len = Le16(&extra[i + 2]);
    i += 4;
    if (len > extra.size() - i) break;
    if (id == kZip64ExtraId) {
      const uint8_t* f = &extra[i];
      size_t left = len;
      auto take = [&](uint64_t& out) {
        if (left < 8) return false;
        out = Le64(f);
        f += 8;
        left -= 8;
        return true;
      };
      if (need_usize && take(e.uncompressed_size)) need_usize = false;
      if (need_csize && take(e.compressed_size)) need_csize = false;
      if (need_offset && take(e.local_header_offset)) need_offset = false;
      break;
    }
    i += len;
  }
  // A size of exactly 2^32-1 without a ZIP64 field is possible in an old
  // archive; a compressed size or an offset saturated as well is not.
  if (need_csize || need_offset) return ErrFormat();
  return Ok();
}

Expected<Entry> ReadHeader(DirectoryReader& r) {
  uint8_t h[kCentralLen];
  if (auto st = r.Next(h, sizeof h); !st) return st.error();
  if (Le32(h) != kCentralSig) return ErrFormat();
  Entry e;
  e.version_made_by = Le16(h + 4);
  e.version_needed = Le16(h + 6);
  e.flags = Le16(h + 8);
  e.method = Le16(h + 10);
  e.crc32 = Le32(h + 16);
  e.compressed_size = Le32(h + 20);
  e.uncompressed_size = Le32(h + 24);
  const size_t name_len = Le16(h + 28);
  const size_t extra_len = Le16(h + 30);
  const size_t comment_len = Le16(h + 32);
  e.external_attrs = Le32(h + 38);
  e.local_header_offset = Le32(h + 42);

  // The variable part must lie inside the directory before it is read.
  if (name_len + extra_len + comment_len > r.remaining()) return ErrUnexpectedEOF();
  e.name.resize(name_len);
  if (auto st = r.Next(e.name.data(), name_len); !st) return st.error();
  std::vector<uint8_t> extra(extra_len);
  if (auto st = r.Next(extra.data(), extra_len); !st) return st.error();
  uint8_t skip[256];
  for (size_t left = comment_len; left > 0;) {
    const size_t k = std::min(left, sizeof skip);
    if (auto st = r.Next(skip, k); !st) return st.error();
    left -= k;
  }

  constexpr uint32_t kSat = 0xffffffffu;
  const bool need_usize = e.uncompressed_size == kSat;
  const bool need_csize = e.compressed_size == kSat;
  const bool need_offset = e.local_header_offset == kSat;
  if (need_usize || need_csize || need_offset) {
    if (auto st = ApplyZip64(e, extra, need_usize, need_csize, need_offset); !st) {
      return st.error();
    }
  }
  return e;
}

}  // namespace

const Error& ErrFormat() {
  static const Error err("zip: not a valid zip file");
  return err;
}

const Error& ErrChecksum() {
  static const Error err("zip: checksum error");
  return err;
}

const Error& ErrAlgorithm() {
  static const Error err("zip: unsupported compression algorithm");
  return err;
}

const Error& ErrUnexpectedEOF() {
  static const Error err("unexpected EOF");
  return err;
}

const Error& ErrCommentLength() {
  static const Error err("zip: invalid comment length");
  return err;
}

Expected<size_t> MemorySource::ReadAt(void* buf, size_t n, uint64_t offset) {
  if (offset >= size_) return size_t{0};
  const size_t k = std::min<uint64_t>(n, size_ - offset);
  std::memcpy(buf, data_ + offset, k);
  return k;
}

Expected<Archive> Archive::Open(Source& source, size_t keep) {
  const uint64_t size = source.Size();
  auto end = FindEnd(source, size);
  if (!end) return end.error();
  DirectoryEnd d = *end;
  if (auto st = ApplyEnd64(source, d); !st) return st.error();

  // The directory ends where the end records begin.  Offsets in the file
  // count from the start of the archive, which may follow other data
  // (a self-extractor stub): `base` is the length of that data.
  if (d.size > d.end_pos || d.offset > d.end_pos - d.size) return ErrFormat();
  uint64_t base = d.end_pos - d.size - d.offset;
  if (base > 0) {
    // Offsets already counting from the start of the file ("zip -A") with
    // a directory size that is off: trust a header found where they point.
    uint8_t sig[4];
    if (d.offset + 4 <= size && ReadExact(source, sig, 4, d.offset) && Le32(sig) == kCentralSig) {
      base = 0;
    }
  }
  const uint64_t dir_begin = base + d.offset;

  Archive archive(source);
  // The declared count only bounds the loop: each header takes at least 46
  // bytes of the directory, which ends inside the file, and no more than
  // `keep` headers are kept.
  archive.entries_.reserve(
      static_cast<size_t>(std::min<uint64_t>({d.count, d.size / kCentralLen, keep})));
  DirectoryReader reader(source, dir_begin, d.end_pos);
  for (uint64_t i = 0; i < d.count; ++i) {
    auto e = ReadHeader(reader);
    if (!e) return e.error();
    if (e->local_header_offset >= size - base) return ErrFormat();
    e->local_header_offset += base;
    ++archive.count_;
    if (archive.entries_.size() < keep) archive.entries_.push_back(std::move(*e));
  }
  // An end record that counts fewer headers than the directory holds (a
  // writer that let the 16-bit count wrap, or a damaged record) would have
  // the entries after the count left out of the installation unseen.
  if (reader.remaining() >= 4) {
    uint8_t sig[4];
    if (auto st = reader.Next(sig, sizeof sig); !st) return st.error();
    if (Le32(sig) == kCentralSig) return ErrFormat();
  }
  return archive;
}

}  // namespace qu::zip
