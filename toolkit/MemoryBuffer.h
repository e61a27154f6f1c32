// A growable byte buffer, used as a first-in first-out byte queue by the
// debugger connection and the device link: append at the end, read from
// GetData, erase what was consumed from the front. A growing append
// reallocates to exactly the new length. One thread at a time uses a buffer.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <vector>

namespace QWX {

class MemoryBuffer {
 public:
  MemoryBuffer();
  explicit MemoryBuffer(size_t capacity);
  MemoryBuffer(const void* data, size_t length);
  MemoryBuffer(const MemoryBuffer& other);
  MemoryBuffer& operator=(const MemoryBuffer& other);
  ~MemoryBuffer();

  void AppendData(const void* data, size_t length);
  void AppendString(const wxString& text);
  void AppendByte(unsigned char byte);
  // Null while the buffer holds nothing.
  unsigned char* GetData();
  const unsigned char* GetData() const;
  size_t GetDataLen() const { return _length; }
  size_t GetBufSize() const { return _storage.size(); }
  // Removes count bytes at the offset; the range is clipped to the length.
  void EraseBytes(size_t offset, size_t count);
  void SetBufSize(size_t size) { ResizeIfNeeded(size); }
  void ResizeIfNeeded(size_t size);
  // New bytes are zero.
  void SetDataLen(size_t length);
  void Clear() { _length = 0; }

 private:
  // Storage of exactly the capacity, the old bytes kept.
  void Reallocate(size_t capacity);

  std::vector<unsigned char> _storage;  // its size is the capacity
  size_t _length = 0;
};

}  // namespace QWX
