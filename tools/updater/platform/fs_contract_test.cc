// What the file-system layer does, stated once and run against the fake and,
// under Windows or Wine, against the real calls in a temporary directory.
// The fake follows Windows; where Wine differs from Windows the row says so
// and runs on the real file system only on Windows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/syserror.h"
#include "testing/fake_fs.h"
#ifdef _WIN32
#include "testing/temp_dir.h"
#include "testing/windows_only.h"
#endif

namespace qu::fs {
namespace {

namespace code = sys::code;

// One file system under test and a directory of its own in it.
struct Disk {
  virtual ~Disk() = default;
  virtual FileSystem& Fs() = 0;
  virtual std::string Root() const = 0;
  virtual bool Wine() const { return false; }
};

struct FakeDisk final : Disk {
  testing::FakeFs fake;
  FakeDisk() { fake.AddDir("C:\\contract"); }
  FileSystem& Fs() override { return fake; }
  std::string Root() const override { return "C:\\contract"; }
};

#ifdef _WIN32
struct SystemDisk final : Disk {
  testing::TempDir dir;
  FileSystem& Fs() override { return System(); }
  std::string Root() const override { return dir.path(); }
  bool Wine() const override { return testing::UnderWine(); }
};
#endif

struct Kind {
  std::string name;
  std::function<std::unique_ptr<Disk>()> make;
};

class FsContract : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { disk_ = GetParam().make(); }
  FileSystem& fs() { return disk_->Fs(); }
  bool wine() const { return disk_->Wine(); }
  std::string P(std::string_view rel) const { return disk_->Root() + "\\" + std::string(rel); }

  void Make(std::string_view rel, std::string_view content = "x", uint32_t perm = 0644) {
    auto f = fs().CreateExclusive(P(rel), perm);
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_TRUE(f->Write(content.data(), content.size()));
    ASSERT_TRUE(f->Close());
  }
  std::string Read(std::string_view rel) {
    auto f = fs().OpenRead(P(rel));
    if (!f) return "<" + f.error().message() + ">";
    std::string out(64, '\0');
    auto n = f->Read(out.data(), out.size());
    if (!n) return "<" + n.error().message() + ">";
    out.resize(*n);
    return out;
  }
  std::vector<std::string> Names(std::string_view rel = "") {
    auto listed = fs().List(rel.empty() ? disk_->Root() : P(rel));
    std::vector<std::string> out;
    if (!listed) {
      ADD_FAILURE() << listed.error().message();
      return out;
    }
    for (const DirEntry& e : *listed) out.push_back(e.name);
    return out;
  }

  std::unique_ptr<Disk> disk_;
};

// The system code of a failed operation, 0 for success.
template <class T>
uint32_t CodeOf(const T& result) {
  if (result) return 0;
  return result.error().SystemCode().value_or(~0u);
}

// A row, or part of one, where Wine does not do what Windows does.
#define WINDOWS_ONLY(why) \
  if (wine()) GTEST_SKIP() << "Windows only: " << why

TEST_P(FsContract, NewFilesAndDirectoriesAndTheirAttributes) {
  Make("f", "hello");
  Make("ro", "x", 0444);
  ASSERT_TRUE(fs().Mkdir(P("d")));
  // A new file has the archive attribute; the read-only one has both.
  EXPECT_EQ(*fs().Attributes(P("f")), 0x20u);
  EXPECT_EQ(*fs().Attributes(P("ro")), 0x21u);
  EXPECT_EQ(*fs().Attributes(P("d")), attr::kDirectory);
  auto st = fs().Stat(P("f"));
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->is_dir);
  EXPECT_EQ(st->attributes, 0x20u);
  EXPECT_TRUE(fs().Stat(P("d"))->is_dir);
  EXPECT_EQ(Read("f"), "hello");

  // Nothing is made over anything.
  auto again = fs().CreateExclusive(P("f"), 0644);
  EXPECT_EQ(CodeOf(again), code::kFileExists);
  EXPECT_EQ(again.error().message(), "open " + P("f") + ": " + sys::MessageText(code::kFileExists));
  EXPECT_EQ(CodeOf(fs().CreateExclusive(P("d"), 0644)), code::kFileExists);
  EXPECT_EQ(CodeOf(fs().Mkdir(P("d"))), code::kAlreadyExists);
  EXPECT_EQ(CodeOf(fs().Mkdir(P("f"))), code::kAlreadyExists);
  EXPECT_EQ(CodeOf(fs().Mkdir(P("no\\d"))), code::kPathNotFound);
  EXPECT_EQ(CodeOf(fs().CreateExclusive(P("no\\f"), 0644)), code::kPathNotFound);

