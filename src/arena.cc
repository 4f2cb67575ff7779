#include "arena.h"

#include <algorithm>

void* Arena::AllocateBlock(size_t size) {
  // Blocks double in size, so a large document costs few allocations.
  size_t block_size = std::max(size, next_block_size_);
  next_block_size_ = std::min<size_t>(block_size * 2, size_t{1} << 24);
  // Left uninitialised: every byte is written before it is read.
  blocks_.push_back(
      {std::unique_ptr<std::byte[]>(new std::byte[block_size]), block_size});
  next_ = blocks_.back().bytes.get() + size;
  left_ = block_size - size;
  return blocks_.back().bytes.get();
}

void Arena::Reset() {
  if (blocks_.empty()) return;
  // Most requests fit the one block kept from the last.
  if (blocks_.size() == 1) {
    next_ = blocks_.front().bytes.get();
    left_ = blocks_.front().size;
    return;
  }
  auto largest = std::max_element(
      blocks_.begin(), blocks_.end(),
      [](const Block& a, const Block& b) { return a.size < b.size; });
  std::swap(blocks_.front(), *largest);
  blocks_.resize(1);
  next_ = blocks_.front().bytes.get();
  left_ = blocks_.front().size;
}

std::string_view Arena::CopyText(std::string_view text) {
  char* copy = static_cast<char*>(Allocate(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return {copy, text.size()};
}
