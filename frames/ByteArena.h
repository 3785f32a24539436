#pragma once

#include "frames/ChunkSupply.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace ambrel {

// Append-only byte storage in large chunks, so that many small texts cost neither an
// allocation nor a header each. Bytes never move once stored. Chunks come from a ChunkSupply,
// and are shared with the table's snapshots, which keep them alive after the arena has let
// them go.
class ByteArena {
public:
    static constexpr std::size_t kChunkSize = ChunkSupply::kChunkSize;
    using Chunk = ChunkSupply::Chunk;

    struct Place {
        std::uint32_t chunk;
        std::uint32_t offset;
    };

    explicit ByteArena(ChunkSupply& supply) : m_supply(supply) {}

    // Stores `bytes` contiguously; a text never straddles two chunks.
    Place append(std::string_view bytes);
    const char* at(std::uint32_t chunk, std::uint32_t offset) const {
        return m_chunks[chunk].get() + offset;
    }
    // Gives every chunk back (once no snapshot holds it).
    void clear();
    std::size_t reservedBytes() const { return m_reserved; }
    const std::vector<Chunk>& chunks() const { return m_chunks; }

private:
    ChunkSupply& m_supply;
    std::vector<Chunk> m_chunks;
    std::size_t m_lastSize = 0;     // bytes used in the last chunk
    std::size_t m_lastCapacity = 0; // of the last chunk
    std::size_t m_reserved = 0;
};

} // namespace ambrel