  // No attribute left: the system reports "normal" for a file.
  ASSERT_TRUE(fs().SetAttributes(P("f"), 0));
  WINDOWS_ONLY("Wine keeps reporting the archive attribute");
  EXPECT_EQ(*fs().Attributes(P("f")), 0x80u);
}

TEST_P(FsContract, MissingPaths) {
  Make("f");
  auto open = fs().OpenRead(P("missing"));
  EXPECT_EQ(CodeOf(open), code::kFileNotFound);
  EXPECT_EQ(open.error().message(),
            "open " + P("missing") + ": " + sys::MessageText(code::kFileNotFound));
  EXPECT_EQ(CodeOf(fs().OpenRead(P("no\\f"))), code::kPathNotFound);
  EXPECT_EQ(CodeOf(fs().Stat(P("missing"))), code::kFileNotFound);
  EXPECT_EQ(CodeOf(fs().Stat(P("no\\f"))), code::kPathNotFound);
  EXPECT_EQ(CodeOf(fs().Attributes(P("missing"))), code::kFileNotFound);
  EXPECT_EQ(CodeOf(fs().RemoveFile(P("missing"))), code::kFileNotFound);
  EXPECT_EQ(CodeOf(fs().RemoveDir(P("missing"))), code::kFileNotFound);
  EXPECT_EQ(CodeOf(fs().Rename(P("missing"), P("x"))), code::kFileNotFound);
  EXPECT_EQ(CodeOf(fs().Rename(P("f"), P("no\\x"))), code::kPathNotFound);
  EXPECT_EQ(CodeOf(fs().FinalPath(P("missing"))), code::kFileNotFound);
  EXPECT_EQ(CodeOf(fs().List(P("missing"))), code::kPathNotFound);
  EXPECT_EQ(CodeOf(fs().List(P("no\\deeper"))), code::kPathNotFound);
  // A pattern that matches nothing.
  EXPECT_EQ(CodeOf(fs().ListMatching(disk_->Root(), "*.none")), code::kFileNotFound);
}

TEST_P(FsContract, ReadWriteAppend) {
  Make("f", "abc");
  {
    auto a = fs().OpenAppend(P("f"));
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(a->Write("def", 3));
    EXPECT_EQ(*a->Size(), 6u);
  }
  EXPECT_EQ(Read("f"), "abcdef");
  auto r = fs().OpenRead(P("f"));
  ASSERT_TRUE(r);
  char buf[4] = {};
  EXPECT_EQ(*r->ReadAt(buf, 2, 3), 2u);
  EXPECT_EQ(std::string(buf, 2), "de");
  EXPECT_EQ(*r->ReadAt(buf, 2, 6), 0u);
  // Appending to a missing file makes it.
  ASSERT_TRUE(fs().OpenAppend(P("new")));
  EXPECT_EQ(Read("new"), "");
  EXPECT_EQ(CodeOf(fs().OpenRead(disk_->Root())), code::kAccessDenied);
}

TEST_P(FsContract, AsciiLetterCaseIsIgnoredAndTheSpellingKept) {
  Make("Mixed.TXT", "m");
  EXPECT_EQ(Read("mixed.txt"), "m");
  EXPECT_EQ(CodeOf(fs().CreateExclusive(P("MIXED.txt"), 0644)), code::kFileExists);
  EXPECT_EQ(Names(), std::vector<std::string>{"Mixed.TXT"});
  auto final = fs().FinalPath(P("MIXED.TXT"));
  ASSERT_TRUE(final) << final.error().message();
  EXPECT_TRUE(final->ends_with("\\Mixed.TXT")) << *final;
  // A rename that changes only the letter case changes the spelling.
  ASSERT_TRUE(fs().Rename(P("mixed.txt"), P("MIXED.txt")));
  WINDOWS_ONLY("Wine keeps the old spelling");
  EXPECT_EQ(Names(), std::vector<std::string>{"MIXED.txt"});
}

