/*
 * Keeps a growable byte buffer in an anonymous private mapping, with zeroed padding right after
 * its contents. Room is taken with reserve(), filled through spare() and claimed with grow_into();
 * append() does all three. Growing the mapping, claiming bytes and truncating each end by zeroing
 * the padding again.
 */
#include "internal/padded_bytes.hpp"

#include <sys/mman.h>

#include <cstring>
#include <utility>

namespace kadu_json::internal {

PaddedBytes::PaddedBytes(PaddedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PaddedBytes& PaddedBytes::operator=(PaddedBytes&& other) noexcept {
  if (this != &other) {
    this->~PaddedBytes();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

PaddedBytes::~PaddedBytes() {
  if (data_ != nullptr) {
    ::munmap(data_, capacity_);
  }
}

bool PaddedBytes::reserve(std::size_t size) {
  // Capacity counts the padding and grows to the exact need: reserve(100) on a new buffer records
  // 164, so a second reserve(100) returns here.
  if (size + k_padding <= capacity_) {
    return true;
  }
  const std::size_t capacity = size + k_padding;
  void* grown = data_ == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  // A failed mremap leaves the old mapping and its contents in place; a successful one may move
  // them, so pointers taken from data() earlier no longer hold.
  if (grown == MAP_FAILED) {
    return false;
  }
  // Only a request: without transparent huge pages the buffer works as well.
  static_cast<void>(::madvise(grown, capacity, MADV_HUGEPAGE));
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  clear_padding();
  return true;
}

void PaddedBytes::grow_into(std::size_t bytes) noexcept {
  size_ += bytes;
  clear_padding();
}

void PaddedBytes::clear_padding() noexcept {
  // A buffer that has reserved nothing has no mapping, so clear() on it must not write.
  if (capacity_ > 0) {
    std::memset(data_ + size_, 0, k_padding);
  }
}

void PaddedBytes::truncate(std::size_t size) noexcept {
  size_ = size;
  clear_padding();
}

bool PaddedBytes::append(std::string_view bytes) {
  if (!reserve(size_ + bytes.size())) {
    return false;
  }
  std::memcpy(spare(), bytes.data(), bytes.size());
  grow_into(bytes.size());
  return true;
}

}  // namespace kadu_json::internal
