/*
 * Implements the name tree's lookup and insertion. Child hashes the parent number with the folded
 * element, probes the slot table linearly from that hash, and either returns the matching node or
 * appends a new node and its spelling to text_. Grow doubles the table once it is more than half
 * full.
 */
#include "archive/name_tree.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "base/name_case.h"

namespace qu {

NameTree::NameTree(size_t expected) {
  nodes_.reserve(expected + 1);
  // Node 0 is the root, so a slot holding 0 can mean "free".
  nodes_.push_back({kRoot, 0, 0, 0});
  // Power of two, so a mask picks the slot: expected 100 gives bit_ceil(200) = 256 slots.
  slots_.assign(std::bit_ceil(std::max<size_t>(16, 2 * expected)), 0);
}

uint32_t NameTree::Hash(uint32_t parent, std::string_view element) {
  // FNV-1a over the parent's number and the folded element, then mixed so
  // that the low bits, which pick the slot, depend on every byte.
  uint64_t h = 14695981039346656037ull;
  auto add = [&h](unsigned byte) {
    h ^= byte;
    h *= 1099511628211ull;
  };
  // The parent's number goes in byte by byte, so one element below two parents hashes apart.
  for (int i = 0; i < 4; ++i) add((parent >> (8 * i)) & 0xFF);
  namecase::FoldedBytes folded(element);
  for (int b; (b = folded.Next()) >= 0;) add(static_cast<unsigned>(b));
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<uint32_t>(h);
}

void NameTree::Grow() {
  std::vector<uint32_t> bigger(slots_.size() * 2, 0);
  const size_t mask = bigger.size() - 1;
  for (uint32_t n : slots_) {
    if (n == 0) continue;
    // Reuses the stored hash, so no spelling is folded again.
    size_t i = nodes_[n].hash & mask;
    while (bigger[i] != 0) i = (i + 1) & mask;
    bigger[i] = n;
  }
  slots_ = std::move(bigger);
}

uint32_t NameTree::Child(uint32_t parent, std::string_view element, bool* made) {
  const uint32_t hash = Hash(parent, element);
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  for (; slots_[i] != 0; i = (i + 1) & mask) {
    const uint32_t n = slots_[i];
    const Node& node = nodes_[n];
    if (node.hash == hash && node.parent == parent && namecase::SameName(Spelling(n), element)) {
      *made = false;
      return n;
    }
  }
  const auto n = static_cast<uint32_t>(nodes_.size());
  // Offsets are 32-bit, so this throws rather than wrap.
  if (text_.size() + element.size() > UINT32_MAX) throw std::length_error("NameTree: names");
  nodes_.push_back(
      {parent, hash, static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(element.size())});
  text_.append(element);
  slots_[i] = n;
  // Growing right after the insert keeps the table at most half full, so every probe loop reaches
  // a free slot.
  if (2 * nodes_.size() > slots_.size()) Grow();
  *made = true;
  return n;
}

}  // namespace qu
