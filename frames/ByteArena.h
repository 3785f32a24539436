#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace ambrel {

// Append-only byte storage in large chunks, so that many small texts cost neither an
// allocation nor a header each. Bytes never move once stored. Chunks are huge-page sized and
// aligned, and asked to be backed by huge pages where the system offers them: filling them
// then costs one page fault per chunk instead of one per 4 KiB. Chunks are shared with the
// table's snapshots, which keep them alive after the arena has let them go.
class ByteArena {
public:
    static constexpr std::size_t kChunkSize = std::size_t{2} << 20;
    using Chunk = std::shared_ptr<char>;

    struct Place {
        std::uint32_t chunk;
        std::uint32_t offset;
    };

    // Stores `bytes` contiguously; a text never straddles two chunks.
    Place append(std::string_view bytes);
    const char* at(std::uint32_t chunk, std::uint32_t offset) const {
        return m_chunks[chunk].get() + offset;
    }
    // Gives every chunk back (once no snapshot holds it).
    void clear();
    std::size_t reservedBytes() const;
    const std::vector<Chunk>& chunks() const { return m_chunks; }

private:
    std::vector<Chunk> m_chunks;
    std::size_t m_lastSize = 0;     // bytes used in the last chunk
    std::size_t m_lastCapacity = 0; // of the last chunk
    std::size_t m_reserved = 0;
};

} // namespace ambrel
