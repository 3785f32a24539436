#include "frames/ByteArena.h"

#include <cstring>
#include <new>
#include <sys/mman.h>

namespace ambrel {

ByteArena::Place ByteArena::append(std::string_view bytes) {
    if (m_chunks.empty() || m_lastCapacity - m_lastSize < bytes.size()) {
        const std::size_t atLeast = bytes.empty() ? 1 : bytes.size();
        const std::size_t capacity = (atLeast + kChunkSize - 1) / kChunkSize * kChunkSize;
        auto* memory = static_cast<char*>(std::aligned_alloc(kChunkSize, capacity));
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        // Only advice: without transparent huge pages the chunk is filled page by page.
        ::madvise(memory, capacity, MADV_HUGEPAGE);
        m_chunks.emplace_back(memory, [](char* p) { std::free(p); });
        m_lastSize = 0;
        m_lastCapacity = capacity;
        m_reserved += capacity;
    }
    const Place place{static_cast<std::uint32_t>(m_chunks.size() - 1),
                      static_cast<std::uint32_t>(m_lastSize)};
    if (!bytes.empty()) {
        std::memcpy(m_chunks.back().get() + m_lastSize, bytes.data(), bytes.size());
    }
    m_lastSize += bytes.size();
    return place;
}

void ByteArena::clear() {
    std::vector<Chunk>().swap(m_chunks);
    m_lastSize = 0;
    m_lastCapacity = 0;
    m_reserved = 0;
}

std::size_t ByteArena::reservedBytes() const {
    return m_reserved;
}

} // namespace ambrel
