// Cleaned entry names as Windows compares them: one node for each directory
// or file name, found by its parent node and its element with letters folded
// as NTFS folds them.  Each element is stored once, so the memory taken is
// linear in the total length of the names however deep they go; callers keep
// what they know of a node in a vector indexed by its number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qu {

class NameTree {
 public:
  static constexpr uint32_t kRoot = 0;

  explicit NameTree(size_t expected = 0) { children_.reserve(expected); }

  // The node of `element` below `parent`, made when the tree has none yet;
  // sets `made` to whether it was.  Numbers count up from 1 in order of
  // making.
  uint32_t Child(uint32_t parent, std::string_view element, bool* made);

  // Nodes made so far, the root included.
  size_t size() const { return children_.size() + 1; }

 private:
  // The parent's number in four bytes, then the folded element.
  static std::string Key(uint32_t parent, std::string_view element);

  std::unordered_map<std::string, uint32_t> children_;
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
