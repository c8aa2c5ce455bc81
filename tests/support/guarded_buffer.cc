#include "support/guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zeb::test {

GuardedBuffer::GuardedBuffer(size_t size, uint8_t fill) : m_size(size), m_fill(fill) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t body = (size + page - 1) / page * page;
    m_mapSize = body + page;
    void* map =
        mmap(nullptr, m_mapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
    m_map = static_cast<uint8_t*>(map);
    if (mprotect(m_map + body, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
    m_data = m_map + body - size;
    std::memset(m_data, fill, size);
}

GuardedBuffer::~GuardedBuffer() {
    if (m_map != nullptr) munmap(m_map, m_mapSize);
}

bool GuardedBuffer::untouched() const {
    return std::all_of(m_data, m_data + m_size, [this](uint8_t b) { return b == m_fill; });
}

}  // namespace zeb::test
