#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace ambrel {

// Append-only byte storage in large chunks, so that many small texts cost neither an
// allocation nor a header each. Bytes never move once stored.
class ByteArena {
public:
    struct Place {
        std::uint32_t chunk;
        std::uint32_t offset;
    };

    // Stores `bytes` contiguously.
    Place append(std::string_view bytes);
    const char* at(std::uint32_t chunk, std::uint32_t offset) const {
        return m_chunks[chunk].data.get() + offset;
    }
    void clear();
    std::size_t reservedBytes() const;

private:
    struct Chunk {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t capacity = 0;
    };
    static constexpr std::size_t kChunkSize = std::size_t{1} << 20;

    std::vector<Chunk> m_chunks;
};

} // namespace ambrel
