/*
 * Builds ZIP archives for tests byte by byte, honest or lying as a FileSpec or ArchiveSpec asks.
 * Build writes each local header with its payload and records in Written what it claimed, then
 * writes the central directory from those records so both headers agree, even on overridden
 * values; then an optional ZIP64 end record and locator, then the classic end record, with
 * `before` and `after` outside it. Crc32 and Deflate wrap zlib, and SaveSeed optionally copies a
 * result into a fuzzing corpus.
 */
#include "archive/testing/zip_writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "archive/zip_format.h"

namespace qu::ziptest {

using zip::kCentralSig, zip::kDescriptorSig, zip::kEnd64Sig, zip::kEndSig, zip::kLocalHeaderSig,
    zip::kLocator64Sig, zip::kMethodDeflate, zip::kZip64ExtraId, zip::Put16, zip::Put32, zip::Put64;

namespace {

// DOS date bit fields: year offset 0, month 1, day 1; the time field is written as zero beside it.
constexpr uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;

// What one local header claimed, reused unchanged by its central header.
struct Written {
  uint32_t crc;
  uint64_t csize;
  uint64_t usize;
  uint64_t offset;
};

}  // namespace

uint32_t Crc32(std::string_view data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib counts in uInt; feed large inputs in pieces.
  while (!data.empty()) {
    // Pieces of at most 2^30 bytes always fit zlib's uInt length.
    size_t n = std::min<size_t>(data.size(), 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n));
    data.remove_prefix(n);
  }
  return static_cast<uint32_t>(crc);
}

std::string Deflate(std::string_view data) {
  z_stream zs{};
  // Window bits -15 give raw DEFLATE with no zlib header or trailer, the form ZIP method 8 stores.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound is enough output for one Z_FINISH call to finish the stream, so no output loop is
  // needed.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // Read before deflateEnd releases the stream.
  size_t produced = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(produced);
  return out;
}

FileSpec File(std::string name, std::string data, uint16_t method) {
  FileSpec f;
  f.name = std::move(name);
  f.data = std::move(data);
  f.method = method;
  return f;
}

FileSpec Dir(std::string name) {
  FileSpec f;
  f.name = std::move(name);
  // Unix directory mode in the high 16 bits, and 0x10, the MS-DOS directory attribute, in the low
  // byte.
  f.external_attrs = (040755u << 16) | 0x10;
  return f;
}

FileSpec UnixEntry(std::string name, uint32_t unix_mode, std::string data) {
  FileSpec f;
  f.name = std::move(name);
  f.data = std::move(data);
  f.host = kHostUnix;
  f.external_attrs = unix_mode << 16;
  return f;
}

FileSpec HostEntry(std::string name, uint8_t host, uint32_t external_attrs, std::string data) {
  FileSpec f;
  f.name = std::move(name);
  f.data = std::move(data);
  f.host = host;
  f.external_attrs = external_attrs;
  return f;
}

