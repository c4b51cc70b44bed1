// Cleaned entry names as Windows compares them: one node for each directory
// or file name, found by its parent node and its element with letters folded
// as NTFS folds them.  Each element is stored once, as first spelt, in one
// buffer, and found through an open-addressing table of node numbers: 24 to
// 32 bytes per node beside the element's own bytes, so memory is linear in
// the total length of the names however deep they go; callers keep what they
// know of a node in a vector indexed by its number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qu {

class NameTree {
 public:
  static constexpr uint32_t kRoot = 0;

  explicit NameTree(size_t expected = 0);

  // The node of `element` below `parent`, made when the tree has none yet;
  // sets `made` to whether it was.  Numbers count up from 1 in order of
  // making.
  uint32_t Child(uint32_t parent, std::string_view element, bool* made);

  // The element of `node` as spelt when the node was made ("" for the root).
  std::string_view Spelling(uint32_t node) const {
    const Node& n = nodes_[node];
    return std::string_view(text_).substr(n.at, n.len);
  }

  // Nodes made so far, the root included.
  size_t size() const { return nodes_.size(); }

 private:
  // 16 bytes: the names of an archive the relay reads (at most 10,001
  // entries of at most 65,535 bytes each) fit 32-bit offsets.
  struct Node {
    uint32_t parent;
    uint32_t hash;  // of the parent and the folded element
    uint32_t at;    // the spelling's first byte in text_
    uint32_t len;
  };

  static uint32_t Hash(uint32_t parent, std::string_view element);
  void Grow();

  std::vector<Node> nodes_;
  std::string text_;
  // Node numbers (0: free slot; the root is never looked up), a power of two
  // in size and at most half full.
  std::vector<uint32_t> slots_;
};

// Calls `fn(element, last)` for each element of a cleaned "/"-separated
// name, in order, until it returns false.
template <typename Fn>
void ForEachElement(std::string_view cleaned, Fn&& fn) {
  size_t i = 0;
  for (;;) {
    size_t j = cleaned.find('/', i);
    if (j == std::string_view::npos) {
      fn(cleaned.substr(i), true);
      return;
    }
    if (!fn(cleaned.substr(i, j - i), false)) return;
    i = j + 1;
  }
}

}  // namespace qu
