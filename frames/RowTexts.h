#pragma once

#include "frames/TableSnapshot.h"

#include <string>
#include <vector>

namespace ambrel {

// Texts of the actions on selected rows, from a snapshot of them in the table's current order,
// on any thread. Values go in unchanged, repeats included.

// Each row's re-indented JSON followed by one line feed, for as many rows as fit whole in
// `maxBytes`.
struct RawDataText {
    std::string text;
    std::size_t rows = 0; // that it holds, from the first on
};
RawDataText rawDataText(const TableSnapshot& rows, std::size_t maxBytes);
// Device EUIs and gateway EUIs joined with ",".
std::string deviceEuiText(const TableSnapshot& rows);
std::string gatewayEuiText(const TableSnapshot& rows);

} // namespace ambrel
