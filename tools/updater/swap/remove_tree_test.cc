#include "swap/remove_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/winpath.h"
#include "platform/fs.h"
#include "platform/syserror.h"
#include "platform/win32.h"
#include "testing/temp_dir.h"

namespace qu {
namespace {

using testing::Exists;
using testing::MakeDirs;
using testing::TempDir;
using testing::WriteFile;

void MakeReadOnly(const std::string& path) { ASSERT_TRUE(fs::Chmod(path, 0444)); }

TEST(RemoveTree, RemovesTreeWithReadOnlyEntries) {
  TempDir dir;
  std::string root = dir.Sub("tree");
  MakeDirs(root + "\\a\\b\\c");
  MakeDirs(root + "\\empty");
  WriteFile(root + "\\top.txt", "x");
  WriteFile(root + "\\a\\b\\c\\deep.txt", "x");
  WriteFile(root + "\\a\\ro.txt", "x");
  MakeReadOnly(root + "\\a\\ro.txt");
  MakeReadOnly(root + "\\a\\b");

  Status st = removeTree(root);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_FALSE(Exists(root));
  EXPECT_TRUE(Exists(dir.path()));
}

TEST(RemoveTree, SingleFileAndMissingPathsCountAsRemoved) {
  TempDir dir;
  std::string file = dir.Sub("f.txt");
  WriteFile(file, "x");
  MakeReadOnly(file);
  ASSERT_TRUE(removeTree(file));
  EXPECT_FALSE(Exists(file));

  EXPECT_TRUE(removeTree(dir.Sub("missing")));
  EXPECT_TRUE(removeTree(dir.Sub("missing\\parent\\child")));
}

TEST(RemoveTree, OpenFileResistsAndTheRestIsRemoved) {
  TempDir dir;
  std::string root = dir.Sub("tree");
  MakeDirs(root + "\\keep");
  WriteFile(root + "\\keep\\busy.txt", "x");
  WriteFile(root + "\\keep\\other.txt", "x");
  WriteFile(root + "\\z.txt", "x");
  auto busy = fs::File::OpenRead(root + "\\keep\\busy.txt");  // no delete sharing
  ASSERT_TRUE(busy);

  Status st = removeTree(root);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "remove " + root + "\\keep\\busy.txt: " + sys::MessageText(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(Exists(root + "\\keep\\busy.txt"));
  EXPECT_FALSE(Exists(root + "\\keep\\other.txt"));
  EXPECT_FALSE(Exists(root + "\\z.txt"));

  ASSERT_TRUE(busy->Close());
  EXPECT_TRUE(removeTree(root));
  EXPECT_FALSE(Exists(root));
}

// A tree held in memory.  Listing a link shows what the link points to, as
// the system does; the removal must never ask for it.
class FakeTree final : public TreeOps {
 public:
  struct Node {
    uint32_t attributes = 0;
    uint32_t resistCode = 0;  // when set, every removal fails with it
  };

  void Add(const std::string& path, uint32_t attributes, uint32_t resistCode = 0) {
    nodes[path] = Node{attributes, resistCode};
  }

  Expected<uint32_t> Attributes(std::string_view path) override {
    auto it = nodes.find(std::string(path));
    if (it == nodes.end()) return sys::PathError("lstat", path, ERROR_FILE_NOT_FOUND);
    return it->second.attributes;
  }

  Expected<std::vector<TreeEntry>> List(std::string_view dir) override {
    listed.emplace_back(dir);
    std::string d(dir);
    if (!nodes.count(d)) return sys::PathError("open", dir, ERROR_PATH_NOT_FOUND);
    if (linkTargets.count(d)) return linkTargets[d];
    std::vector<TreeEntry> out;
    for (const auto& [path, node] : nodes) {
      if (path.size() > d.size() + 1 && path.starts_with(d + "\\") &&
          path.find('\\', d.size() + 1) == std::string::npos) {
        out.push_back(TreeEntry{path.substr(d.size() + 1), node.attributes});
      }
    }
    return out;
  }

  Status RemoveFile(std::string_view path) override { return Remove(path, false); }
  Status RemoveDir(std::string_view path) override { return Remove(path, true); }

  Status SetAttributes(std::string_view path, uint32_t attributes) override {
    auto it = nodes.find(std::string(path));
    if (it == nodes.end()) return sys::PathError("chmod", path, ERROR_FILE_NOT_FOUND);
    it->second.attributes = (it->second.attributes & attr::kDirectory) | attributes;
    return Ok();
  }

  std::map<std::string, Node> nodes;
  std::map<std::string, std::vector<TreeEntry>> linkTargets;
  std::vector<std::string> listed;
  std::vector<std::string> removed;

 private:
  Status Remove(std::string_view path, bool asDir) {
    std::string p(path);
    auto it = nodes.find(p);
    if (it == nodes.end()) return sys::PathError("remove", path, ERROR_FILE_NOT_FOUND);
    const Node& n = it->second;
    bool isDir = (n.attributes & attr::kDirectory) != 0;
    if (n.resistCode) return sys::PathError("remove", path, n.resistCode);
    if (asDir != isDir) return sys::PathError("remove", path, ERROR_ACCESS_DENIED);
    if (n.attributes & attr::kReadOnly) return sys::PathError("remove", path, ERROR_ACCESS_DENIED);
    if (isDir && !(n.attributes & attr::kReparsePoint)) {
      for (const auto& [other, node] : nodes) {
        if (other.starts_with(p + "\\")) return sys::PathError("remove", path, ERROR_DIR_NOT_EMPTY);
      }
    }
    nodes.erase(it);
    removed.push_back(p);
    return Ok();
  }
};

constexpr uint32_t kDir = attr::kDirectory;
constexpr uint32_t kLink = attr::kReparsePoint;

TEST(RemoveTreeSeam, LinksAreRemovedAsLinksNeverFollowed) {
  FakeTree t;
  t.Add("T", kDir);
  t.Add("T\\junction", kDir | kLink);
  t.Add("T\\filelink", kLink);
  t.Add("T\\ro-junction", kDir | kLink | attr::kReadOnly);
  // What the junctions point to: listing through them would show this.
  t.linkTargets["T\\junction"] = {TreeEntry{"precious.txt", 0}};
  t.linkTargets["T\\ro-junction"] = {TreeEntry{"precious.txt", 0}};

  Status st = removeTree("T", t);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(t.listed, std::vector<std::string>{"T"});
  EXPECT_TRUE(t.nodes.empty());
  for (const std::string& r : t.removed) EXPECT_EQ(r.find("precious"), std::string::npos) << r;

  // A link at the top is removed the same way.
  FakeTree top;
  top.Add("L", kDir | kLink);
  top.linkTargets["L"] = {TreeEntry{"precious.txt", 0}};
  ASSERT_TRUE(removeTree("L", top));
  EXPECT_TRUE(top.listed.empty());
  EXPECT_EQ(top.removed, std::vector<std::string>{"L"});
}

TEST(RemoveTreeSeam, ErrorOfTheFirstEntryThatResists) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, uint32_t>> resisting;  // path, code
    std::string want;
  };
  const std::vector<Case> cases = {
      {"first of two in listing order", {{"T\\a\\x", 32}, {"T\\b", 32}}, "remove T\\a\\x: "},
      {"deep entry before a later sibling", {{"T\\a\\x", 5}, {"T\\c", 32}}, "remove T\\a\\x: "},
      {"the directory itself when nothing below resists", {{"T", 32}}, "remove T: "},
      {"a subdirectory that resists once emptied", {{"T\\b", 32}}, "remove T\\b: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTree t;
    t.Add("T", kDir);
    t.Add("T\\a", kDir);
    t.Add("T\\a\\x", 0);
    t.Add("T\\b", kDir);
    t.Add("T\\b\\y", attr::kReadOnly);
    t.Add("T\\c", 0);
    uint32_t code = 0;
    for (const auto& [path, rc] : c.resisting) {
      t.nodes[path].resistCode = rc;
      if (c.want.starts_with("remove " + path + ":")) code = rc;
    }
    Status st = removeTree("T", t);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.want + sys::MessageText(code));
    EXPECT_TRUE(st.error().HasSystemCode(code));
    // Everything that did not resist, nor hold what resisted, is gone.
    EXPECT_FALSE(t.nodes.count("T\\b\\y"));
  }
}

TEST(RemoveTreeSeam, ListingFailureIsReportedWhenTheDirectoryStays) {
  FakeTree t;
  t.Add("T", kDir);
  t.Add("T\\x", 0);
  struct Unlistable : TreeOps {
    FakeTree& inner;
    explicit Unlistable(FakeTree& f) : inner(f) {}
    Expected<uint32_t> Attributes(std::string_view p) override { return inner.Attributes(p); }
    Expected<std::vector<TreeEntry>> List(std::string_view d) override {
      return sys::PathError("open", d, ERROR_ACCESS_DENIED);
    }
    Status RemoveFile(std::string_view p) override { return inner.RemoveFile(p); }
    Status RemoveDir(std::string_view p) override { return inner.RemoveDir(p); }
    Status SetAttributes(std::string_view p, uint32_t a) override {
      return inner.SetAttributes(p, a);
    }
  } ops(t);
  Status st = removeTree("T", ops);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open T: " + sys::MessageText(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(t.nodes.count("T\\x"));
}

}  // namespace
}  // namespace qu