TEST_P(FsContract, LetterCaseBeyondAsciiFoldsAsWindowsFolds) {
  ASSERT_TRUE(fs().Mkdir(P("\xC3\x89t\xC3\xA9")));  // "Été"
  // "été" and "ÉTÉ" are the same name.
  EXPECT_EQ(CodeOf(fs().Mkdir(P("\xC3\xA9t\xC3\xA9"))), code::kAlreadyExists);
  EXPECT_TRUE(fs().Stat(P("\xC3\x89T\xC3\x89")));
  Make("\xCE\xA3igma", "s");             // "Σigma"
  EXPECT_EQ(Read("\xCF\x83IGMA"), "s");  // "σIGMA"
  // "ß" has no upper-case form in the system's table: "SS" is another name.
  Make("\xC3\x9F", "sharp");
  Make("SS", "double");
  EXPECT_EQ(Read("\xC3\x9F"), "sharp");
  EXPECT_EQ(Names().size(), 4u);
}

TEST_P(FsContract, DotsAndTrailingSpacesAreNormalised) {
  // A trailing dot or space is dropped: "x." creates "x".
  Make("x.", "dot");
  Make("s ", "space");
  EXPECT_EQ(Names(), (std::vector<std::string>{"s", "x"}));
  EXPECT_EQ(Read("x"), "dot");
  EXPECT_EQ(CodeOf(fs().CreateExclusive(P("x.."), 0644)), code::kFileExists);
  // "." stays and ".." goes up, by the text of the path.
  ASSERT_TRUE(fs().Mkdir(P("d")));
  EXPECT_TRUE(fs().Stat(P("d\\."))->is_dir);
  Make("d\\.\\f", "f");
  EXPECT_EQ(Names("d"), std::vector<std::string>{"f"});
  EXPECT_EQ(Read("d\\..\\x"), "dot");
  EXPECT_EQ(Read("no\\..\\x"), "dot");
  ASSERT_TRUE(fs().Rename(P("d\\f"), P("d\\g.")));
  EXPECT_EQ(Names("d"), std::vector<std::string>{"g"});
}

TEST_P(FsContract, ListingIsInOrderOfTheUpperCasedNames) {
  for (const char* name : {"_x", "Z", "a", "[y", "B"}) Make(name);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "B", "Z", "[y", "_x"}));
  auto matched = fs().ListMatching(disk_->Root(), "?");
  ASSERT_TRUE(matched);
  EXPECT_EQ(matched->size(), 3u);
}

TEST_P(FsContract, ListingAFileFailsAndDoesNotSayGone) {
  Make("f");
  auto listed = fs().List(P("f"));
  ASSERT_FALSE(listed);
  EXPECT_FALSE(IsNotExist(listed.error())) << listed.error().message();
  WINDOWS_ONLY("listing a file gives 123 (invalid name) under Wine");
  EXPECT_EQ(CodeOf(listed), code::kDirectoryInvalid);
  EXPECT_EQ(listed.error().message(),
            "open " + P("f") + ": " + sys::MessageText(code::kDirectoryInvalid));
}

TEST_P(FsContract, RemovalRules) {
  ASSERT_TRUE(fs().Mkdir(P("d")));
  Make("d\\f");
  Make("ro", "x", 0444);
  EXPECT_EQ(CodeOf(fs().RemoveDir(P("d"))), code::kDirNotEmpty);
  EXPECT_EQ(CodeOf(fs().RemoveDir(P("d\\f"))), code::kDirectoryInvalid);
  EXPECT_EQ(CodeOf(fs().RemoveFile(P("d"))), code::kAccessDenied);
  EXPECT_EQ(CodeOf(fs().RemoveFile(P("ro"))), code::kAccessDenied);
  ASSERT_TRUE(fs().RemoveFile(P("d\\f")));
  ASSERT_TRUE(fs().RemoveDir(P("d")));
  ASSERT_TRUE(fs().Chmod(P("ro"), 0644));
  ASSERT_TRUE(fs().RemoveFile(P("ro")));
  EXPECT_EQ(Names(), std::vector<std::string>{});
}

