#pragma once

#include "core/BackgroundWorker.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace ambrel {

// Append-only byte storage in large chunks, so that many small texts cost neither an
// allocation nor a header each. Bytes never move once stored. Chunks are huge-page sized and
// aligned, and asked to be backed by huge pages where the system offers them. The next chunk
// is made ready on a worker while the current one fills (its pages touched, so the kernel has
// zeroed them there): the thread that stores never stops for that. Chunks are shared with the
// table's snapshots, which keep them alive after the arena has let them go. Rows come in bursts
// (a second of a flood at once), so the worker keeps as many chunks ready as the bursts have
// used up, up to kMaxSpares.
class ByteArena {
public:
    static constexpr std::size_t kChunkSize = std::size_t{2} << 20;
    static constexpr std::size_t kMaxSpares = 8;
    using Chunk = std::shared_ptr<char>;

    struct Place {
        std::uint32_t chunk;
        std::uint32_t offset;
    };

    ByteArena();
    ~ByteArena();
    ByteArena(const ByteArena&) = delete;
    ByteArena& operator=(const ByteArena&) = delete;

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
    // The chunks made ready on the worker, shared with its task.
    struct Spare {
        std::mutex mutex;
        std::vector<Chunk> chunks; // of kChunkSize bytes each
        std::size_t wanted = 1;    // chunks to keep ready
        bool asked = false;        // the worker is making them
        void makeWanted();
    };
    static Chunk newChunk(std::size_t capacity, bool touch);
    void askForSpare();
    Chunk takeSpare();

    std::vector<Chunk> m_chunks;
    std::size_t m_lastSize = 0;     // bytes used in the last chunk
    std::size_t m_lastCapacity = 0; // of the last chunk
    std::size_t m_reserved = 0;
    std::shared_ptr<Spare> m_spare;
    BackgroundWorker m_worker;
};

} // namespace ambrel
