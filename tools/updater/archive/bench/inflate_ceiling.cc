// The library's ceiling for extraction: zlib's raw inflate plus CRC-32 of
// every entry of an archive held in memory, into one fixed buffer, nothing
// written.  Also times the relay's own entry streams over the same bytes.
// Usage: inflate_ceiling ARCHIVE.zip

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/zip_format.h"
#include "archive/zip_reader.h"

namespace {

// Elapsed steady-clock time since `since`, in fractional seconds, so each pass's byte count can be
// divided by it for a rate.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: inflate_ceiling ARCHIVE.zip\n");
    return 1;
  }
  // The whole archive is read into memory once; both timed passes work from these same bytes.
  std::ifstream in(argv[1], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  qu::zip::MemorySource src(bytes.data(), bytes.size());
  auto archive = qu::zip::Archive::Open(src);
  if (!archive) {
    std::fprintf(stderr, "open: %s\n", archive.error().message().c_str());
    return 1;
  }
  const auto* base = reinterpret_cast<const unsigned char*>(bytes.data());
  // One 256 KiB output buffer is reused by every entry in both passes: output is only counted and
  // checksummed, never kept.
  std::vector<unsigned char> out(256 * 1024);
  uint64_t total = 0;
  size_t files = 0;

  // zlib alone.
  auto t0 = std::chrono::steady_clock::now();
  z_stream z{};
  // Negative window bits select raw deflate, with no zlib header or trailer, which is how ZIP
  // entries store it; the one stream is reset per entry rather than set up again.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return 1;
  for (const auto& e : archive->entries()) {
    // Names ending in "/" are directory entries: they carry no data and are left out of `files`.
    if (!e.name.empty() && e.name.back() == '/') continue;
    const unsigned char* h = base + e.local_header_offset;
    // Data starts after the fixed local header plus the name length (offset 26) and extra-field
    // length (offset 28) read from the local header itself, since these may differ from the
    // central directory's.
    const unsigned char* data =
        h + qu::zip::kLocalHeaderLen + qu::zip::Le16(h + 26) + qu::zip::Le16(h + 28);
    uLong crc = 0;
    ++files;
    // Method 0 is stored data: the bytes are the content, so only the CRC runs over them.
    if (e.method == 0) {
      crc = crc32_z(crc, data, static_cast<size_t>(e.compressed_size));
      total += e.compressed_size;
    } else {
      inflateReset(&z);
      z.next_in = const_cast<unsigned char*>(data);
      z.avail_in = static_cast<uInt>(e.compressed_size);
      int rc;
      // Each turn refills the buffer from its start; inflate gives Z_OK while output remains and
      // Z_STREAM_END after the final block, and any other code ends the run with that code
      // printed.
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        size_t n = out.size() - z.avail_out;
        crc = crc32_z(crc, out.data(), n);
        total += n;
      } while (rc == Z_OK);
      if (rc != Z_STREAM_END) {
        std::fprintf(stderr, "%s: inflate %d\n", e.name.c_str(), rc);
        return 1;
      }
    }
    if (crc != e.crc32) {
      std::fprintf(stderr, "%s: crc\n", e.name.c_str());
      return 1;
    }
  }
  inflateEnd(&z);
  double zlib_s = Seconds(t0);

  // The relay's entry streams (size and CRC-32 checks included).
  t0 = std::chrono::steady_clock::now();
  uint64_t total2 = 0;
  for (const auto& e : archive->entries()) {
    if (!e.name.empty() && e.name.back() == '/') continue;
    // The relay's stream is read until a zero-length read; its own size and CRC checks surface as
    // a read error.
    auto r = archive->OpenEntry(e);
    if (!r) return 1;
    for (;;) {
      auto n = (*r)->Read(out.data(), out.size());
      if (!n) {
        std::fprintf(stderr, "%s: %s\n", e.name.c_str(), n.error().message().c_str());
        return 1;
      }
      if (*n == 0) break;
      total2 += *n;
    }
  }
  double streams_s = Seconds(t0);

  std::printf("entries %zu files %zu unpacked %llu bytes\n", archive->entries().size(), files,
              static_cast<unsigned long long>(total));
  std::printf("ceiling (zlib inflate + crc32, memory): %.3f s  %.0f MB/s\n", zlib_s,
              static_cast<double>(total) / zlib_s / 1e6);
  // MB means 1e6 bytes; the last figure is a ratio of times, so 2.00x means the relay streams took
  // twice as long as raw zlib.
  std::printf("relay entry streams (memory):          %.3f s  %.0f MB/s  (%.2fx ceiling)\n",
              streams_s, static_cast<double>(total2) / streams_s / 1e6, streams_s / zlib_s);
  return 0;
}
