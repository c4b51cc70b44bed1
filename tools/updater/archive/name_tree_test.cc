// The name tree: one node per element below its parent, whatever the
// spelling, found again after the table has grown many times.
#include "archive/name_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qu {
namespace {

TEST(NameTree, OneNodePerFoldedElementBelowItsParent) {
  NameTree tree(1);  // far too small: the table grows as nodes come
  std::vector<uint32_t> made;
  bool fresh = false;
  // 2,000 names, two levels each: "dN" then "\xC3\xA9tN" ("étN").
  for (int i = 0; i < 2000; ++i) {
    uint32_t dir = tree.Child(NameTree::kRoot, "d" + std::to_string(i), &fresh);
    ASSERT_TRUE(fresh);
    uint32_t leaf = tree.Child(dir, "\xC3\xA9t" + std::to_string(i), &fresh);
    ASSERT_TRUE(fresh);
    made.push_back(dir);
    made.push_back(leaf);
  }
  EXPECT_EQ(tree.size(), 4001u);
  for (int i = 0; i < 2000; ++i) {
    SCOPED_TRACE(i);
    // Found again in other letter cases (É is the NTFS upper case of é),
    // spelt as first made.
    uint32_t dir = tree.Child(NameTree::kRoot, "D" + std::to_string(i), &fresh);
    EXPECT_FALSE(fresh);
    EXPECT_EQ(dir, made[2 * i]);
    EXPECT_EQ(tree.Spelling(dir), "d" + std::to_string(i));
    EXPECT_EQ(tree.Child(dir, "\xC3\x89T" + std::to_string(i), &fresh), made[2 * i + 1]);
    EXPECT_FALSE(fresh);
  }
  // The same element below another parent, and an element that differs
  // beyond letter case ("ß" does not fold to "SS"), are new nodes.
  EXPECT_NE(tree.Child(made[0], "d1", &fresh), made[2]);
  EXPECT_TRUE(fresh);
  uint32_t sharp = tree.Child(NameTree::kRoot,
                              "stra\xC3\x9F"
                              "e",
                              &fresh);
  EXPECT_TRUE(fresh);
  EXPECT_NE(tree.Child(NameTree::kRoot, "STRASSE", &fresh), sharp);
  EXPECT_TRUE(fresh);
  EXPECT_EQ(tree.size(), 4004u);
}

}  // namespace
}  // namespace qu
