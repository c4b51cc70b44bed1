/*
 * Builds ZIP archives byte by byte with the ziptest writer, then opens them through a MemorySource
 * and checks what Archive::Open returns. The tests cover the central header fields and where the
 * archive sits in its file. They also cover when the ZIP64 end records are used, how many headers
 * are kept, and which malformed inputs give which error. Each test builds its bytes, hands them to
 * ziptest::SaveSeed under a numbered name, and keeps its MemorySource alive for as long as the
 * Archive that points at it. On non-Windows hosts, archives made by installed tools are read the
 * same way.
 */
#include "archive/zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "archive/testing/zip_writer.h"

namespace qu::zip {
namespace {

using ziptest::ArchiveSpec;
using ziptest::Build;
using ziptest::FileSpec;

// The Archive keeps a pointer to src, so src is the caller's object, reassigned here rather than a
// local. Both src and bytes must outlive the returned Archive.
Expected<Archive> OpenBytes(const std::string& bytes, MemorySource& src) {
  src = MemorySource(bytes.data(), bytes.size());
  return Archive::Open(src);
}

// Reads four bytes at off as a little-endian value, so the bytes "PK\x03\x04" give 0x04034b50, the
// local header signature.
uint32_t Le32At(const std::string& s, uint64_t off) {
  auto b = [&](uint64_t i) { return uint32_t{static_cast<uint8_t>(s[off + i])}; };
  return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

// The name is built with an explicit length of 9 (3 + 2 + 4), so the 0xff and 0x01 bytes reach the
// archive and must come back unchanged.
TEST(ZipReader, ReadsEveryCentralField) {
  FileSpec a = ziptest::File("a.txt", "hello hello hello hello", 8);
  a.host = ziptest::kHostVfat;
  a.version = 63;
  a.version_needed = 45;
  a.external_attrs = 0x21;
  FileSpec b = ziptest::UnixEntry(std::string("raw\xff\x01name", 9), 0104755, "xyz");
  b.descriptor = ziptest::Descriptor::kWithSignature;
  b.flags = 0x0800;
  b.comment = "file comment";
  const std::string bytes = Build({a, b, ziptest::Dir("d/")});
  ziptest::SaveSeed("fields.zip", bytes);

  MemorySource src(nullptr, 0);
  auto ar = OpenBytes(bytes, src);
  ASSERT_TRUE(ar) << ar.error().message();
  const auto& es = ar->entries();
  ASSERT_EQ(es.size(), 3u);

  EXPECT_EQ(es[0].name, "a.txt");
  // The host sits in the high byte and the version in the low byte: version 63 is 0x3f.
  EXPECT_EQ(es[0].version_made_by, 0x0e3f);
  EXPECT_EQ(es[0].version_needed, 45);
  EXPECT_EQ(es[0].method, 8);
  EXPECT_EQ(es[0].external_attrs, 0x21u);
  EXPECT_EQ(es[0].crc32, ziptest::Crc32("hello hello hello hello"));
  EXPECT_EQ(es[0].uncompressed_size, 23u);
  EXPECT_EQ(es[0].compressed_size, ziptest::Deflate("hello hello hello hello").size());
  EXPECT_EQ(es[0].local_header_offset, 0u);

  EXPECT_EQ(es[1].name, std::string("raw\xff\x01name", 9));
  EXPECT_EQ(es[1].version_made_by, 0x0314);
  // The 0x0800 set above plus the 0x0008 that the data descriptor adds.
  EXPECT_EQ(es[1].flags, 0x0808);
  // The Unix mode is expected in the high 16 bits of the external attributes.
  EXPECT_EQ(es[1].external_attrs, 0104755u << 16);
  EXPECT_EQ(es[1].uncompressed_size, 3u);
  EXPECT_EQ(es[2].name, "d/");
  // Every offset must land on a local header signature in the built bytes.
  for (const Entry& e : es) EXPECT_EQ(Le32At(bytes, e.local_header_offset), 0x04034b50u);
}

// Where the archive sits in the file, and what surrounds its end.
TEST(ZipReader, FindsTheArchiveInItsFile) {
  struct Case {
    const char* what;
    ArchiveSpec layout;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", {}});
  {
    ArchiveSpec s;
    // 65535 is the largest comment the 16-bit length allows, so the end record lies the farthest
    // back it can from the end of the file.
    s.comment = std::string(65535, 'c');
    cases.push_back({"longest comment", s});
  }
  {
    ArchiveSpec s;
    // A comment holding the end record signature; the real record must still be found.
    s.comment = "PK\x05\x06 a comment that looks like an end record";
    cases.push_back({"comment with end signature", s});
  }
  {
    ArchiveSpec s;
    s.after = "trailing junk after the end record";
    cases.push_back({"junk after", s});
  }
  {
    ArchiveSpec s;
    s.before = std::string(5000, 'S');
    cases.push_back({"data before, relative offsets", s});
  }
  {
    ArchiveSpec s;
    s.before = std::string(5000, 'S');
    s.absolute_offsets = true;
    cases.push_back({"data before, absolute offsets", s});
  }
  {
    ArchiveSpec s;
    s.zip64_end = true;
    cases.push_back({"zip64 end record", s});
  }
  {
    ArchiveSpec s;
    s.zip64_end = true;
    s.before = "MZ stub";
    s.after = "junk";
    cases.push_back({"zip64 end record, data before and after", s});
  }
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileSpec big = ziptest::File("big.bin", std::string(70000, 'z'), 8);
    // The middle entry carries ZIP64 fields, whatever the layout around it.
    big.zip64 = true;
    const std::string bytes = Build({ziptest::File("one", "1"), big, ziptest::Dir("d/")}, c.layout);
    ziptest::SaveSeed("where" + std::to_string(n++) + ".zip", bytes);
    MemorySource src(nullptr, 0);
    auto ar = OpenBytes(bytes, src);
    ASSERT_TRUE(ar) << ar.error().message();
    ASSERT_EQ(ar->entries().size(), 3u);
    EXPECT_EQ(ar->entries()[1].name, "big.bin");
    EXPECT_EQ(ar->entries()[1].uncompressed_size, 70000u);
    EXPECT_EQ(ar->entries()[1].compressed_size, ziptest::Deflate(std::string(70000, 'z')).size());
    for (const Entry& e : ar->entries()) {
      EXPECT_EQ(Le32At(bytes, e.local_header_offset), 0x04034b50u) << e.name;
    }
  }
}

// The ZIP64 end records count only for the fields of the classic end record
// that are saturated.
TEST(ZipReader, Zip64EndOnlyWhereSaturated) {
  const std::vector<FileSpec> files = {ziptest::File("a", "aa"), ziptest::File("b", "bb"),
                                       ziptest::Dir("d/")};
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases;
  // Two 20-byte tails that start like a ZIP64 locator: one padded with 'x', the other with zeros.
  for (std::string tail : {std::string("PK\x06\x07") + std::string(16, 'x'),
                           std::string("PK\x06\x07", 4) + std::string(16, '\0')}) {
    // The last header's comment ends where the end record begins, so the 20
    // bytes before it look like a ZIP64 locator; nothing is saturated.
    std::vector<FileSpec> f = files;
    f.back().comment = "note " + tail;
    cases.push_back({"locator look-alike before an unsaturated end record", Build(f)});
  }
  {
    // A valid ZIP64 record (claiming 2^40 entries) beside an end record
    // whose count is not saturated: the classic count stands, the
    // saturated size and offset come from the ZIP64 record.
    ArchiveSpec s;
    s.zip64_end = true;
    s.declared_count = uint64_t{1} << 40;
    std::string z = Build(files, s);
    // With no archive comment, the classic end record is the last 22 bytes.
    const size_t end = z.size() - 22;
    // Bytes 8 to 11 of the end record hold the two 16-bit entry counts; each is set to 3, which is
    // not saturated.
    z[end + 8] = z[end + 10] = 3;
    z[end + 9] = z[end + 11] = 0;
    cases.push_back({"unsaturated count beside a ZIP64 record", z});
    // And nothing saturated at all: the ZIP64 record only marks where the
    // directory ends.
    const uint32_t cd_off = static_cast<uint32_t>(z.find("PK\x01\x02"));
    const uint32_t cd_size = static_cast<uint32_t>(z.find("PK\x06\x06")) - cd_off;
    for (int i = 0; i < 4; ++i) {
      z[end + 12 + i] = static_cast<char>(cd_size >> (8 * i));
      z[end + 16 + i] = static_cast<char>(cd_off >> (8 * i));
    }
    cases.push_back({"nothing saturated beside a ZIP64 record", z});
  }
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ziptest::SaveSeed("end64-" + std::to_string(n++) + ".zip", c.bytes);
    MemorySource src(nullptr, 0);
    auto ar = OpenBytes(c.bytes, src);
    ASSERT_TRUE(ar) << ar.error().message();
    // In every case the classic count of 3 wins over the 2^40 in the ZIP64 record.
    EXPECT_EQ(ar->count(), 3u);
    ASSERT_EQ(ar->entries().size(), 3u);
    EXPECT_EQ(ar->entries()[2].name, "d/");
  }
}

// Headers past the number asked for are read and counted, never kept: no
// allocation follows a declared count.
TEST(ZipReader, KeepsAtMostTheEntriesItCanUse) {
  std::vector<FileSpec> files;
  // 10100 entries with empty contents, so the archive stays small.
  for (int i = 0; i < 10100; ++i) files.push_back(ziptest::File(std::to_string(i), ""));
  const std::string bytes = Build(files);
  MemorySource src(bytes.data(), bytes.size());
  // The same source is opened once for each keep value. Keeping min(keep, 10100) headers, with the
  // last named kept-1, shows they are the first ones in directory order.
  for (size_t keep : {size_t{1}, size_t{10001}, size_t{10100}, kMaxKeptEntries}) {
    SCOPED_TRACE(keep);
    auto ar = Archive::Open(src, keep);
    ASSERT_TRUE(ar) << ar.error().message();
    EXPECT_EQ(ar->count(), 10100u);
    const size_t kept = std::min<size_t>(keep, 10100);
    ASSERT_EQ(ar->entries().size(), kept);
    EXPECT_EQ(ar->entries().back().name, std::to_string(kept - 1));
  }
}

TEST(ZipReader, Zip64SizesAboveFourGiB) {
  FileSpec f = ziptest::File("huge", "");
  f.zip64 = true;
  // 2^32 + 5 cannot fit the 32-bit field, so only the ZIP64 field can carry it. Open reads no
  // data, so the empty contents never conflict with it.
  f.declared_uncompressed = 0x1'0000'0005ull;
  const std::string bytes = Build({f});
  MemorySource src(nullptr, 0);
  auto ar = OpenBytes(bytes, src);
  ASSERT_TRUE(ar) << ar.error().message();
  EXPECT_EQ(ar->entries()[0].uncompressed_size, 0x1'0000'0005ull);
}

// Each case must give the sentinel error itself: Is() and an identical message, with no extra
// text.
TEST(ZipReader, Refusals) {
  struct Case {
    const char* what;
    std::string bytes;
    const Error* want;
  };
  const std::string good = Build({ziptest::File("a", "aaaa"), ziptest::File("b", "bbbb")});
  std::vector<Case> cases;
  cases.push_back({"empty file", "", &ErrFormat()});
  // One byte short of the 22-byte end record.
  cases.push_back({"shorter than an end record", std::string(21, '\0'), &ErrFormat()});
  cases.push_back({"no end record", std::string(100000, 'x'), &ErrFormat()});
  {
    ArchiveSpec s;
    // The end record declares 40 comment bytes, but only 5 follow it.
    s.declared_comment_length = 40;
    s.comment = "short";
    cases.push_back(
        {"comment longer than the file", Build({ziptest::File("a", "")}, s), &ErrCommentLength()});
  }
  {
    ArchiveSpec s;
    // Three headers are declared and two are present, so reading the third runs out of directory.
    s.declared_count = 3;
    cases.push_back({"one header more than the directory holds",
                     Build({ziptest::File("a", ""), ziptest::File("b", "")}, s),
                     &ErrUnexpectedEOF()});
  }
  {
    ArchiveSpec s;
    // One header is declared while two are present: the leftover header is refused as a format
    // error.
    s.declared_count = 1;
    cases.push_back({"one header fewer than the directory holds",
                     Build({ziptest::File("a", ""), ziptest::File("b", "")}, s), &ErrFormat()});
  }
  {
    ArchiveSpec t;
    t.truncate_cd = 10;
    // The fixed 46 bytes plus names of 1 and 4 bytes give 97. Cutting 10 leaves 87, so the
    // declared size matches the cut directory and the second header ends early.
    t.declared_cd_size = (46 + 1) + (46 + 4) - 10;
    cases.push_back({"directory cut short",
                     Build({ziptest::File("a", ""), ziptest::File("bbbb", "")}, t),
                     &ErrUnexpectedEOF()});
  }
  {
    ArchiveSpec s;
    s.zip64_end = true;
    // A count of 2^64-1 must fail by running out of headers, not by allocating for the count.
    s.declared_count = ~0ull;
    cases.push_back({"zip64 record claiming 2^64-1 entries", Build({ziptest::File("a", "")}, s),
                     &ErrUnexpectedEOF()});
  }
  {
    ArchiveSpec s;
    s.zip64_end = true;
    s.declared_cd_size = ~0ull;
    cases.push_back(
        {"zip64 directory larger than the file", Build({ziptest::File("a", "")}, s), &ErrFormat()});
  }
  {
    ArchiveSpec s;
    s.declared_cd_size = 1'000'000;
    cases.push_back(
        {"directory larger than the file", Build({ziptest::File("a", "")}, s), &ErrFormat()});
  }
  {
    ArchiveSpec s;
    s.declared_cd_offset = 900'000;
    cases.push_back(
        {"directory offset past the end", Build({ziptest::File("a", "")}, s), &ErrFormat()});
  }
  {
    std::string z = good;
    // Spoils the 'P' of the first central header's signature.
    z[z.find("PK\x01\x02")] = 'Q';
    cases.push_back({"bad central header signature", z, &ErrFormat()});
  }
  {
    std::string z = Build({ziptest::File("a", "")});
    const size_t end = z.size() - 22;
    // Saturate the end record without any ZIP64 record to back it.
    for (size_t i = 8; i < 20; ++i) z[end + i] = '\xff';
    cases.push_back({"saturated end record without zip64", z, &ErrFormat()});
  }
  {
    FileSpec f = ziptest::File("a", "data");
    f.declared_compressed = 0xffffffffu;
    cases.push_back({"saturated compressed size without zip64 field", Build({f}), &ErrFormat()});
  }
  {
    FileSpec f = ziptest::File("a", "data");
    f.zip64 = true;
    f.extra = "";
    std::string z = Build({f});
    // Shorten the ZIP64 field's declared length in the central header.
    const size_t cd = z.find("PK\x01\x02");
    // The extra field starts after the 46 fixed bytes and the 1-byte name. Its data length, at
    // field+2, is cut to 8 bytes: room for one 64-bit value.
    const size_t field = cd + 46 + 1;
    z[field + 2] = 8;
    cases.push_back({"zip64 field too short for the offset", z, &ErrFormat()});
  }
  {
    std::string z = Build({ziptest::File("a", "")});
    const size_t cd = z.find("PK\x01\x02");
    // Bytes 42 to 45 hold the local header offset; 0x7f7f7f7f lies far beyond the file.
    for (size_t i = 42; i < 46; ++i) z[cd + i] = '\x7f';
    cases.push_back({"local header offset outside the file", z, &ErrFormat()});
  }
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ziptest::SaveSeed("bad" + std::to_string(n++) + ".zip", c.bytes);
    MemorySource src(nullptr, 0);
    auto ar = OpenBytes(c.bytes, src);
    ASSERT_FALSE(ar);
    EXPECT_TRUE(ar.error().Is(*c.want)) << ar.error().message();
    EXPECT_EQ(ar.error().message(), c.want->message());
  }
}

// The data is empty, but Open reads only the directory, so the declared 2^32-1 is accepted.
TEST(ZipReader, SaturatedUncompressedSizeWithoutZip64IsKept) {
  // An old archive may hold exactly 2^32-1 bytes without a ZIP64 field.
  FileSpec f = ziptest::File("a", "");
  f.declared_uncompressed = 0xffffffffu;
  const std::string bytes = Build({f});
  MemorySource src(nullptr, 0);
  auto ar = OpenBytes(bytes, src);
  ASSERT_TRUE(ar) << ar.error().message();
  EXPECT_EQ(ar->entries()[0].uncompressed_size, 0xffffffffu);
}

// A source whose reads fail: the reader hands that error back.
class FailingSource final : public Source {
 public:
  // A nonzero size gets Open past any size check, so it has to read, and each read fails.
  uint64_t Size() const override { return 1000; }
  Expected<size_t> ReadAt(void*, size_t, uint64_t) override { return Error("read X: disk gone"); }
};

TEST(ZipReader, PassesOnReadErrors) {
  FailingSource src;
  auto ar = Archive::Open(src);
  ASSERT_FALSE(ar);
  // The source's message must come back unchanged.
  EXPECT_EQ(ar.error().message(), "read X: disk gone");
}

#ifndef _WIN32
// Archives made by real tools, made now.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds a tree with an empty directory, a short text file, 20000 random bytes and a numbered text
// file. Each installed tool then archives it into out.zip.
TEST(ZipReader, RealToolArchives) {
  char tmpl[] = "/tmp/qu_zip_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string setup = "cd " + dir +
                            " && mkdir -p tree/sub/empty && printf hello > tree/a.txt"
                            " && head -c 20000 /dev/urandom > tree/sub/rand.bin"
                            " && seq 1 5000 > tree/sub/seq.txt";
  ASSERT_EQ(std::system(setup.c_str()), 0);
  struct Tool {
    const char* name;
    std::string command;
  };
  const Tool tools[] = {
      {"info-zip", "cd " + dir + "/tree && zip -qr -6 ../out.zip ."},
      {"info-zip streamed", "cd " + dir + "/tree && cat sub/seq.txt | zip -q -fz ../out.zip -"},
      {"python zipfile",
       "cd " + dir +
           "/tree && python3 -c \"import zipfile,os\n"
           "with zipfile.ZipFile('../out.zip','w',zipfile.ZIP_DEFLATED) as z:\n"
           "  [z.write(os.path.join(r,f)) for r,ds,fs in os.walk('.') for f in ds+fs]\n"
           "  z.writestr('big-zip64', b'x'*10, compress_type=zipfile.ZIP_STORED)\""},
  };
  int n = 0;
  for (const Tool& t : tools) {
    SCOPED_TRACE(t.name);
    // Info-ZIP updates an existing archive instead of replacing it, so the previous tool's output
    // is removed first.
    std::remove((dir + "/out.zip").c_str());
    // A tool that fails is recorded as a failure, and the next tool is still tried.
    if (std::system(t.command.c_str()) != 0) {
      ADD_FAILURE() << "tool failed: " << t.command;
      continue;
    }
    const std::string bytes = Slurp(dir + "/out.zip");
    ziptest::SaveSeed("real" + std::to_string(n++) + ".zip", bytes);
    MemorySource src(nullptr, 0);
    auto ar = OpenBytes(bytes, src);
    ASSERT_TRUE(ar) << ar.error().message();
    EXPECT_GE(ar->entries().size(), 1u);
    for (const Entry& e : ar->entries()) {
      EXPECT_EQ(Le32At(bytes, e.local_header_offset), 0x04034b50u) << e.name;
      // head -c wrote exactly 20000 bytes, whatever path prefix the tool stored.
      if (e.name.ends_with("rand.bin")) EXPECT_EQ(e.uncompressed_size, 20000u);
    }
  }
  // Removes the temporary directory made by mkdtemp.
  std::system(("rm -rf " + dir).c_str());
}
#endif

}  // namespace
}  // namespace qu::zip
