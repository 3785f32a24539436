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
// then costs one page fault per chunk instead of one per 4 KiB.
class ByteArena {
public:
    static constexpr std::size_t kChunkSize = std::size_t{2} << 20;

    struct Place {
        std::uint32_t chunk;
        std::uint32_t offset;
    };

    // Stores `bytes` contiguously; a text never straddles two chunks.
    Place append(std::string_view bytes);
    const char* at(std::uint32_t chunk, std::uint32_t offset) const {
        return m_chunks[chunk].data.get() + offset;
    }
    // Gives every chunk back.
    void clear();
    std::size_t reservedBytes() const;

private:
    struct Free {
        void operator()(char* bytes) const { std::free(bytes); }
    };
    struct Chunk {
        std::unique_ptr<char[], Free> data;
        std::size_t size = 0;
        std::size_t capacity = 0;
    };
    static Chunk newChunk(std::size_t atLeast);

    std::vector<Chunk> m_chunks;
};

} // namespace ambrel
