#pragma once

#include "core/BackgroundWorker.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace ambrel {

// The table's memory, in chunks of huge-page size and alignment, asked to be backed by huge
// pages where the system offers them. The next chunks are made ready on a worker (their pages
// touched, so the kernel zeroes them there): the UI thread that fills them never stops for a
// page fault. Rows come in bursts (a second of a flood at once), so the worker keeps as many
// chunks ready as the bursts have used up, up to kMaxSpares.
class ChunkSupply {
public:
    static constexpr std::size_t kChunkSize = std::size_t{2} << 20;
    static constexpr std::size_t kMaxSpares = 8;
    using Chunk = std::shared_ptr<char>;

    ChunkSupply();
    ~ChunkSupply();
    ChunkSupply(const ChunkSupply&) = delete;
    ChunkSupply& operator=(const ChunkSupply&) = delete;

    // A chunk of kChunkSize bytes: a ready one, or one made now when none is.
    Chunk take();
    // Has the worker make chunks ready, if fewer are than are wanted.
    void prepare();
    // Lets the ready chunks go, and keeps one ready from now on.
    void clear();
    // A chunk of `capacity` bytes (a multiple of kChunkSize), made now; its pages are touched
    // when `touch`.
    static Chunk make(std::size_t capacity, bool touch);
    // Has the kernel back the whole pages of this memory at once (a vector just reserved), in
    // one call rather than a page fault each. Only advice.
    static void backNow(void* memory, std::size_t bytes);

private:
    // The chunks made ready on the worker, shared with its task.
    struct Spare {
        std::mutex mutex;
        std::vector<Chunk> chunks; // of kChunkSize bytes each
        std::size_t wanted = 1;    // chunks to keep ready
        bool asked = false;        // the worker is making them
        void makeWanted();
    };

    std::shared_ptr<Spare> m_spare;
    BackgroundWorker m_worker;
};

} // namespace ambrel
