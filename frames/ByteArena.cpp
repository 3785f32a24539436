#include "frames/ByteArena.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14
#endif

namespace ambrel {

ByteArena::ByteArena() : m_spare(std::make_shared<Spare>()) {}

ByteArena::~ByteArena() {
    m_worker.close(std::chrono::milliseconds(0));
}

ByteArena::Chunk ByteArena::newChunk(std::size_t capacity, bool touch) {
    auto* memory = static_cast<char*>(std::aligned_alloc(kChunkSize, capacity));
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    // Only advice: without transparent huge pages the chunk is filled page by page.
    ::madvise(memory, capacity, MADV_HUGEPAGE);
    if (touch && ::madvise(memory, capacity, MADV_POPULATE_WRITE) != 0) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        for (std::size_t at = 0; at < capacity; at += page) {
            memory[at] = 0;
        }
    }
    return Chunk(memory, [](char* p) { std::free(p); });
}

void ByteArena::Spare::makeWanted() {
    for (;;) {
        {
            const std::lock_guard lock(mutex);
            if (chunks.size() >= wanted) {
                asked = false;
                return;
            }
        }
        Chunk chunk = newChunk(kChunkSize, true);
        const std::lock_guard lock(mutex);
        chunks.push_back(std::move(chunk));
    }
}

void ByteArena::askForSpare() {
    {
        const std::lock_guard lock(m_spare->mutex);
        if (m_spare->asked || m_spare->chunks.size() >= m_spare->wanted) {
            return;
        }
        m_spare->asked = true;
    }
    if (!m_worker.post([spare = m_spare] { spare->makeWanted(); })) {
        const std::lock_guard lock(m_spare->mutex);
        m_spare->asked = false;
    }
}

// None when none is ready: then more are kept ready from now on.
ByteArena::Chunk ByteArena::takeSpare() {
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
    askForSpare();
    return chunk;
}

ByteArena::Place ByteArena::append(std::string_view bytes) {
    if (m_chunks.empty() || m_lastCapacity - m_lastSize < bytes.size()) {
        const std::size_t atLeast = bytes.empty() ? 1 : bytes.size();
        const std::size_t capacity = (atLeast + kChunkSize - 1) / kChunkSize * kChunkSize;
        Chunk spare = capacity == kChunkSize ? takeSpare() : nullptr;
        m_chunks.push_back(spare ? std::move(spare) : newChunk(capacity, false));
        m_lastSize = 0;
        m_lastCapacity = capacity;
        m_reserved += capacity;
    }
    const Place place{static_cast<std::uint32_t>(m_chunks.size() - 1),
                      static_cast<std::uint32_t>(m_lastSize)};
    if (!bytes.empty()) {
        std::memcpy(m_chunks.back().get() + m_lastSize, bytes.data(), bytes.size());
    }
    m_lastSize += bytes.size();
    if (m_lastSize > m_lastCapacity / 2) {
        askForSpare();
    }
    return place;
}

void ByteArena::clear() {
    std::vector<Chunk>().swap(m_chunks);
    m_lastSize = 0;
    m_lastCapacity = 0;
    m_reserved = 0;
    const std::lock_guard lock(m_spare->mutex); // the spares are given back too
    m_spare->chunks.clear();
    m_spare->wanted = 1;
}

std::size_t ByteArena::reservedBytes() const {
    return m_reserved;
}

} // namespace ambrel