TEST_P(FsContract, RenameRules) {
  Make("a", "A");
  Make("b", "B");
  Make("ro", "R", 0444);
  ASSERT_TRUE(fs().Mkdir(P("d")));
  ASSERT_TRUE(fs().Mkdir(P("e")));
  Make("e\\f");
  // A file replaces a file, not a directory.
  ASSERT_TRUE(fs().Rename(P("a"), P("b")));
  EXPECT_EQ(Read("b"), "A");
  EXPECT_EQ(CodeOf(fs().Rename(P("b"), P("d"))), code::kAccessDenied);
  // Nothing replaces a directory that holds something.
  EXPECT_EQ(CodeOf(fs().Rename(P("d"), P("e"))), code::kAccessDenied);
  // Not into itself.
  EXPECT_FALSE(fs().Rename(P("d"), P("d\\sub")));
  EXPECT_FALSE(fs().Stat(P("d\\sub")));
  ASSERT_TRUE(fs().Rename(P("d"), P("e\\d")));
  EXPECT_TRUE(fs().Stat(P("e\\d"))->is_dir);
  EXPECT_EQ(Names(), (std::vector<std::string>{"b", "e", "ro"}));

  // Windows replaces neither a read-only file nor anything with a
  // directory.
  ASSERT_TRUE(fs().Mkdir(P("g")));
  ASSERT_TRUE(fs().Mkdir(P("h")));
  WINDOWS_ONLY(
      "Wine lets a file replace a read-only file, and a directory replace a file or an empty "
      "directory");
  EXPECT_EQ(CodeOf(fs().Rename(P("b"), P("ro"))), code::kAccessDenied);
  EXPECT_EQ(CodeOf(fs().Rename(P("g"), P("b"))), code::kAccessDenied);
  EXPECT_EQ(CodeOf(fs().Rename(P("g"), P("h"))), code::kAccessDenied);
  EXPECT_EQ(Read("b"), "A");
  EXPECT_EQ(Read("ro"), "R");
}

TEST_P(FsContract, ShareModesOfOpenFiles) {
  Make("f", "data");
  {
    // Read: others may read, nobody writes, renames or deletes.
    auto r = fs().OpenRead(P("f"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(fs().OpenRead(P("f")));
    EXPECT_EQ(CodeOf(fs().OpenAppend(P("f"))), code::kSharingViolation);
    auto removed = fs().RemoveFile(P("f"));
    EXPECT_EQ(CodeOf(removed), code::kSharingViolation);
    EXPECT_EQ(removed.error().message(),
              "remove " + P("f") + ": " + sys::MessageText(code::kSharingViolation));
    EXPECT_EQ(CodeOf(fs().Rename(P("f"), P("g"))), code::kSharingViolation);
    EXPECT_TRUE(fs().Stat(P("f")));
    EXPECT_TRUE(fs().FinalPath(P("f")));
  }
  {
    // Append: others may read and write, but a reader must let it write.
    auto a = fs().OpenAppend(P("f"));
    ASSERT_TRUE(a);
    EXPECT_TRUE(fs().OpenAppend(P("f")));
    EXPECT_EQ(CodeOf(fs().OpenRead(P("f"))), code::kSharingViolation);
  }
  {
    // A file being created is shared with nobody.
    auto c = fs().CreateExclusive(P("new"), 0644);
    ASSERT_TRUE(c);
    EXPECT_EQ(CodeOf(fs().OpenRead(P("new"))), code::kSharingViolation);
    EXPECT_EQ(CodeOf(fs().OpenAppend(P("new"))), code::kSharingViolation);
    EXPECT_TRUE(fs().Stat(P("new")));
  }
  EXPECT_TRUE(fs().Rename(P("f"), P("g")));
  EXPECT_TRUE(fs().RemoveFile(P("g")));
}

TEST_P(FsContract, ReadOnlyFileHeldOpenIsASharingViolation) {
  Make("ro", "x", 0444);
  auto r = fs().OpenRead(P("ro"));
  ASSERT_TRUE(r);
  EXPECT_EQ(CodeOf(fs().RemoveFile(P("ro"))), code::kSharingViolation);
}

TEST_P(FsContract, DirectoryHoldingAnOpenFileCannotBeRenamed) {
  ASSERT_TRUE(fs().Mkdir(P("d")));
  ASSERT_TRUE(fs().Mkdir(P("d\\sub")));
  Make("d\\sub\\f");
  {
    auto r = fs().OpenRead(P("d\\sub\\f"));
    ASSERT_TRUE(r);
    WINDOWS_ONLY("Wine renames a directory while a file below it is open");
    EXPECT_EQ(CodeOf(fs().Rename(P("d"), P("e"))), code::kAccessDenied);
    EXPECT_TRUE(fs().Stat(P("d\\sub\\f")));
  }
  EXPECT_TRUE(fs().Rename(P("d"), P("e")));
}

std::vector<Kind> Kinds() {
  std::vector<Kind> kinds = {{"Fake", [] { return std::make_unique<FakeDisk>(); }}};
#ifdef _WIN32
  kinds.push_back({"System", [] { return std::make_unique<SystemDisk>(); }});
#endif
  return kinds;
}

INSTANTIATE_TEST_SUITE_P(Fs, FsContract, ::testing::ValuesIn(Kinds()),
                         [](const ::testing::TestParamInfo<Kind>& p) { return p.param.name; });

// The walk up and the creation down are loops: a path thousands of levels
// deep is made without recursion, with one status query per level.
TEST(MkdirAllFake, DeepPathIsMadeLevelByLevel) {
  constexpr int kLevels = 10000;
  testing::FakeFs fake;
  fake.AddDir("C:\\base");
  std::string deep = "C:\\base";
  for (int i = 0; i < kLevels; ++i) deep += "\\d";
  ASSERT_TRUE(MkdirAll(fake, deep));
  EXPECT_TRUE(fake.Exists(deep));
  EXPECT_EQ(fake.Calls(testing::FakeFs::Op::kMkdir), kLevels);
  EXPECT_EQ(fake.Calls(testing::FakeFs::Op::kStat), kLevels + 1);
  ASSERT_TRUE(MkdirAll(fake, deep));  // already there: one query
  EXPECT_EQ(fake.Calls(testing::FakeFs::Op::kStat), kLevels + 2);
  EXPECT_EQ(fake.Calls(testing::FakeFs::Op::kMkdir), kLevels);
}

TEST(MkdirAllFake, FailuresOnTheWay) {
  testing::FakeFs fake;
  fake.AddFile("C:\\base\\file", "x");
  auto st = MkdirAll(fake, "C:\\base\\file\\a\\b");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "mkdir C:\\base\\file: not a directory");
  EXPECT_EQ(fake.Calls(testing::FakeFs::Op::kMkdir), 0);

  // The first creation that fails is reported; nothing below it is tried.
  fake.Fail(testing::FakeFs::Op::kMkdir, "C:\\base\\x", code::kAccessDenied);
  st = MkdirAll(fake, "C:\\base\\x\\y");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "mkdir C:\\base\\x: " + sys::MessageText(code::kAccessDenied));
  EXPECT_EQ(fake.Calls(testing::FakeFs::Op::kMkdir), 1);

  // A volume that does not exist ends the walk at its root, whose creation
  // fails.
  fake.Fail(testing::FakeFs::Op::kMkdir, "Q:\\", code::kPathNotFound);
  const int stats = fake.Calls(testing::FakeFs::Op::kStat);
  st = MkdirAll(fake, "Q:\\a\\b");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "mkdir Q:\\: " + sys::MessageText(code::kPathNotFound));
  // Three levels on the way up, and one look after the failed creation.
  EXPECT_EQ(fake.Calls(testing::FakeFs::Op::kStat) - stats, 4);
}

