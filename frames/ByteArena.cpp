/*
 * Packs texts one after another into the last chunk, opens a new one when a text does not fit, and
 * asks the supply for the next chunk early so that it can be ready in time.
 */
#include "frames/ByteArena.h"

#include <cstring>

namespace ambrel {

ByteArena::Place ByteArena::append(std::string_view bytes) {
    if (m_chunks.empty() || m_lastCapacity - m_lastSize < bytes.size()) {
        const std::size_t atLeast = bytes.empty() ? 1 : bytes.size();
        // Rounds up to whole chunks: one byte more than kChunkSize takes two, and such larger
        // chunks bypass the supply's spares.
        const std::size_t capacity = (atLeast + kChunkSize - 1) / kChunkSize * kChunkSize;
        m_chunks.push_back(capacity == kChunkSize ? m_supply.take()
                                                  : ChunkSupply::make(capacity, false));
        m_lastSize = 0;
        m_lastCapacity = capacity;
        m_reserved += capacity;
    }
    const Place place{static_cast<std::uint32_t>(m_chunks.size() - 1),
                      static_cast<std::uint32_t>(m_lastSize)};
    // An empty view may hold a null pointer, which memcpy must not get.
    if (!bytes.empty()) {
        std::memcpy(m_chunks.back().get() + m_lastSize, bytes.data(), bytes.size());
    }
    // Past half the chunk, the next is asked for once.
    const std::size_t half = m_lastCapacity / 2;
    if (m_lastSize <= half && m_lastSize + bytes.size() > half) {
        m_supply.prepare();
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

} // namespace ambrel
