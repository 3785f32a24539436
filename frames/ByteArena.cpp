#include "frames/ByteArena.h"

#include <algorithm>
#include <cstring>

namespace ambrel {

ByteArena::Place ByteArena::append(std::string_view bytes) {
    if (m_chunks.empty() || m_chunks.back().capacity - m_chunks.back().size < bytes.size()) {
        const std::size_t capacity = std::max(kChunkSize, bytes.size());
        m_chunks.push_back({std::make_unique_for_overwrite<char[]>(capacity), 0, capacity});
    }
    Chunk& chunk = m_chunks.back();
    const Place place{static_cast<std::uint32_t>(m_chunks.size() - 1),
                      static_cast<std::uint32_t>(chunk.size)};
    if (!bytes.empty()) {
        std::memcpy(chunk.data.get() + chunk.size, bytes.data(), bytes.size());
    }
    chunk.size += bytes.size();
    return place;
}

void ByteArena::clear() {
    m_chunks.clear();
}

std::size_t ByteArena::reservedBytes() const {
    std::size_t total = 0;
    for (const Chunk& chunk : m_chunks) {
        total += chunk.capacity;
    }
    return total;
}

} // namespace ambrel
