#include "frames/ByteArena.h"

#include <cstring>
#include <new>
#include <sys/mman.h>

namespace ambrel {

ByteArena::Chunk ByteArena::newChunk(std::size_t atLeast) {
    const std::size_t capacity = (atLeast + kChunkSize - 1) / kChunkSize * kChunkSize;
    auto* bytes = static_cast<char*>(std::aligned_alloc(kChunkSize, capacity));
    if (bytes == nullptr) {
        throw std::bad_alloc();
    }
    // Only advice: without transparent huge pages the chunk is filled page by page.
    ::madvise(bytes, capacity, MADV_HUGEPAGE);
    return {std::unique_ptr<char[], Free>(bytes), 0, capacity};
}

ByteArena::Place ByteArena::append(std::string_view bytes) {
    if (m_chunks.empty() || m_chunks.back().capacity - m_chunks.back().size < bytes.size()) {
        m_chunks.push_back(newChunk(bytes.size() == 0 ? 1 : bytes.size()));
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
    std::vector<Chunk>().swap(m_chunks);
}

std::size_t ByteArena::reservedBytes() const {
    std::size_t total = 0;
    for (const Chunk& chunk : m_chunks) {
        total += chunk.capacity;
    }
    return total;
}

} // namespace ambrel
