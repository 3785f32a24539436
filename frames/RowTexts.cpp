/*
 * Builds the texts for selected rows by walking a snapshot from its first row, either adding whole
 * rows up to a byte limit or joining one value per row.
 */
#include "frames/RowTexts.h"

#include "json/Reindent.h"

namespace ambrel {
namespace {

// The values of rows 0 … count - 1, joined with ",".
template <class ValueOf> std::string joined(std::size_t count, ValueOf valueOf) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) {
            text += ',';
        }
        text += valueOf(i);
    }
    return text;
}

} // namespace

RawDataText rawDataText(const TableSnapshot& rows, std::size_t maxBytes) {
    RawDataText raw;
    for (; raw.rows < rows.size(); ++raw.rows) {
        std::string laidOut = reindentJson(rows.texts(raw.rows).body);
        // The 1 is the line feed. With a limit of 10, two rows of 4 bytes fit exactly (5 + 4 + 1);
        // a first row too large leaves the text empty and rows at 0.
        if (raw.text.size() + laidOut.size() + 1 > maxBytes) {
            break;
        }
        raw.text += laidOut;
        raw.text += '\n';
    }
    return raw;
}

std::string deviceEuiText(const TableSnapshot& rows) {
    return joined(rows.size(), [&](std::size_t i) { return rows.texts(i).devEui; });
}

std::string gatewayEuiText(const TableSnapshot& rows) {
    return joined(rows.size(), [&](std::size_t i) { return rows.texts(i).gatewayId; });
}

} // namespace ambrel
