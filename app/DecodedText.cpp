/*
 * Collects the parts in a list and joins them with newlines, so none trails at the end. A payload
 * that is not ok() contributes no values, and one without messages either gives an empty string.
 */
#include "app/DecodedText.h"

#include "core/QtText.h"
#include "json/Reindent.h"

#include <QStringList>

namespace ambrel {

QString decodedText(const DecodedPayload& decoded) {
    QStringList lines;
    if (decoded.ok()) {
        lines << fromUtf8(reindentJson(decoded.data));
    }
    for (const std::string& error : decoded.errors) {
        lines << QStringLiteral("错误:") + fromUtf8(error);
    }
    for (const std::string& warning : decoded.warnings) {
        lines << QStringLiteral("警告:") + fromUtf8(warning);
    }
    for (const std::string& log : decoded.logs) {
        lines << QStringLiteral("console:") + fromUtf8(log);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace ambrel
