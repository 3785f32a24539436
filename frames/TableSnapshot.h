#pragma once

#include "frames/ByteArena.h"
#include "frames/RowStore.h"
#include "frames/Tesk.h"

#include <QLocale>
#include <QString>
#include <cstdint>
#include <vector>

namespace ambrel {

// Rows of the table as they stood when it was taken, in the table's order then: readable from
// another thread (an export on its worker) while the table goes on. New rows, a sort or
// "清空数据" change nothing in it; it keeps the storage it reads alive until it goes.
class TableSnapshot {
public:
    std::size_t size() const { return m_positions.size(); }
    const Tesk& row(std::size_t i) const { return m_rowBlocks.at(m_positions[i]); }
    TeskTexts texts(std::size_t i) const;
    // The cell's text as the table shows it.
    QString displayText(std::size_t i, int column) const;
    const QLocale& locale() const { return m_locale; }

private:
    friend class TeskModel;

    // The row blocks, shared with the table.
    struct Rows {
        std::vector<RowStore::Block> blocks;
        const Tesk& at(std::uint32_t position) const {
            return blocks[position / RowStore::kBlockRows][position % RowStore::kBlockRows];
        }
    };

    std::vector<std::uint32_t> m_positions; // arrival positions
    Rows m_rowBlocks;
    std::vector<ByteArena::Chunk> m_chunks;
    QLocale m_locale;
};

} // namespace ambrel
