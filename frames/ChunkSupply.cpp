/*
 * Hands out large memory chunks and keeps some ready whose pages are already backed, so that
 * filling them need not wait for the kernel. take() pops a ready chunk or makes one on the spot,
 * and prepare() posts a refill to the worker. The spares, their target count and the flag for a
 * pending refill sit in one object under its mutex; the task shares ownership of it, so it can
 * outlive the supply.
 */
#include "frames/ChunkSupply.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14
#endif

namespace ambrel {

ChunkSupply::ChunkSupply() : m_spare(std::make_shared<Spare>()) {}

ChunkSupply::~ChunkSupply() {
    m_worker.close(std::chrono::milliseconds(0)); // its tasks share what they use
}

ChunkSupply::Chunk ChunkSupply::make(std::size_t capacity, bool touch) {
    // The capacity has to be a multiple of the alignment, that is, whole chunks.
    auto* memory = static_cast<char*>(std::aligned_alloc(kChunkSize, capacity));
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    // Only advice: without transparent huge pages the chunk is filled page by page.
    ::madvise(memory, capacity, MADV_HUGEPAGE);
    if (touch && ::madvise(memory, capacity, MADV_POPULATE_WRITE) != 0) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // Where the kernel refuses to populate the range, one write per page backs it as well.
        for (std::size_t at = 0; at < capacity; at += page) {
            memory[at] = 0;
        }
    }
    return Chunk(memory, [](char* p) { std::free(p); });
}

void ChunkSupply::backNow(void* memory, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(memory);
    // Rounds inwards to whole pages: with 4096-byte pages, 0x3000 bytes from 0x1100 give 0x2000 to
    // 0x4000. A range that holds no whole page is left alone.
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t end = (begin + bytes) & ~(page - 1);
    if (first < end) {
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    }
}

void ChunkSupply::Spare::makeWanted() {
    for (;;) {
        {
            const std::lock_guard lock(mutex);
            if (chunks.size() >= wanted) {
                // Cleared under the same lock as the count is checked, so no request is lost
                // between the last check and the task's end.
                asked = false;
                return;
            }
        }
        // Made without the lock, so that take() does not wait while pages are backed.
        Chunk chunk = make(kChunkSize, true);
        const std::lock_guard lock(mutex);
        chunks.push_back(std::move(chunk));
    }
}

void ChunkSupply::prepare() {
    {
        const std::lock_guard lock(m_spare->mutex);
        if (m_spare->asked || m_spare->chunks.size() >= m_spare->wanted) {
            return;
        }
        m_spare->asked = true;
    }
    if (!m_worker.post([spare = m_spare] { spare->makeWanted(); })) {
        const std::lock_guard lock(m_spare->mutex);
        // The task was not accepted, so the flag is lowered again; otherwise later calls would
        // wait for a refill that never runs.
        m_spare->asked = false;
    }
}

// When none is ready, more are kept ready from then on.
ChunkSupply::Chunk ChunkSupply::take() {
    Chunk chunk;
    {
        const std::lock_guard lock(m_spare->mutex);
        if (m_spare->chunks.empty()) {
            m_spare->wanted = std::min(m_spare->wanted * 2, kMaxSpares);
        } else {
            chunk = std::move(m_spare->chunks.back());
            m_spare->chunks.pop_back();
        }
    }
    prepare();
    return chunk ? chunk : make(kChunkSize, false);
}

void ChunkSupply::clear() {
    // Declared before the lock, so it is destroyed after the lock is released.
    std::vector<Chunk> ready; // freed outside the lock
    const std::lock_guard lock(m_spare->mutex);
    ready.swap(m_spare->chunks);
    m_spare->wanted = 1;
}

} // namespace ambrel
