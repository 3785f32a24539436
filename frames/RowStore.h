#pragma once

#include "frames/ChunkSupply.h"
#include "frames/Tesk.h"

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace ambrel {

// The table's rows in arrival order, kept in fixed blocks, each one chunk of a ChunkSupply:
// appending never moves the rows already stored, so a long run never stops the UI thread to
// copy them all to a larger place, nor for the pages of a new block. Blocks are shared with the
// snapshots taken of the table (an export on its worker), which keep them alive after the table
// has let them go.
class RowStore {
public:
    static constexpr std::size_t kBlockRows = ChunkSupply::kChunkSize / sizeof(Tesk);
    using Block = std::shared_ptr<Tesk[]>;

    explicit RowStore(ChunkSupply& supply) : m_supply(supply) {}

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const Tesk& operator[](std::size_t index) const {
        return m_blocks[index / kBlockRows][index % kBlockRows];
    }
    Tesk& operator[](std::size_t index) { return m_blocks[index / kBlockRows][index % kBlockRows]; }

    void push_back(const Tesk& row) {
        if (m_size == m_blocks.size() * kBlockRows) {
            const ChunkSupply::Chunk chunk = m_supply.take();
            m_blocks.emplace_back(chunk, reinterpret_cast<Tesk*>(chunk.get()));
        }
        ::new (&m_blocks.back()[m_size % kBlockRows]) Tesk(row);
        ++m_size;
    }
    // Gives every block back (once no snapshot holds it).
    void clear() {
        std::vector<Block>().swap(m_blocks);
        m_size = 0;
    }
    std::size_t reservedBytes() const {
        return m_blocks.size() * ChunkSupply::kChunkSize + m_blocks.capacity() * sizeof(Block);
    }
    const std::vector<Block>& blocks() const { return m_blocks; }

private:
    // A block's rows are made in place and never destroyed one by one.
    static_assert(std::is_trivially_destructible_v<Tesk>);
    static_assert(ChunkSupply::kChunkSize % alignof(Tesk) == 0);

    ChunkSupply& m_supply;
    std::vector<Block> m_blocks;
    std::size_t m_size = 0;
};

} // namespace ambrel
