#pragma once

#include "frames/Tesk.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace ambrel {

// The table's rows in arrival order, kept in fixed blocks: appending never moves the rows
// already stored, so a long run never stops the UI thread to copy them all to a larger place.
// Blocks are shared with the snapshots taken of the table (an export on its worker), which
// keep them alive after the table has let them go.
class RowStore {
public:
    static constexpr std::size_t kBlockRows = 16384;
    using Block = std::shared_ptr<Tesk[]>;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const Tesk& operator[](std::size_t index) const {
        return m_blocks[index / kBlockRows][index % kBlockRows];
    }
    Tesk& operator[](std::size_t index) { return m_blocks[index / kBlockRows][index % kBlockRows]; }

    void push_back(const Tesk& row) {
        if (m_size == m_blocks.size() * kBlockRows) {
            m_blocks.push_back(std::make_shared_for_overwrite<Tesk[]>(kBlockRows));
        }
        (*this)[m_size++] = row;
    }
    // Gives every block back (once no snapshot holds it).
    void clear() {
        std::vector<Block>().swap(m_blocks);
        m_size = 0;
    }
    std::size_t reservedBytes() const {
        return m_blocks.size() * kBlockRows * sizeof(Tesk) + m_blocks.capacity() * sizeof(Block);
    }
    const std::vector<Block>& blocks() const { return m_blocks; }

private:
    std::vector<Block> m_blocks;
    std::size_t m_size = 0;
};

} // namespace ambrel