// Volumes written with "/" once made the walk up miss the root and never
// end; whatever the parent rules give, the walk is bounded by the length.
TEST(MkdirAllFake, EndsForVolumesWrittenWithSlashes) {
  for (const char* path : {"//offline-host/share/logs/j", "\\\\offline-host/share/logs/j",
                           "//?/Q:/logs/j", "//?/UNC/offline-host/share/j", "Q:/a/b"}) {
    SCOPED_TRACE(path);
    testing::FakeFs fake;
    fake.Fail(testing::FakeFs::Op::kMkdir, "", code::kBadNetPath);
    Status st = MkdirAll(fake, path);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().HasSystemCode(code::kBadNetPath)) << st.error().message();
    EXPECT_LE(fake.Calls(testing::FakeFs::Op::kStat),
              static_cast<int>(std::string_view(path).size()) + 3);
  }
}

// A device or pipe that accepts nothing while reporting success must not
// keep the write looping.
TEST(FileFake, WriteThatMakesNoProgressFails) {
  testing::FakeFs fake;
  fake.AddDir("C:\\logs");
  auto f = fake.CreateExclusive("C:\\logs\\j.log", 0644);
  ASSERT_TRUE(f) << f.error().message();
  ASSERT_TRUE(f->Write("abc", 3));
  fake.StallWrites(true);
  Status st = f->Write("def", 3);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "write C:\\logs\\j.log: short write");
  fake.StallWrites(false);
  ASSERT_TRUE(f->Close());
  EXPECT_EQ(fake.Content("C:\\logs\\j.log"), "abc");
}

}  // namespace
}  // namespace qu::fs
