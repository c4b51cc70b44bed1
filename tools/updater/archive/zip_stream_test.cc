/*
 * Tests streaming extraction of ZIP entries from archives built in memory by the test writer. Each
 * test builds bytes with ziptest::Build, opens them through a MemorySource and Archive::Open,
 * opens the first entry, and pulls it through EntryReader::Read at several chunk sizes. Intact
 * layouts must give back their data exactly. Damaged ones must fail with a set message and, for
 * the reader's own faults, a sentinel, keep that error on later reads, and pass no more than the
 * declared size. Further tests check that ReadAheadSource returns the same bytes in fewer
 * underlying reads, and read an entry beyond 4 GiB.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "archive/read_ahead.h"
#include "archive/testing/zip_writer.h"
#include "archive/zip_reader.h"

namespace qu::zip {
namespace {

using ziptest::Descriptor;
using ziptest::FileSpec;

// A text long enough for DEFLATE to make several blocks, yet compressible.
std::string Sample(size_t n) {
  std::string s;
  s.reserve(n);
  // A fixed seed makes the text the same on every run, so failures repeat.
  uint32_t x = 12345;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    // The shift and modulo give a number from 0 to 999, so lines differ but share most of their
    // words, which keeps the text compressible.
    s += "line " + std::to_string((x >> 16) % 1000) + " of the sample\n";
  }
  // The last line usually overshoots `n`; cutting it makes the result exactly `n` bytes.
  s.resize(n);
  return s;
}

// Members are destroyed in reverse order, so the archive goes first, then the source, then the
// bytes the source points into.
struct Opened {
  std::string bytes;
  std::unique_ptr<MemorySource> src;
  std::optional<Archive> archive;
};

// Builds the archive and opens it; the source outlives the archive.
std::unique_ptr<Opened> OpenBuilt(std::string bytes) {
  // Held by unique_ptr so that `bytes` never moves after the source takes its data pointer. Moving
  // a short string can change that pointer.
  auto o = std::make_unique<Opened>();
  o->bytes = std::move(bytes);
  o->src = std::make_unique<MemorySource>(o->bytes.data(), o->bytes.size());
  auto a = Archive::Open(*o->src);
  // A failure is recorded but `o` is still returned with an empty archive; callers must check
  // `archive` before using it.
  EXPECT_TRUE(a.has_value()) << (a ? "" : a.error().message());
  if (a) o->archive.emplace(std::move(*a));
  return o;
}

// Reads the whole stream `chunk` bytes at a time.  Returns the data, or the
// error with the bytes passed before it in `got`.
Expected<std::string> ReadAll(EntryReader& r, size_t chunk, std::string* got = nullptr) {
  std::string out;
  std::vector<char> buf(chunk);
  for (;;) {
    auto n = r.Read(buf.data(), buf.size());
    if (!n) {
      // On failure the caller still sees every byte delivered before the error.
      if (got) *got = out;
      return n.error();
    }
    // A successful read of zero bytes marks the end of the entry.
    if (*n == 0) return out;
    EXPECT_LE(*n, chunk);
    out.append(buf.data(), *n);
  }
}

// Opens the first entry and reads all of it.
Expected<std::string> Extract(const std::string& zip, size_t chunk = 64 * 1024) {
  // `o` stays alive until ReadAll returns, so the reader never outlives its archive or source.
  auto o = OpenBuilt(zip);
  if (!o->archive) return Error("archive did not open");
  auto r = o->archive->OpenEntry(o->archive->entries().at(0));
  if (!r) return r.error();
  return ReadAll(**r, chunk);
}

// Half text, half noise: the compressed data spans several input chunks.
std::string Mixed(size_t n) {
  // The first half compresses well; the second half is pseudo-random bytes that barely compress,
  // so the compressed stream is large. For n = 1 << 20 that is 524288 bytes of text and 524288 of
  // noise.
  std::string s = Sample(n / 2);
  uint32_t x = 99;
  while (s.size() < n) {
    x = x * 1664525u + 1013904223u;
    // Only the top byte of each step is kept.
    s += static_cast<char>(x >> 24);
  }
  return s;
}

TEST(ZipStream, IntactEntriesRoundTrip) {
  const std::string big = Mixed(1 << 20);
  struct Case {
    const char* what;
    FileSpec layout;
  };
  // `f` is taken by value, so each case edits its own copy of the layout.
  auto with = [](FileSpec f, const std::function<void(FileSpec&)>& edit) {
    edit(f);
    return f;
  };
  const std::vector<Case> cases = {
      {"stored", ziptest::File("a.txt", big, 0)},
      {"deflate", ziptest::File("a.txt", big, 8)},
      {"empty stored", ziptest::File("e", "", 0)},
      {"empty deflate", ziptest::File("e", "", 8)},
      {"descriptor with signature",
       with(ziptest::File("d", big, 8),
            [](FileSpec& f) { f.descriptor = Descriptor::kWithSignature; })},
      {"descriptor without signature",
       with(ziptest::File("d", big, 8),
            [](FileSpec& f) { f.descriptor = Descriptor::kWithoutSignature; })},
      {"zip64 descriptor", with(ziptest::File("d", big, 8),
                                [](FileSpec& f) {
                                  // Sizes are written in ZIP64 form, and the data is followed by a
                                  // descriptor with its signature.
                                  f.zip64 = true;
                                  f.descriptor = Descriptor::kWithSignature;
                                })},
      {"zip64 stored", with(ziptest::File("d", big, 0), [](FileSpec& f) { f.zip64 = true; })},
      {"long name and extra field", with(ziptest::File(std::string(300, 'n'), big, 8),
                                         [](FileSpec& f) {
                                           // An 8-byte extra field given as raw bytes. Together
                                           // with the 300-character name, it moves the data
                                           // further into the local header.
                                           f.extra = std::string(
                                               "\x99\x99\x04\x00"
                                               "abcd",
                                               8);
                                         })},
      // Nothing is checked against a central CRC-32 of zero without a
      // descriptor.
      {"crc zero, no descriptor",
       with(ziptest::File("z", big, 8), [](FileSpec& f) { f.crc32 = 0; })},
  };
  for (const Case& c : cases) {
    const std::string zip = ziptest::Build({c.layout});
    // 4093 is not a power of two, so reads end at uneven offsets in the data.
    for (size_t chunk : {size_t{1} << 18, size_t{4093}, size_t{1}}) {
      // Every non-empty case here holds 1 MiB, so in practice only the two empty entries are also
      // read one byte at a time.
      if (chunk == 1 && c.layout.data.size() > 70000) continue;  // 1-byte reads: small data only
      auto got = Extract(zip, chunk);
      ASSERT_TRUE(got.has_value()) << c.what << " chunk " << chunk << ": " << got.error().message();
      // EXPECT_TRUE with == keeps a mismatch from printing both megabyte strings.
      EXPECT_TRUE(*got == c.layout.data) << c.what << " chunk " << chunk;
    }
  }
}

TEST(ZipStream, SmallEntriesReadByteByByte) {
  for (uint16_t method : {uint16_t{0}, uint16_t{8}}) {
    auto f = ziptest::File("s", "hello, world", method);
    // Both methods are read one byte at a time, each with a descriptor that lacks its signature.
    f.descriptor = Descriptor::kWithoutSignature;
    auto got = Extract(ziptest::Build({f}), 1);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, "hello, world");
  }
}

// Each damaged entry, the error its stream gives and, where the fault is the
// reader's own, the sentinel a caller finds in the chain.
TEST(ZipStream, DamagedEntries) {
  const std::string data = Sample(100000);
  // The true CRC-32, from which the near-miss values below are derived.
  const uint32_t crc = ziptest::Crc32(data);
  struct Case {
    const char* what;
    std::function<std::string()> zip;
    std::string message;
    // Null means only the message is checked.
    const Error* sentinel;
    // True when OpenEntry itself must fail, so no read is tried.
    bool at_open = false;
  };
  auto build = [&](uint16_t method, const std::function<void(FileSpec&)>& edit) {
    // Returns a builder instead of bytes; each case builds its archive only when the loop calls
    // it.
    return [=] {
      FileSpec f = ziptest::File("bad.bin", data, method);
      edit(f);
      return ziptest::Build({f});
    };
  };
  // A descriptor that the file ends inside: the compressed size is
  // stretched so the descriptor starts two bytes before the end of the file.
  // DEFLATE finds its own end, so the data still reads whole.
  auto descriptorCut = [&](Descriptor d) {
    return [=] {
      FileSpec f = ziptest::File("bad.bin", data, 8);
      f.descriptor = d;
      // The intact build is made only to learn the file's total size.
      const std::string intact = ziptest::Build({f});
      // 30 is the fixed part of the local header, and there is no extra field here; for "bad.bin"
      // the data starts at 37.
      const uint64_t data_offset = 30 + f.name.size();
      // The declared compressed data now runs to two bytes before the end of the file, so a
      // descriptor read there finds only those two bytes.
      f.declared_compressed = intact.size() - 2 - data_offset;
      return ziptest::Build({f});
    };
  };
  // Against the 100000 real bytes, the declared sizes 99999 and 50000 are too small and 100001 and
  // 200000 are too large.
  const std::vector<Case> cases = {
      {"stored longer than declared",
       build(0, [](FileSpec& f) { f.declared_uncompressed = 99999; }), "zip: not a valid zip file",
       &ErrFormat()},
      {"deflate longer than declared",
       build(8, [](FileSpec& f) { f.declared_uncompressed = 50000; }), "zip: not a valid zip file",
       &ErrFormat()},
      {"stored shorter than declared",
       build(0, [](FileSpec& f) { f.declared_uncompressed = 100001; }), "unexpected EOF",
       &ErrUnexpectedEOF()},
      {"deflate shorter than declared",
       build(8, [](FileSpec& f) { f.declared_uncompressed = 200000; }), "unexpected EOF",
       &ErrUnexpectedEOF()},
      {"wrong central crc", build(8, [&](FileSpec& f) { f.crc32 = crc ^ 1; }),
       "zip: checksum error", &ErrChecksum()},
      {"wrong central crc, stored", build(0, [&](FileSpec& f) { f.crc32 = crc ^ 0x80000000u; }),
       "zip: checksum error", &ErrChecksum()},
      {"wrong crc in descriptor with signature",
       build(8,
             [&](FileSpec& f) {
               f.descriptor = Descriptor::kWithSignature;
               // Only the descriptor's CRC-32 is off; the central value is left as the writer sets
               // it.
               f.descriptor_crc32 = crc + 1;
             }),
       "zip: checksum error", &ErrChecksum()},
      {"wrong crc in descriptor without signature",
       build(8,
             [&](FileSpec& f) {
               // The same mismatch, but the reader must place the descriptor without a signature
               // to find it.
               f.descriptor = Descriptor::kWithoutSignature;
               f.descriptor_crc32 = crc + 1;
             }),
       "zip: checksum error", &ErrChecksum()},
      {"wrong crc in zip64 descriptor",
       build(8,
             [&](FileSpec& f) {
               // The same mismatch, with the descriptor's sizes in ZIP64 form.
               f.zip64 = true;
               f.descriptor = Descriptor::kWithSignature;
               f.descriptor_crc32 = crc + 1;
             }),
       "zip: checksum error", &ErrChecksum()},
      // With a descriptor the data's CRC-32 is checked even when the
      // central directory says zero.
      {"crc zero with descriptor",
       build(8,
             [](FileSpec& f) {
               // Both stored CRC values are zero, yet the data's own CRC-32 is still computed and
               // compared, and it differs.
               f.crc32 = 0;
               f.descriptor = Descriptor::kWithSignature;
               f.descriptor_crc32 = 0;
             }),
       "zip: checksum error", &ErrChecksum()},
      {"descriptor cut short, with signature", descriptorCut(Descriptor::kWithSignature),
       "unexpected EOF", &ErrUnexpectedEOF()},
      {"descriptor cut short, without signature", descriptorCut(Descriptor::kWithoutSignature),
       "unexpected EOF", &ErrUnexpectedEOF()},
      {"corrupt deflate block type",
       build(8, [](FileSpec& f) { f.raw_compressed = std::string("\xff\xff\xff", 3); }),
       "invalid block type", nullptr},
      {"corrupt deflate stored lengths",
       build(8,
             [](FileSpec& f) {
               // Ten raw bytes standing in for the compressed data, declared by the explicit
               // length so the embedded zero bytes are kept.
               f.raw_compressed = std::string(
                   "\x01\x05\x00\x00\x00"
                   "hello",
                   10);
             }),
       "invalid stored block lengths", nullptr},
      {"deflate cut short",
       build(8,
             [&](FileSpec& f) {
               std::string d = ziptest::Deflate(data);
               // Half of a real DEFLATE stream ends mid-block, so decompression runs out of input
               // before the stream's end.
               f.raw_compressed = d.substr(0, d.size() / 2);
             }),
       "unexpected EOF", &ErrUnexpectedEOF()},
      {"method 12", build(12, [](FileSpec&) {}), "zip: unsupported compression algorithm",
       &ErrAlgorithm(), true},
      {"local header without signature",
       [&] {
         std::string z = ziptest::Build({ziptest::File("bad.bin", data, 8)});
         // Overwriting the first byte breaks the local header signature; OpenEntry must refuse it.
         z[0] = 'X';
         return z;
       },
       "zip: not a valid zip file", &ErrFormat(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh archive per case, built by the case's generator.
    auto o = OpenBuilt(c.zip());
    ASSERT_TRUE(o->archive.has_value());
    auto r = o->archive->OpenEntry(o->archive->entries().at(0));
    if (c.at_open) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.message);
      EXPECT_TRUE(r.error().Is(*c.sentinel));
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    for (size_t chunk : {size_t{1} << 18, size_t{1000}}) {
      // The second chunk size needs a new reader, because the first one's error stays.
      if (chunk != size_t{1} << 18) {
        r = o->archive->OpenEntry(o->archive->entries().at(0));
        ASSERT_TRUE(r.has_value());
      }
      std::string passed;
      auto got = ReadAll(**r, chunk, &passed);
      ASSERT_FALSE(got.has_value()) << "chunk " << chunk;
      EXPECT_EQ(got.error().message(), c.message) << "chunk " << chunk;
      if (c.sentinel) {
        EXPECT_TRUE(got.error().Is(*c.sentinel));
      }
      // Faults that belong to the inflater or to truncation must not also match the format or
      // checksum sentinels.
      EXPECT_FALSE(got.error().Is(ErrFormat()) && c.sentinel != &ErrFormat());
      EXPECT_FALSE(got.error().Is(ErrChecksum()) && c.sentinel != &ErrChecksum());
      // Never more than the declared size passes, and the error sticks.
      EXPECT_LE(passed.size(), o->archive->entries().at(0).uncompressed_size);
      // One more read must give the same error again, not a fresh attempt.
      auto again = (*r)->Read(passed.data(), 1);
      ASSERT_FALSE(again.has_value());
      EXPECT_EQ(again.error().message(), c.message);
    }
  }
}

// The read that would take the stream past its declared size passes none of
// its bytes; the reads before it pass theirs.
TEST(ZipStream, ReadCrossingDeclaredSizePassesNothing) {
  for (uint16_t method : {uint16_t{0}, uint16_t{8}}) {
    FileSpec f = ziptest::File("x", "hello world", method);
    // The entry really holds 11 bytes ("hello world"), but only 5 are declared.
    f.declared_uncompressed = 5;
    auto o = OpenBuilt(ziptest::Build({f}));
    ASSERT_TRUE(o->archive.has_value());
    auto r = o->archive->OpenEntry(o->archive->entries().at(0));
    ASSERT_TRUE(r.has_value());
    char buf[64] = {};
    // A read may return fewer than 5 bytes, so the loop below finishes the declared 5.
    auto n = (*r)->Read(buf, 5);
    ASSERT_TRUE(n.has_value());
    ASSERT_EQ(std::string(buf, *n), std::string("hello").substr(0, *n));
    size_t total = *n;
    while (total < 5) {
      n = (*r)->Read(buf, 5 - total);
      ASSERT_TRUE(n.has_value());
      total += *n;
    }
    // The buffer is larger than the 6 bytes left, so this read would carry the stream past 5
    // bytes.
    auto crossing = (*r)->Read(buf, sizeof buf);
    ASSERT_FALSE(crossing.has_value());
    EXPECT_TRUE(crossing.error().Is(ErrFormat()));
  }
}

// Counts the reads that reach the source below.
class CountingSource final : public Source {
 public:
  explicit CountingSource(Source& inner) : inner_(inner) {}
  uint64_t Size() const override { return inner_.Size(); }
  Expected<size_t> ReadAt(void* buf, size_t n, uint64_t offset) override {
    // Counts every call, whether it fails or not.
    ++reads;
    return inner_.ReadAt(buf, n, offset);
  }
  // Public so the test can read it after the reads are done.
  int reads = 0;

 private:
  // A reference: the wrapped source must outlive this object.
  Source& inner_;
};

TEST(ReadAhead, SameBytesAsTheSourceInFewerReads) {
  const std::string data = Mixed(300000);
  MemorySource mem(data.data(), data.size());
  CountingSource counted(mem);
  // A 64 KiB window over the counted source.
  ReadAheadSource ra(counted, 64 * 1024);
  uint32_t x = 7;
  auto next = [&] { return x = x * 1664525u + 1013904223u; };
  std::vector<char> got(100000);
  // Forward runs of small reads (as extraction makes them), jumps back and
  // beyond the end, and large reads that bypass the window.
  uint64_t at = 0;
  for (int i = 0; i < 3000; ++i) {
    // Every 50th read asks for 40000 bytes, more than half the window; the others ask for 0 to 299
    // bytes.
    size_t n = (i % 50 == 0) ? 40000 : next() % 300;
    // Every 97th read jumps to a random offset, up to 100 bytes past the end.
    if (i % 97 == 0) at = next() % (data.size() + 100);
    auto r = ra.ReadAt(got.data(), n, at);
    ASSERT_TRUE(r.has_value());
    // Expected count: 0 at or past the end, otherwise what remains, capped at `n`. At 299990 with
    // n = 40 that is 10.
    size_t want = at >= data.size() ? 0 : std::min<size_t>(n, data.size() - at);
    ASSERT_EQ(*r, want) << "at " << at << " n " << n;
    ASSERT_EQ(std::string(got.data(), *r), data.substr(std::min<size_t>(at, data.size()), want));
    at += *r;
    // After reaching the end, reading starts again from offset 0.
    if (at >= data.size()) at = 0;
  }
  // 3000 calls must reach the source fewer than 600 times.
  EXPECT_LT(counted.reads, 600);

  // Whole archives read through it give the same entries.
  FileSpec f = ziptest::File("d", data, 8);
  f.descriptor = Descriptor::kWithSignature;
  // Three entries: a small one with the writer's default method, a deflated one with a descriptor,
  // and a stored one.
  const std::string zip =
      ziptest::Build({ziptest::File("a", "small"), f, ziptest::File("b", data, 0)});
  MemorySource zmem(zip.data(), zip.size());
  // A window of 4096, far smaller than the 300000-byte entries.
  ReadAheadSource zra(zmem, 4096);
  auto archive = Archive::Open(zra);
  ASSERT_TRUE(archive.has_value());
  for (const Entry& e : archive->entries()) {
    auto r = archive->OpenEntry(e);
    ASSERT_TRUE(r.has_value());
    auto all = ReadAll(**r, 1000);
    ASSERT_TRUE(all.has_value()) << all.error().message();
    // Only the length is compared here; the content checks are in the tests above.
    EXPECT_EQ(all->size(), e.uncompressed_size);
  }
}

// An entry of more than 4 GiB through ZIP64 sizes, made cheaply: one
// DEFLATE piece for 1 MiB of zeros, ended by a full flush, repeated (each
// piece stands alone), then a final piece.  The stream is read whole with its
// size and CRC-32 checked, and nothing is written anywhere.
TEST(ZipStream, Zip64EntryBeyondFourGiB) {
  // 4097 pieces of 1 MiB is 4296015872 bytes, 1 MiB more than 4 GiB, so the size cannot fit in 32
  // bits.
  constexpr uint64_t kMiB = 1 << 20, kPieces = 4097;
  auto deflatePiece = [](const std::string& in, int flush) {
    z_stream z{};
    // Negative window bits give raw DEFLATE without a zlib header, as ZIP stores it. Level 1 keeps
    // the compression fast.
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // The output buffer is sized from deflateBound, so one call takes all input.
    EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
    // Keep only the bytes deflate wrote.
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
  };
  const std::string zeros(kMiB, '\0');
  // The full flush ends the zero piece on a byte boundary without a final block; only the "end"
  // piece finishes the stream.
  const std::string piece = deflatePiece(zeros, Z_FULL_FLUSH), tail = deflatePiece("end", Z_FINISH);
  std::string compressed;
  compressed.reserve(piece.size() * kPieces + tail.size());
  uLong crc = 0;
  // The piece CRC is computed once; crc32_combine folds it in 4097 times without hashing 4 GiB.
  const uLong piece_crc = crc32_z(0, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  for (uint64_t i = 0; i < kPieces; ++i) {
    compressed += piece;
    crc = crc32_combine(crc, piece_crc, static_cast<z_off_t>(kMiB));
  }
  compressed += tail;
  crc = crc32_combine(crc, crc32_z(0, reinterpret_cast<const Bytef*>("end"), 3), 3);

  // The data is empty because raw_compressed supplies the bytes; the sizes and CRC-32 are set by
  // hand below.
  FileSpec f = ziptest::File("huge.bin", "", 8);
  f.raw_compressed = compressed;
  // 4296015872 + 3 = 4296015875 bytes.
  f.declared_uncompressed = kPieces * kMiB + 3;
  f.crc32 = static_cast<uint32_t>(crc);
  f.zip64 = true;
  f.descriptor = Descriptor::kWithSignature;
  auto o = OpenBuilt(ziptest::Build({f}));
  ASSERT_TRUE(o->archive.has_value());
  const Entry& e = o->archive->entries().at(0);
  ASSERT_EQ(e.uncompressed_size, kPieces * kMiB + 3);
  auto r = o->archive->OpenEntry(e);
  ASSERT_TRUE(r.has_value());
  std::vector<char> buf(256 * 1024);
  uint64_t total = 0;
  std::string last;
  for (;;) {
    auto n = (*r)->Read(buf.data(), buf.size());
    ASSERT_TRUE(n.has_value()) << n.error().message() << " after " << total;
    if (*n == 0) break;
    total += *n;
    // Keeps the last up to three bytes of each read, so after the loop it holds the tail of the
    // final read.
    last.assign(buf.data() + (*n >= 3 ? *n - 3 : 0), std::min<size_t>(*n, 3));
  }
  EXPECT_EQ(total, kPieces * kMiB + 3);
  EXPECT_EQ(last, "end");
}

}  // namespace
}  // namespace qu::zip