std::string Build(const std::vector<FileSpec>& files, const ArchiveSpec& layout) {
  std::string zip;  // the archive proper, without `before` and `after`
  // With absolute_offsets, every written offset also counts the bytes of `before`.
  const uint64_t base = layout.absolute_offsets ? layout.before.size() : 0;
  std::vector<Written> written;
  written.reserve(files.size());

  for (const FileSpec& f : files) {
    std::string payload;
    // raw_compressed wins over the method: those bytes go in verbatim, while the CRC and
    // uncompressed size still come from `data`.
    if (f.raw_compressed) {
      payload = *f.raw_compressed;
    } else if (f.method == kMethodDeflate) {
      payload = Deflate(f.data);
    } else {
      payload = f.data;
    }
    Written w;
    w.crc = f.crc32.value_or(Crc32(f.data));
    w.csize = f.declared_compressed.value_or(payload.size());
    w.usize = f.declared_uncompressed.value_or(f.data.size());
    w.offset = base + zip.size();
    const bool desc = f.descriptor != Descriptor::kNone;
    // The descriptor flag is added to whatever extra flag bits the spec asks for.
    const uint16_t flags = static_cast<uint16_t>(f.flags | (desc ? 0x8 : 0));

    std::string extra;
    if (f.zip64) {
      Put16(extra, kZip64ExtraId);
      Put16(extra, 16);
      // A local ZIP64 field holds only the two sizes, zeroed like the 32-bit fields when a
      // descriptor carries them.
      Put64(extra, desc ? 0 : w.usize);
      Put64(extra, desc ? 0 : w.csize);
    }
    extra += f.extra;

    Put32(zip, kLocalHeaderSig);
    Put16(zip, f.version_needed);
    Put16(zip, flags);
    Put16(zip, f.method);
    Put16(zip, 0);
    Put16(zip, kDosDate1980);
    Put32(zip, desc ? 0 : w.crc);
    // Under zip64 the 32-bit sizes are saturated even with a descriptor, so the reader must take
    // them from the extra field.
    Put32(zip, f.zip64 ? 0xffffffffu : (desc ? 0 : w.csize));
    Put32(zip, f.zip64 ? 0xffffffffu : (desc ? 0 : w.usize));
    Put16(zip, f.name.size());
    Put16(zip, extra.size());
    zip += f.name;
    zip += extra;
    zip += payload;

    if (desc) {
      if (f.descriptor == Descriptor::kWithSignature) Put32(zip, kDescriptorSig);
      // descriptor_crc32 lets the descriptor disagree with the central header's CRC.
      Put32(zip, f.descriptor_crc32.value_or(w.crc));
      if (f.zip64) {
        Put64(zip, w.csize);
        Put64(zip, w.usize);
      } else {
        Put32(zip, w.csize);
        Put32(zip, w.usize);
      }
    }
    written.push_back(w);
  }

  // True offset of the directory; the end records may be told to claim another.
  const uint64_t cd_offset = base + zip.size();
  std::string cd;
  for (size_t i = 0; i < files.size(); ++i) {
    const FileSpec& f = files[i];
    const Written& w = written[i];
    const bool desc = f.descriptor != Descriptor::kNone;
    std::string extra;
    // The central ZIP64 field always carries all three values, in reader order: uncompressed size,
    // compressed size, local header offset.
    if (f.zip64) {
      Put16(extra, kZip64ExtraId);
      Put16(extra, 24);
      Put64(extra, w.usize);
      Put64(extra, w.csize);
      Put64(extra, w.offset);
    }
    extra += f.extra;

    Put32(cd, kCentralSig);
    Put16(cd, (uint16_t{f.host} << 8) | f.version);
    Put16(cd, f.version_needed);
    Put16(cd, f.flags | (desc ? 0x8 : 0));
    Put16(cd, f.method);
    Put16(cd, 0);
    Put16(cd, kDosDate1980);
    // The central header always states the CRC, even when the local header left it to a
    // descriptor.
    Put32(cd, w.crc);
    Put32(cd, f.zip64 ? 0xffffffffu : w.csize);
    Put32(cd, f.zip64 ? 0xffffffffu : w.usize);
    Put16(cd, f.name.size());
    Put16(cd, extra.size());
    Put16(cd, f.comment.size());
    Put16(cd, 0);  // disk number start
    Put16(cd, 0);  // internal attributes
    Put32(cd, f.external_attrs);
    Put32(cd, f.zip64 ? 0xffffffffu : w.offset);
    cd += f.name;
    cd += extra;
    cd += f.comment;
  }
  // Taken before truncation, so the end records still describe the whole directory: 100 bytes with
  // truncate_cd 10 writes 90 but declares 100.
  const uint64_t cd_size = layout.declared_cd_size.value_or(cd.size());
  const uint64_t count = layout.declared_count.value_or(files.size());
  const uint64_t cd_off = layout.declared_cd_offset.value_or(cd_offset);
  cd.resize(cd.size() - std::min(layout.truncate_cd, cd.size()));
  zip += cd;

  if (layout.zip64_end) {
    const uint64_t end64_offset = base + zip.size();
    Put32(zip, kEnd64Sig);
    // 44 is the ZIP64 end record's length counted after its signature and this size field.
    Put64(zip, 44);
    Put16(zip, (kHostUnix << 8) | 45);
    Put16(zip, 45);
    Put32(zip, 0);
    Put32(zip, 0);
    Put64(zip, count);
    Put64(zip, count);
    Put64(zip, cd_size);
    Put64(zip, cd_off);
    Put32(zip, kLocator64Sig);
    Put32(zip, 0);
    Put64(zip, end64_offset);
    Put32(zip, 1);
  }

  Put32(zip, kEndSig);
  Put16(zip, 0);
  Put16(zip, 0);
  // Without a ZIP64 end, values are cut to their field widths: 70000 entries declare 4464.
  const uint64_t count16 = layout.zip64_end ? 0xffff : (count & 0xffff);
  Put16(zip, count16);
  Put16(zip, count16);
  Put32(zip, layout.zip64_end ? 0xffffffffu : (cd_size & 0xffffffffu));
  Put32(zip, layout.zip64_end ? 0xffffffffu : (cd_off & 0xffffffffu));
  // declared_comment_length may disagree with the comment actually written, to exercise FindEnd.
  Put16(zip, layout.declared_comment_length.value_or(static_cast<uint16_t>(layout.comment.size())));
  zip += layout.comment;

  // `after` follows the end record and is not counted in its comment length.
  return layout.before + zip + layout.after;
}

void SaveSeed(std::string_view name, std::string_view bytes) {
  const char* dir = std::getenv("QU_ZIP_CORPUS_DIR");
  // Unset or empty variable means no seed; a file that cannot be opened is skipped silently.
  if (dir == nullptr || *dir == '\0') return;
  std::string path = std::string(dir) + "/" + std::string(name);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

}  // namespace qu::ziptest
