#include "frames/RowTexts.h"

#include "json/Reindent.h"

namespace ambrel {
namespace {

template <class ValueOf> std::string joined(const std::vector<int>& rows, ValueOf valueOf) {
    std::string text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i != 0) {
            text += ',';
        }
        text += valueOf(rows[i]);
    }
    return text;
}

} // namespace

std::string deviceEuiText(const TeskModel& model, const std::vector<int>& rows) {
    return joined(rows, [&](int row) { return model.devEui(row); });
}

std::string gatewayEuiText(const TeskModel& model, const std::vector<int>& rows) {
    return joined(rows, [&](int row) { return model.gatewayId(row); });
}

std::string rawDataText(const TeskModel& model, const std::vector<int>& rows) {
    std::string text;
    for (const int row : rows) {
        text += model.OrigData(row);
        text += '\n';
    }
    return text;
}

std::string rawDataText(const TableSnapshot& rows) {
    std::string text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        text += reindentJson(rows.texts(i).body);
        text += '\n';
    }
    return text;
}

} // namespace ambrel
