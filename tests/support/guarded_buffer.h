// Buffers that end right before an inaccessible page: a read or write of one byte past the end
// faults at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeb::test {

class GuardedBuffer {
  public:
    // `size` bytes, filled with `fill`, the last one just before a PROT_NONE page.
    explicit GuardedBuffer(size_t size, uint8_t fill = 0xA5);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    // True while every byte still holds the fill value.
    bool untouched() const;

  private:
    uint8_t* m_map = nullptr;
    size_t m_mapSize = 0;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    uint8_t m_fill;
};

}  // namespace zeb::test
