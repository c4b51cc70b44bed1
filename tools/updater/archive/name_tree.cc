#include "archive/name_tree.h"

#include "base/name_case.h"

namespace qu {

std::string NameTree::Key(uint32_t parent, std::string_view element) {
  std::string key(4, '\0');
  for (int i = 0; i < 4; ++i) key[i] = static_cast<char>((parent >> (8 * i)) & 0xFF);
  key += namecase::Fold(element);
  return key;
}

uint32_t NameTree::Child(uint32_t parent, std::string_view element, bool* made) {
  auto [it, inserted] = children_.try_emplace(Key(parent, element), 0);
  if (inserted) it->second = static_cast<uint32_t>(children_.size());
  *made = inserted;
  return it->second;
}

}  // namespace qu
