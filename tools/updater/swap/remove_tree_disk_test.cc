// The removal on the real file system: read-only entries, and a file held
// open that resists while everything else goes.
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/syserror.h"
#include "platform/win32.h"
#include "swap/remove_tree.h"
#include "testing/temp_dir.h"
#include "testing/windows_only.h"

namespace qu {
namespace {

using testing::Exists;
using testing::MakeDirs;
using testing::TempDir;
using testing::WriteFile;

// Mode 0444 makes the entry read-only, which removeTree has to clear before deleting it.
void MakeReadOnly(const std::string& path) { ASSERT_TRUE(fs::Chmod(path, 0444)); }

class RemoveTreeOnDisk : public ::testing::TestWithParam<int> {
 protected:
  int workers() const { return GetParam(); }
};
// Each test runs with 1 worker, everything on the calling thread, and with 3, the thread pool; the
// name generator gives the suffixes 1 and 3.
INSTANTIATE_TEST_SUITE_P(Workers, RemoveTreeOnDisk, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::to_string(p.param);
                         });

TEST_P(RemoveTreeOnDisk, RemovesTreeWithReadOnlyEntries) {
  TempDir dir;
  std::string root = dir.Sub("tree");
  MakeDirs(root + "\\a\\b\\c");
  MakeDirs(root + "\\empty");
  WriteFile(root + "\\top.txt", "x");
  WriteFile(root + "\\a\\b\\c\\deep.txt", "x");
  WriteFile(root + "\\a\\ro.txt", "x");
  MakeReadOnly(root + "\\a\\ro.txt");
  // A read-only directory in the middle of the walk, above the deep file.
  MakeReadOnly(root + "\\a\\b");

  Status st = removeTree(root, fs::System(), workers());
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_FALSE(Exists(root));
  // The tree goes while the directory holding it stays.
  EXPECT_TRUE(Exists(dir.path()));
}

TEST_P(RemoveTreeOnDisk, SingleFileAndMissingPathsCountAsRemoved) {
  TempDir dir;
  std::string file = dir.Sub("f.txt");
  WriteFile(file, "x");
  MakeReadOnly(file);
  // A path that is not a directory is removed on its own, read-only bit and all.
  ASSERT_TRUE(removeTree(file, fs::System(), workers()));
  EXPECT_FALSE(Exists(file));

  EXPECT_TRUE(removeTree(dir.Sub("missing"), fs::System(), workers()));
  // Neither the path nor its parent exists; both count as removed.
  EXPECT_TRUE(removeTree(dir.Sub("missing\\parent\\child"), fs::System(), workers()));
}

TEST_P(RemoveTreeOnDisk, OpenFileResistsAndTheRestIsRemoved) {
  TempDir dir;
  std::string root = dir.Sub("tree");
  MakeDirs(root + "\\keep");
  WriteFile(root + "\\keep\\busy.txt", "x");
  WriteFile(root + "\\keep\\other.txt", "x");
  WriteFile(root + "\\z.txt", "x");
  // Opened without delete sharing, so deleting busy.txt fails with a sharing violation.
  auto busy = fs::File::OpenRead(root + "\\keep\\busy.txt");  // no delete sharing
  ASSERT_TRUE(busy);

  Status st = removeTree(root, fs::System(), workers());
  ASSERT_FALSE(st);
  // The error is the file's, the first failing entry below the tree, not that of keep or the root,
  // which can no longer be removed because busy.txt remains.
  EXPECT_EQ(st.error().message(),
            "remove " + root + "\\keep\\busy.txt: " + sys::MessageText(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(Exists(root + "\\keep\\busy.txt"));
  // A failure does not stop the walk: the sibling and the later top-level file are deleted.
  EXPECT_FALSE(Exists(root + "\\keep\\other.txt"));
  EXPECT_FALSE(Exists(root + "\\z.txt"));

  ASSERT_TRUE(busy->Close());
  // Once the handle is closed the second removal finishes the tree.
  EXPECT_TRUE(removeTree(root, fs::System(), workers()));
  EXPECT_FALSE(Exists(root));
}

// On Windows for real: links inside the tree are removed as links, and
// nothing they point to outside the tree is touched.
TEST(RemoveTreeWindows, JunctionInsideIsRemovedNotFollowed) {
  QU_WINDOWS_ONLY("Wine makes no usable junction");
  TempDir dir;
  std::string outside = dir.Sub("outside");
  MakeDirs(outside + "\\sub");
  WriteFile(outside + "\\keep.txt", "keep");
  WriteFile(outside + "\\sub\\deep.txt", "deep");
  std::string root = dir.Sub("tree");
  MakeDirs(root + "\\a");
  WriteFile(root + "\\a\\mine.txt", "x");
  // Zero is the success code; the junction a\link points at the outside directory.
  ASSERT_EQ(testing::MakeJunction(root + "\\a\\link", outside), 0ul);
  ASSERT_TRUE(Exists(root + "\\a\\link\\keep.txt"));  // the junction leads outside

  Status st = removeTree(root);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_FALSE(Exists(root));
  // What the junction led to survives, including the nested file.
  EXPECT_EQ(testing::ReadFile(outside + "\\keep.txt"), "keep");
  EXPECT_EQ(testing::ReadFile(outside + "\\sub\\deep.txt"), "deep");
}

TEST(RemoveTreeWindows, SymbolicLinksToAFileAndADirectoryOutside) {
  QU_WINDOWS_ONLY("Wine makes no usable symbolic link");
  TempDir dir;
  std::string outside = dir.Sub("outside");
  MakeDirs(outside + "\\sub");
  WriteFile(outside + "\\file.txt", "file");
  WriteFile(outside + "\\sub\\deep.txt", "deep");
  std::string root = dir.Sub("tree");
  MakeDirs(root);
  unsigned long code = testing::MakeSymlink(root + "\\file-link", outside + "\\file.txt", false);
  // Making symbolic links needs a privilege this account may lack; the test is skipped rather than
  // failed.
  if (code == ERROR_PRIVILEGE_NOT_HELD) {
    GTEST_SKIP() << "this account may not make symbolic links (turn on Developer Mode or run "
                    "elevated)";
  }
  ASSERT_EQ(code, 0ul);
  // The last argument marks a directory link.
  ASSERT_EQ(testing::MakeSymlink(root + "\\dir-link", outside + "\\sub", true), 0ul);

  Status st = removeTree(root);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_FALSE(Exists(root));
  EXPECT_EQ(testing::ReadFile(outside + "\\file.txt"), "file");
  EXPECT_EQ(testing::ReadFile(outside + "\\sub\\deep.txt"), "deep");
}

// Names whose full path passes MAX_PATH (260), given with and without the
// extended-length prefix.
TEST(RemoveTreeWindows, TreeBeyondMaxPath) {
  QU_WINDOWS_ONLY("Wine accepts long paths without the \\\\?\\ prefix, so it proves nothing");
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "\\\\?\\ form" : "plain form");
    TempDir dir;
    std::string root = dir.Sub("tree");
    std::string deep = root;
    // Four components of 80 characters each push the directory path past 300 characters.
    for (int i = 0; i < 4; ++i) deep += "\\" + std::string(80, static_cast<char>('a' + i));
    MakeDirs(deep);  // through the extended-length form
    WriteFile(deep + "\\" + std::string(120, 'f') + ".txt", "x");
    // Guards that the path really passes MAX_PATH, else the test would prove nothing.
    ASSERT_GT(deep.size(), 300u);
    ASSERT_TRUE(Exists(deep));

    // The extended-length prefix is given on one pass and left off on the other.
    Status st = removeTree(extended ? "\\\\?\\" + root : root);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_FALSE(Exists(root));
  }
}

}  // namespace
}  // namespace qu
