#pragma once

#include "frames/TeskModel.h"

#include <string>
#include <vector>

namespace ambrel {

// Texts of the actions on selected rows, from their positions in the table's current order
// (ascending). Values go in unchanged, repeats included.

// Device EUIs joined with ",".
std::string deviceEuiText(const TeskModel& model, const std::vector<int>& rows);
// Gateway EUIs joined with ",".
std::string gatewayEuiText(const TeskModel& model, const std::vector<int>& rows);
// Each row's re-indented JSON followed by one line feed.
std::string rawDataText(const TeskModel& model, const std::vector<int>& rows);
// The same of a snapshot's rows, on any thread.
std::string rawDataText(const TableSnapshot& rows);

} // namespace ambrel
