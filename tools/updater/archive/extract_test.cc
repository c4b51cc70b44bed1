#include "archive/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/errors.h"
#include "archive/testing/zip_writer.h"
#include "base/winpath.h"
#include "platform/syserror.h"
#include "platform/win32.h"
#include "testing/fake_fs.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/windows_only.h"

namespace qu {
namespace {

using ::qu::testing::Exists;
using ::qu::testing::IsDir;
using ::qu::testing::ReadFile;
using ::qu::testing::TempDir;
using ::qu::testing::WriteFile;
using ziptest::Descriptor;
using ziptest::FileSpec;

constexpr int64_t kBudget = int64_t{2} << 30;

DWORD Attributes(const std::string& path) {
  return GetFileAttributesW(win::Wide(winpath::ExtendedLength(path)).c_str());
}

// The directories in `dir` whose names begin with the fresh prefix (their
// marks left out).
std::vector<std::string> FreshDirs(const std::string& dir) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(win::Wide(dir + "\\.quarnel-nouveau-*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) out.push_back(win::Narrow(fd.cFileName));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

// Every extraction test runs with one worker, which takes the entries one
// after the other, and with several: the outcomes must be the same.
class Extract : public ::testing::TestWithParam<size_t> {
 protected:
  size_t workers() const { return GetParam(); }

  // Writes the archive into `tmp` and extracts it beside `tmp`\app.
  Extraction ExtractZip(const TempDir& tmp, const std::string& zip, int64_t budget = kBudget) {
    std::string path = tmp.Sub("update.zip");
    WriteFile(path, zip);
    auto file = ArchiveFile::Open(path);
    EXPECT_TRUE(file.has_value()) << (file ? "" : file.error().message());
    if (!file) return {"", Error("archive did not open")};
    return extract(*file, tmp.Sub("app"), budget, workers());
  }
};

std::string WorkerCount(const ::testing::TestParamInfo<size_t>& param) {
  return std::to_string(param.param);
}

INSTANTIATE_TEST_SUITE_P(Workers, Extract, ::testing::Values(size_t{1}, size_t{2}, size_t{4}),
                         WorkerCount);

std::string Sample(size_t n) {
  std::string s;
  while (s.size() < n) s += "sample " + std::to_string(s.size() * 7 % 1000) + "\n";
  s.resize(n);
  return s;
}

TEST_P(Extract, FreshDirectoryBesideTargetAndLayout) {
  TempDir tmp;
  WriteFile(tmp.Sub(".quarnel-nouveau-1"), "leftover file");
  testing::MakeDirs(tmp.Sub(".quarnel-nouveau-2\\x"));
  auto ex = ExtractZip(tmp, ziptest::Build({
                                ziptest::File("a/b/c.txt", "deep", 8),  // no entries for a/ or a/b/
                                ziptest::Dir("d/"),
                                ziptest::Dir("e/f/"),
                                ziptest::File("top.txt", "top", 0),
                                ziptest::File("empty", "", 8),
                            }));
  ASSERT_TRUE(ex.status.has_value()) << ex.status.error().message();
  EXPECT_EQ(winpath::Dir(ex.fresh), tmp.path());
  const std::string base = winpath::Base(ex.fresh);
  ASSERT_TRUE(base.starts_with(".quarnel-nouveau-"));
  const std::string digits = base.substr(17);
  EXPECT_TRUE(!digits.empty() && digits.size() <= 10 &&
              digits.find_first_not_of("0123456789") == std::string::npos &&
              (digits == "0" || digits[0] != '0'))
      << base;
  EXPECT_TRUE(IsDir(ex.fresh));
  EXPECT_FALSE(Attributes(ex.fresh) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(ReadFile(ex.fresh + "\\a\\b\\c.txt"), "deep");
  EXPECT_TRUE(IsDir(ex.fresh + "\\a\\b"));
  EXPECT_TRUE(IsDir(ex.fresh + "\\d"));
  EXPECT_TRUE(IsDir(ex.fresh + "\\e\\f"));
  EXPECT_EQ(ReadFile(ex.fresh + "\\top.txt"), "top");
  EXPECT_TRUE(Exists(ex.fresh + "\\empty"));
  EXPECT_EQ(ReadFile(ex.fresh + "\\empty"), "");
  // Leftovers of earlier runs are not touched.
  EXPECT_EQ(ReadFile(tmp.Sub(".quarnel-nouveau-1")), "leftover file");
  EXPECT_TRUE(IsDir(tmp.Sub(".quarnel-nouveau-2\\x")));
  EXPECT_FALSE(Exists(tmp.Sub("app")));
}

TEST_P(Extract, OnlyDirectories) {
  TempDir tmp;
  auto ex = ExtractZip(
      tmp, ziptest::Build({ziptest::Dir("x/"), ziptest::Dir("x/y/"), ziptest::Dir("z/")}));
  ASSERT_TRUE(ex.status.has_value()) << ex.status.error().message();
  EXPECT_TRUE(IsDir(ex.fresh + "\\x\\y"));
  EXPECT_TRUE(IsDir(ex.fresh + "\\z"));
}

// Faults of the file system come back unchanged (exit 3); the fresh
// directory is handed back for removal.
TEST_P(Extract, FileSystemConflicts) {
  struct Case {
    const char* what;
    std::vector<FileSpec> files;
    std::string where;  // the path the error names, under the fresh directory
  };
  const std::vector<Case> cases = {
      {"file a then a/b",
       {ziptest::File("a", "file"), ziptest::File("a/b", "under a file")},
       "\\a"},
      {"file a then directory a/b/", {ziptest::File("a", "file"), ziptest::Dir("a/b/")}, "\\a"},
      {"names differing in case",
       {ziptest::File("Readme.txt", "1"), ziptest::File("README.TXT", "2")},
       "\\README.TXT"},
      {"file then directory of the same name",
       {ziptest::File("a", "file"), ziptest::Dir("A/")},
       "\\A"},
      {"directory made for a/b/c then file A",
       {ziptest::File("a/b/c", "deep"), ziptest::File("x", "x"), ziptest::File("A", "file")},
       "\\A"},
      {"names differing in case among many",
       [] {
         std::vector<FileSpec> files = {ziptest::File("docs/Readme.txt", "1")};
         for (int i = 0; i < 30; ++i)
           files.push_back(ziptest::File("docs/p" + std::to_string(i), std::string(5000, 'p'), 8));
         files.push_back(ziptest::File("DOCS/README.TXT", "2"));
         return files;
       }(),
       "\\DOCS\\README.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    auto ex = ExtractZip(tmp, ziptest::Build(c.files));
    ASSERT_FALSE(ex.status.has_value());
    EXPECT_FALSE(ex.status.error().Is(errArchiveInvalid())) << ex.status.error().message();
    EXPECT_NE(ex.status.error().message().find(ex.fresh + c.where), std::string::npos)
        << ex.status.error().message();
    ASSERT_FALSE(ex.fresh.empty());
    EXPECT_TRUE(IsDir(ex.fresh));
    EXPECT_EQ(ReadFile(ex.fresh + "\\" + c.files[0].name), c.files[0].data);
  }
}

// Only the owner-write bit matters on Windows, and no file is created
// read-only whatever the entry says.
TEST_P(Extract, NoFileCreatedReadOnly) {
  TempDir tmp;
  auto ex = ExtractZip(tmp, ziptest::Build({
                                ziptest::UnixEntry("u755", 0100755, "x"),
                                ziptest::UnixEntry("u500", 0100500, "x"),
                                ziptest::UnixEntry("u444", 0100444, "x"),
                                ziptest::HostEntry("dos_ro", ziptest::kHostDos, 0x21, "x"),
                                ziptest::HostEntry("dos_rw", ziptest::kHostDos, 0x20, "x"),
                                ziptest::HostEntry("other", 7, 0, "x"),
                            }));
  ASSERT_TRUE(ex.status.has_value()) << ex.status.error().message();
  for (const char* name : {"u755", "u500", "u444", "dos_ro", "dos_rw", "other"}) {
    DWORD a = Attributes(ex.fresh + "\\" + name);
    ASSERT_NE(a, INVALID_FILE_ATTRIBUTES) << name;
    EXPECT_FALSE(a & FILE_ATTRIBUTE_READONLY) << name;
  }
}

// Each damaged archive: the message `extract` gives and whether it is a
// refusal of the content (exit 2) or not (exit 3).
TEST_P(Extract, DamagedArchives) {
  const std::string data = Sample(200000);
  const uint32_t crc = ziptest::Crc32(data);
  auto one = [&](uint16_t method, const std::function<void(FileSpec&)>& edit) {
    FileSpec f = ziptest::File("dir/bad.bin", data, method);
    edit(f);
    return ziptest::Build({ziptest::File("first.txt", "ok"), f});
  };
  auto descriptorCut = [&] {
    FileSpec f = ziptest::File("dir/bad.bin", data, 8);
    f.descriptor = Descriptor::kWithSignature;
    std::vector<FileSpec> files = {ziptest::File("first.txt", "ok"), f};
    const std::string intact = ziptest::Build(files);
    const uint64_t data_offset = intact.find(std::string("PK\3\4", 4), 1) + 30 + f.name.size();
    files[1].declared_compressed = intact.size() - 2 - data_offset;
    return ziptest::Build(files);
  };
  struct Case {
    const char* what;
    std::string zip;
    std::string message;
    bool refused;  // wraps errArchiveInvalid: exit 2
  };
  const std::vector<Case> cases = {
      {"longer than declared", one(8, [](FileSpec& f) { f.declared_uncompressed = 150000; }),
       "archive invalide : dir/bad.bin : zip: not a valid zip file", true},
      {"shorter than declared", one(0, [](FileSpec& f) { f.declared_uncompressed = 200001; }),
       "unexpected EOF", false},
      {"wrong crc in central directory", one(8, [&](FileSpec& f) { f.crc32 = crc ^ 4; }),
       "archive invalide : dir/bad.bin : zip: checksum error", true},
      {"wrong crc in descriptor with signature",
       one(8,
           [&](FileSpec& f) {
             f.descriptor = Descriptor::kWithSignature;
             f.descriptor_crc32 = crc ^ 4;
           }),
       "archive invalide : dir/bad.bin : zip: checksum error", true},
      {"wrong crc in descriptor without signature",
       one(0,
           [&](FileSpec& f) {
             f.descriptor = Descriptor::kWithoutSignature;
             f.descriptor_crc32 = crc ^ 4;
           }),
       "archive invalide : dir/bad.bin : zip: checksum error", true},
      {"descriptor cut short", descriptorCut(), "unexpected EOF", false},
      {"corrupt deflate",
       one(8,
           [](FileSpec& f) {
             f.raw_compressed = std::string(
                 "\x01\x05\x00\x00\x00"
                 "hello",
                 10);
           }),
       "invalid stored block lengths", false},
      {"method 12", one(12, [](FileSpec&) {}),
       "archive invalide : dir/bad.bin : zip: unsupported compression algorithm", true},
      {"local header without signature",
       [&] {
         std::string z = ziptest::Build(
             {ziptest::File("first.txt", "ok"), ziptest::File("dir/bad.bin", data, 8)});
         z[z.find(std::string("PK\3\4", 4), 1)] = 'X';
         return z;
       }(),
       "archive invalide : dir/bad.bin : zip: not a valid zip file", true},
      {"name climbing out",
       ziptest::Build({ziptest::File("first.txt", "ok"), ziptest::File("../x", "x")}),
       "archive invalide : chemin traversant ou absolu \"../x\"", true},
      {"not a zip", std::string(1000, 'z'), "archive invalide : zip: not a valid zip file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    auto ex = ExtractZip(tmp, c.zip);
    ASSERT_FALSE(ex.status.has_value());
    EXPECT_EQ(ex.status.error().message(), c.message);
    EXPECT_EQ(ex.status.error().Is(errArchiveInvalid()), c.refused);
    ASSERT_FALSE(ex.fresh.empty());
    EXPECT_TRUE(IsDir(ex.fresh));
    EXPECT_EQ(FreshDirs(tmp.path()).size(), 1u);
  }

  // A central CRC-32 of zero without a descriptor is not checked.
  TempDir tmp;
  auto ex = ExtractZip(tmp, one(8, [](FileSpec& f) { f.crc32 = 0; }));
  ASSERT_TRUE(ex.status.has_value()) << ex.status.error().message();
  EXPECT_TRUE(ReadFile(ex.fresh + "\\dir\\bad.bin") == data);
}

// An intact entry larger than what remains writes exactly the remaining
// budget plus one byte, then fails.
TEST(WriteEntry, BudgetBoundary) {
  const std::string data = Sample(300000);
  for (uint16_t method : {uint16_t{0}, uint16_t{8}}) {
    SCOPED_TRACE(method);
    TempDir tmp;
    std::string path = tmp.Sub("update.zip");
    WriteFile(path, ziptest::Build({ziptest::File("big.bin", data, method)}));
    auto file = ArchiveFile::Open(path);
    ASSERT_TRUE(file.has_value());
    auto archive = zip::Archive::Open(*file);
    ASSERT_TRUE(archive.has_value());
    const zip::Entry& e = archive->entries().at(0);
    struct Case {
      int64_t remaining;
      int64_t written;
      bool ok;
    };
    const Case cases[] = {
        {300000, 300000, true},  {INT64_MAX, 300000, true},
        {299999, 300000, false}, {1000, 1001, false},
        {0, 1, false},           {262144, 262145, false},
    };
    int i = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.remaining);
      std::string dest = tmp.Sub("out" + std::to_string(i++));
      Written w = writeEntry(*archive, e, dest, c.remaining);
      EXPECT_EQ(w.bytes, c.written);
      EXPECT_EQ(ReadFile(dest), data.substr(0, static_cast<size_t>(c.written)));
      if (c.ok) {
        EXPECT_TRUE(w.status.has_value()) << w.status.error().message();
      } else {
        ASSERT_FALSE(w.status.has_value());
        EXPECT_EQ(w.status.error().message(),
                  "archive invalide : big.bin deborde la borne d'extraction");
        EXPECT_TRUE(w.status.error().Is(errArchiveInvalid()));
      }
    }
  }
}

// Across entries: each file is given what the files before it leave, and
// the budget runs out inside the one that crosses it.
TEST_P(Extract, BudgetAcrossEntries) {
  TempDir tmp;
  auto ex = ExtractZip(tmp,
                       ziptest::Build({ziptest::File("1", std::string(100, '1')),
                                       ziptest::File("2", std::string(100, '2'), 8),
                                       ziptest::File("3", std::string(100, '3'), 8)}),
                       250);
  ASSERT_FALSE(ex.status.has_value());
  EXPECT_EQ(ex.status.error().message(), "archive invalide : 3 deborde la borne d'extraction");
  EXPECT_EQ(ReadFile(ex.fresh + "\\3"), std::string(51, '3'));

  // Many files in a tree: a budget of exactly their total passes, one byte
  // less fails at the last file, which holds what remained plus one byte.
  std::vector<FileSpec> files;
  int64_t total = 0;
  for (int i = 0; i < 120; ++i) {
    std::string data = Sample(static_cast<size_t>(500 + i * 37));
    total += static_cast<int64_t>(data.size());
    files.push_back(ziptest::File(
        "d" + std::to_string(i % 9) + "/s" + std::to_string(i % 4) + "/f" + std::to_string(i), data,
        i % 3 == 0 ? 0 : 8));
  }
  const std::string zip = ziptest::Build(files);
  TempDir whole;
  ex = ExtractZip(whole, zip, total);
  ASSERT_TRUE(ex.status.has_value()) << ex.status.error().message();
  for (const FileSpec& f : files)
    EXPECT_TRUE(ReadFile(ex.fresh + "\\" + f.name) == f.data) << f.name;

  TempDir shortOne;
  ex = ExtractZip(shortOne, zip, total - 1);
  ASSERT_FALSE(ex.status.has_value());
  EXPECT_EQ(ex.status.error().message(),
            "archive invalide : " + files.back().name + " deborde la borne d'extraction");
  EXPECT_EQ(ReadFile(ex.fresh + "\\" + files.back().name), files.back().data);
}

// Several entries fail: the one reported is the earliest in archive order,
// even when a later one fails sooner (here an unknown method, refused before
// any byte is read, while the first bad entry is still being inflated).
TEST_P(Extract, EarliestFailureWins) {
  const std::string big = Sample(3 << 20);
  FileSpec bad_crc = ziptest::File("slow/bad_crc.bin", big, 8);
  bad_crc.crc32 = ziptest::Crc32(big) ^ 1;
  std::vector<FileSpec> files = {ziptest::File("first.txt", "ok"), bad_crc};
  for (int i = 0; i < 40; ++i) {
    files.push_back(ziptest::File("many/f" + std::to_string(i), Sample(2000), 8));
  }
  files.push_back(ziptest::File("many/method12", "x", 12));
  files.push_back(ziptest::File("Many/F3", "case collision"));
  TempDir tmp;
  auto ex = ExtractZip(tmp, ziptest::Build(files));
  ASSERT_FALSE(ex.status.has_value());
  EXPECT_EQ(ex.status.error().message(),
            "archive invalide : slow/bad_crc.bin : zip: checksum error");

  // Without that entry, the next failure in order is the unknown method.
  files.erase(files.begin() + 1);
  TempDir tmp2;
  ex = ExtractZip(tmp2, ziptest::Build(files));
  ASSERT_FALSE(ex.status.has_value());
  EXPECT_EQ(ex.status.error().message(),
            "archive invalide : many/method12 : zip: unsupported compression algorithm");
}

// Every name under `dir`, as the file system spells it, "/"-separated and
// relative; directories end with "/".
std::vector<std::string> Tree(const std::string& dir, const std::string& rel = "") {
  std::vector<std::string> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(win::Wide(dir + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    const std::string name = win::Narrow(fd.cFileName);
    if (name == "." || name == "..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out.push_back(rel + name + "/");
      for (std::string& sub : Tree(dir + "\\" + name, rel + name + "/")) out.push_back(sub);
    } else {
      out.push_back(rel + name);
    }
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  std::sort(out.begin(), out.end());
  return out;
}

// One directory spelt in several letter cases is made once, spelt as the
// first entry that needs it spells it, whatever the number of workers.
TEST_P(Extract, DirectorySpellingIsTheFirstEntrys) {
  auto fillers = [](int from, int to, size_t size = 20000) {
    std::vector<FileSpec> v;
    for (int i = from; i < to; ++i) {
      v.push_back(ziptest::File("f" + std::to_string(i), Sample(size), 8));
    }
    return v;
  };
  auto names = [](int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i < to; ++i) v.push_back("f" + std::to_string(i));
    return v;
  };
  struct Case {
    const char* what;
    std::vector<FileSpec> files;
    std::vector<std::string> tree;  // besides the fillers
    int fillers;
  };
  std::vector<Case> cases;
  {
    auto files = fillers(0, 9);
    files.push_back(ziptest::File("Dir/a.txt", "a"));
    files.push_back(ziptest::File("dir/b.txt", "b"));
    cases.push_back(
        {"Dir/a.txt at 9, dir/b.txt at 10", files, {"Dir/", "Dir/a.txt", "Dir/b.txt"}, 9});
  }
  cases.push_back({"directory entry Data/ then data/b.txt",
                   {ziptest::Dir("Data/"), ziptest::File("data/b.txt", "b")},
                   {"Data/", "Data/b.txt"},
                   0});
  cases.push_back({"Assets/Img/x.png then assets/IMG/y.png",
                   {ziptest::File("Assets/Img/x.png", Sample(50000), 8),
                    ziptest::File("assets/IMG/y.png", "y")},
                   {"Assets/", "Assets/Img/", "Assets/Img/x.png", "Assets/Img/y.png"},
                   0});
  {
    // Large entries before Lib/a.dll hold its worker back, so that another
    // one reaches LIB/b.dll first.
    auto files = fillers(0, 5, 4 << 20);
    files.push_back(ziptest::File("Lib/a.dll", Sample(30000), 8));
    for (FileSpec& f : fillers(6, 50, 10)) files.push_back(f);
    files.push_back(ziptest::File("LIB/b.dll", "b"));
    cases.push_back(
        {"Lib/a.dll at 5, LIB/b.dll at 50", files, {"Lib/", "Lib/a.dll", "Lib/b.dll"}, 0});
    std::vector<std::string> all = names(0, 5);
    for (std::string& n : names(6, 50)) all.push_back(n);
    cases.back().tree.insert(cases.back().tree.end(), all.begin(), all.end());
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    auto ex = ExtractZip(tmp, ziptest::Build(c.files));
    ASSERT_TRUE(ex.status.has_value()) << ex.status.error().message();
    std::vector<std::string> want = c.tree;
    for (std::string& n : names(0, c.fillers)) want.push_back(n);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Tree(ex.fresh), want);
  }
}

TEST(WriteEntry, Errors) {
  TempDir tmp;
  std::string path = tmp.Sub("update.zip");
  WriteFile(path, ziptest::Build({ziptest::File("f", "data", 8)}));
  auto file = ArchiveFile::Open(path);
  ASSERT_TRUE(file.has_value());
  auto archive = zip::Archive::Open(*file);
  ASSERT_TRUE(archive.has_value());
  const zip::Entry& e = archive->entries().at(0);

  // Something at the destination already: the file system's error, unchanged.
  WriteFile(tmp.Sub("taken"), "old");
  Written w = writeEntry(*archive, e, tmp.Sub("taken"), kBudget);
  EXPECT_EQ(w.bytes, 0);
  ASSERT_FALSE(w.status.has_value());
  EXPECT_TRUE(w.status.error().HasSystemCode(ERROR_FILE_EXISTS)) << w.status.error().message();
  EXPECT_FALSE(w.status.error().Is(errArchiveInvalid()));
  EXPECT_EQ(ReadFile(tmp.Sub("taken")), "old");

  // A NUL in the path: "invalid argument", nothing created.
  std::string nul = tmp.Sub("x");
  nul += '\0';
  nul += "y";
  w = writeEntry(*archive, e, nul, kBudget);
  ASSERT_FALSE(w.status.has_value());
  EXPECT_TRUE(w.status.error().Is(sys::InvalidArgument())) << w.status.error().message();
  EXPECT_FALSE(Exists(tmp.Sub("x")));
}

TEST_P(Extract, TargetWithNulCreatesNothing) {
  TempDir tmp;
  std::string path = tmp.Sub("update.zip");
  WriteFile(path, ziptest::Build({ziptest::File("f", "data")}));
  auto file = ArchiveFile::Open(path);
  ASSERT_TRUE(file.has_value());
  std::string target = tmp.Sub("sub");
  target += '\0';
  target += "\\app";
  auto ex = extract(*file, target, kBudget, workers());
  ASSERT_FALSE(ex.status.has_value());
  EXPECT_TRUE(ex.fresh.empty());
  EXPECT_TRUE(ex.status.error().Is(sys::InvalidArgument())) << ex.status.error().message();
  EXPECT_TRUE(FreshDirs(tmp.path()).empty());
  EXPECT_FALSE(Exists(tmp.Sub("sub")));
}

TEST(CreateFreshDir, NameDrawnAgainOnCollision) {
  TempDir tmp;
  const std::string prefix = tmp.Sub(".quarnel-nouveau-");
  WriteFile(prefix + "7", "leftover");
  testing::MakeDirs(prefix + "8");
  std::vector<uint32_t> draws = {7, 8, 7, 4294967295u};
  size_t i = 0;
  auto made = createFreshDir(prefix, [&]() -> Expected<uint32_t> { return draws.at(i++); });
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ(*made, prefix + "4294967295");
  EXPECT_EQ(i, 4u);
  EXPECT_EQ(ReadFile(prefix + "7"), "leftover");

  // Always the same taken name: 10,000 attempts, then "exists".
  int calls = 0;
  made = createFreshDir(prefix, [&]() -> Expected<uint32_t> {
    ++calls;
    return 8u;
  });
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(calls, 10000);
  EXPECT_TRUE(made.error().HasSystemCode(ERROR_ALREADY_EXISTS)) << made.error().message();

  // Any other failure ends the attempts at once.
  calls = 0;
  made = createFreshDir(tmp.Sub("missing\\.quarnel-nouveau-"), [&]() -> Expected<uint32_t> {
    ++calls;
    return 1u;
  });
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(calls, 1);

  // The system's generator gives different numbers.
  auto a = randomUint32(), b = randomUint32(), c = randomUint32();
  ASSERT_TRUE(a && b && c);
  EXPECT_FALSE(*a == *b && *b == *c);
}

// Paths beyond the classic 260-character limit.  Wine does not enforce the
// limit, so this shows the long names pass through; the conversion itself is
// tested with the path rules.
TEST_P(Extract, LongPaths) {
  TempDir tmp;
  std::string deep = tmp.path();
  for (int i = 0; deep.size() < 300; ++i)
    deep += "\\directory-with-a-long-name-" + std::to_string(i);
  testing::MakeDirs(deep);
  std::string entry;
  for (int i = 0; i < 6; ++i) entry += std::string(40, static_cast<char>('a' + i)) + "/";
  entry += "file.txt";
  std::string path = deep + "\\update.zip";
  WriteFile(path, ziptest::Build(
                      {ziptest::File(entry, "long", 8), ziptest::Dir(entry.substr(0, 81) + "/")}));
  auto file = ArchiveFile::Open(path);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  auto ex = extract(*file, deep + "\\app", kBudget, workers());
  ASSERT_TRUE(ex.status.has_value()) << ex.status.error().message();
  std::string out = ex.fresh + "\\" + entry;
  std::replace(out.begin(), out.end(), '/', '\\');
  EXPECT_GT(out.size(), 560u);
  EXPECT_EQ(ReadFile(out), "long");
}

// A name thousands of levels deep, through the file-system layer's fake,
// which holds any depth: every parent is made without recursion and the file
// lands at the bottom.  (Under Wine the host's path limit stops a real tree
// long before; the end-to-end suite covers that refusal.)
TEST_P(Extract, NameThousandsOfLevelsDeepThroughTheFileSystemLayer) {
  TempDir tmp;
  std::string name;
  for (int i = 0; i < 8000; ++i) name += "d/";
  name += "f";
  std::string path = tmp.Sub("update.zip");
  WriteFile(path, ziptest::Build({ziptest::File(name, "deep", 8)}));
  auto file = ArchiveFile::Open(path);
  ASSERT_TRUE(file.has_value()) << file.error().message();

  testing::FakeFs fake;
  fake.AddDir("C:\\t");
  auto ex = extract(*file, "C:\\t\\app", kBudget, workers(), fake);
  ASSERT_TRUE(ex.status.has_value()) << ex.status.error().message().substr(0, 300);
  std::string out = ex.fresh + "\\" + name;
  std::replace(out.begin(), out.end(), '/', '\\');
  EXPECT_EQ(fake.Content(out), "deep");
  // The file, and the fresh directory's mark beside it.
  EXPECT_EQ(fake.Calls(testing::FakeFs::Op::kCreate), 2);
}

// Archives written by Info-ZIP and Python's zipfile, some as streams with
// data descriptors, some with ZIP64 fields, unpack byte for byte.
TEST_P(Extract, RealToolArchivesRoundTrip) {
  const std::string dir = testing::Located("QU_TOOL_ZIPS", "");
  if (dir.empty()) GTEST_SKIP() << "QU_TOOL_ZIPS not set";
  auto lines = [&](const char* name) {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(winpath::Join(dir, name)));
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) out.push_back(l);
    return out;
  };
  const auto files = lines("files.txt"), dirs = lines("dirs.txt"), archives = lines("archives.txt");
  ASSERT_GE(archives.size(), 8u);
  ASSERT_GE(files.size(), 7u);
  for (const std::string& name : archives) {
    SCOPED_TRACE(name);
    TempDir tmp;
    auto file = ArchiveFile::Open(winpath::Join(dir, name));
    ASSERT_TRUE(file.has_value()) << file.error().message();
    auto ex = extract(*file, tmp.Sub("app"), kBudget, workers());
    ASSERT_TRUE(ex.status.has_value()) << ex.status.error().message();
    for (const std::string& f : files) {
      EXPECT_TRUE(ReadFile(winpath::Join(ex.fresh, f)) == ReadFile(winpath::Join(dir, "src/" + f)))
          << f;
    }
    for (const std::string& d : dirs) EXPECT_TRUE(IsDir(winpath::Join(ex.fresh, d))) << d;
  }
}

// NTFS folds letter case beyond ASCII: these pairs are one name there,
// which is why the plan unpacks non-ASCII names alone.  The second entry of
// each pair meets the first exactly as in order, whatever the workers.
TEST_P(Extract, NonAsciiCasePairsAreOneName) {
  QU_WINDOWS_ONLY("NTFS's own case table; Wine folds names its own way");
  const std::pair<const char*, const char*> pairs[] = {
      {"\xC3\x89t\xC3\xA9.txt", "\xC3\xA9T\xC3\x89.txt"},  // Été / éTÉ
      {"\xCE\xA9mega", "\xCF\x89MEGA"},                    // Ωmega / ωMEGA
      {"\xD0\x96uk", "\xD0\xB6UK"},                        // Жuk / жUK
  };
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(first);
    TempDir tmp;
    // The file system itself: the second spelling opens the first file.
    WriteFile(tmp.Sub(first), "one");
    EXPECT_EQ(ReadFile(tmp.Sub(second)), "one");

    std::vector<FileSpec> files = {ziptest::File(first, "1"), ziptest::File("other.txt", "x"),
                                   ziptest::File(second, "2")};
    for (FileSpec& f : files) f.flags = 0x800;  // names in UTF-8
    auto ex = ExtractZip(tmp, ziptest::Build(files));
    ASSERT_FALSE(ex.status.has_value());
    EXPECT_FALSE(ex.status.error().Is(errArchiveInvalid())) << ex.status.error().message();
    EXPECT_NE(ex.status.error().message().find(ex.fresh + "\\" + second), std::string::npos)
        << ex.status.error().message();
    EXPECT_EQ(ReadFile(ex.fresh + "\\" + first), "1");
  }
}

}  // namespace
}  // namespace qu
