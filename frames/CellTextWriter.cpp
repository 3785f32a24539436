/*
 * Writes one cell's text at a time onto the end of the caller's string, in the form its column
 * asks for. Texts and hex are cut at the cell limit, while times and reals come from caches kept
 * between rows. The caches hand out views into their own storage, which append() copies at once,
 * before another call can change them.
 */
#include "frames/CellTextWriter.h"

#include "core/Hex.h"
#include "core/QtText.h"
#include "core/Utf8.h"
#include "frames/CellText.h"
#include "frames/TeskModel.h"

#include <bit>
#include <charconv>

namespace ambrel {
namespace {

constexpr std::size_t kLimit = TeskModel::kMaxCellBytes;

void appendInteger(std::string& out, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// A text as a cell shows it: cut at kLimit bytes with a mark. Bytes that are not UTF-8, and a
// leading byte order mark, take the QString route, so that they go as they go in the view.
void appendText(std::string& out, std::string_view text) {
    const std::string_view shown = utf8Prefix(text, kLimit);
    // Only the part shown is tested, so a bad byte past the cut does not force the QString route.
    if (!isValidUtf8(shown) || shown.starts_with("\xEF\xBB\xBF")) {
        out += fromUtf8(shown).toStdString();
    } else {
        out += shown;
    }
    if (shown.size() < text.size()) {
        out += "\u2026";
    }
}

void appendHex(std::string& out, std::string_view bytes) {
    // Each byte takes two digits, so half the limit in bytes fills the limit in text; the mark
    // comes on top.
    const std::size_t shown = std::min(bytes.size(), kLimit / 2);
    for (const char c : bytes.substr(0, shown)) {
        appendHexByte(out, static_cast<unsigned char>(c));
    }
    if (shown < bytes.size()) {
        out += "\u2026";
    }
}

} // namespace

void CellTextWriter::append(std::string& out, int column, const Tesk& row, const TeskTexts& texts) {
    switch (column) {
    case TeskModel::IndexColumn:
        return appendInteger(out, row.Index);
    case TeskModel::DevEuiColumn:
        return appendText(out, texts.devEui);
    case TeskModel::GatewayColumn:
        return appendText(out, texts.gatewayId);
    case TeskModel::RssiColumn:
        // Without a gateway the cell stays empty rather than showing a default number.
        return row.hasGateway ? appendInteger(out, row.Rssi) : void();
    case TeskModel::SnrColumn:
        if (row.hasGateway) {
            out += real(row.LoRaSNR);
        }
        return;
    case TeskModel::FrequencyColumn:
        out += real(row.Frequency);
        return;
    case TeskModel::FCntColumn:
        return appendInteger(out, row.FCnt);
    case TeskModel::FPortColumn:
        return appendInteger(out, row.FPort);
    case TeskModel::HexColumn:
        return appendHex(out, texts.payload);
    case TeskModel::AsciiColumn:
        return appendText(out, asciiText(texts.payload));
    case TeskModel::TimeColumn:
        out += m_times.text(row.Time);
        return;
    default:
        return;
    }
}

std::string_view CellTextWriter::real(double value) {
    // Looked up by bits because a NaN never equals itself and would miss the cache each time; 0.0
    // and -0.0 get separate entries.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    if (const auto known = m_reals.find(bits); known != m_reals.end()) {
        return known->second;
    }
    if (m_reals.size() == kMaxReals) {
        // Starting afresh bounds the memory; it also ends the life of views given out before.
        m_reals.clear();
    }
    return m_reals.emplace(bits, m_locale.toString(value, 'f', 2).toStdString()).first->second;
}

} // namespace ambrel
