/*
 * Keeps bytes in a vector whose size is the capacity, with a separate length marking how many are
 * in use. Writers grow the storage through Reallocate before they touch it, and shrinking only
 * lowers the length, so old bytes stay behind it.
 */
#include "MemoryBuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace QWX {

namespace {

// Rejects a size too large for pointer differences before anything is allocated.
void CheckSize(size_t size) {
  if (size > size_t(PTRDIFF_MAX)) throw std::length_error("vector");
}

}  // namespace

MemoryBuffer::MemoryBuffer() { Reallocate(1024); }

MemoryBuffer::MemoryBuffer(size_t capacity) { Reallocate(capacity); }

MemoryBuffer::MemoryBuffer(const void* data, size_t length) {
  Reallocate(length);
  AppendData(data, length);
}

MemoryBuffer::MemoryBuffer(const MemoryBuffer& other) {
  Reallocate(other._length);
  if (other._length) std::memcpy(_storage.data(), other._storage.data(), other._length);
  _length = other._length;
}

MemoryBuffer& MemoryBuffer::operator=(const MemoryBuffer& other) {
  if (this != &other) {
    // Copied first, so a failed allocation leaves this buffer as it was; the old storage goes with
    // the copy.
    MemoryBuffer copy(other);
    _storage.swap(copy._storage);
    _length = copy._length;
  }
  return *this;
}

MemoryBuffer::~MemoryBuffer() = default;

// Does not adjust _length, so callers must not pass a capacity below it.
void MemoryBuffer::Reallocate(size_t capacity) {
  CheckSize(capacity);
  std::vector<unsigned char> next(capacity);
  if (_length) std::memcpy(next.data(), _storage.data(), std::min(_length, capacity));
  _storage.swap(next);
}

void MemoryBuffer::AppendData(const void* data, size_t length) {
  if (data == nullptr || length == 0) return;
  // Compared by subtraction, because _length + length could wrap around.
  if (length > size_t(PTRDIFF_MAX) - _length) throw std::length_error("vector");
  const size_t next = _length + length;
  if (next > _storage.size()) Reallocate(next);
  std::memcpy(_storage.data() + _length, data, length);
  _length = next;
}

void MemoryBuffer::AppendString(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  if (utf8.data() == nullptr) return;
  AppendData(utf8.data(), utf8.length());
}

void MemoryBuffer::AppendByte(unsigned char byte) {
  // The second operand matters at capacity 0, where doubling stays 0.
  if (_length == _storage.size()) Reallocate(std::max(_storage.size() * 2, _length + 1));
  _storage[_length++] = byte;
}

unsigned char* MemoryBuffer::GetData() { return _length ? _storage.data() : nullptr; }

const unsigned char* MemoryBuffer::GetData() const { return _length ? _storage.data() : nullptr; }

void MemoryBuffer::EraseBytes(size_t offset, size_t count) {
  if (count == 0 || offset >= _length) return;
  // With length 10, offset 6 and count 9, count becomes 4.
  count = std::min(count, _length - offset);
  std::memmove(_storage.data() + offset, _storage.data() + offset + count, _length - offset - count);
  _length -= count;
}

void MemoryBuffer::ResizeIfNeeded(size_t size) {
  if (size > _storage.size()) Reallocate(size);
}

void MemoryBuffer::SetDataLen(size_t length) {
  if (length > _storage.size()) Reallocate(std::max(_storage.size() * 2, length));
  // Storage past the length may hold bytes left by EraseBytes or Clear.
  if (length > _length) std::memset(_storage.data() + _length, 0, length - _length);
  _length = length;
}

}  // namespace QWX
