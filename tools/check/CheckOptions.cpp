/*
 * Turns the command line of ambrel-check into CheckOptions or the first error found. The table in
 * valueOptions() serves twice: to declare the plain text options to the parser and to copy their
 * values into their fields. Help and version return early; after that come the single values, the
 * rules on combinations and last the default paths. An empty text field means that its option was
 * not given, and the later steps rely on that.
 */
#include "tools/check/CheckOptions.h"

#include "config/FeedSettings.h"
#include "core/EuiKey.h"
#include "plans/PlanFile.h"
#include "plans/Quantity.h"

#include <QCommandLineParser>
#include <map>

namespace ambrel {

namespace {

// Options that take a value, and where it goes.
using Field = std::string CheckOptions::*;
// An option added here is declared, read and refused when empty without further code. --duration,
// --devices and --password also take a value but need handling of their own, so they stay out.
const std::map<QString, Field>& valueOptions() {
    static const std::map<QString, Field> options = {
        {"plan", &CheckOptions::plan},         {"capture", &CheckOptions::capture},
        {"baseline", &CheckOptions::baseline}, {"record", &CheckOptions::record},
        {"settings", &CheckOptions::settings}, {"password-file", &CheckOptions::passwordFile},
        {"codecs", &CheckOptions::codecs},     {"junit", &CheckOptions::junit},
        {"html", &CheckOptions::html},         {"pdf", &CheckOptions::pdf},
        {"json", &CheckOptions::json},         {"feed", &CheckOptions::feed},
    };
    return options;
}

Status checkCombination(const CheckOptions& options) {
    if (options.suggestPlan) {
        if (options.capture.empty()) {
            return Error{"--suggest-plan 需要 --capture(表现良好的终端的记录)"};
        }
        return success();
    }
    if (!options.devices.empty()) {
        return Error{"--devices 只用于 --suggest-plan"};
    }
    if (options.plan.empty()) {
        return Error{"缺少 --plan(测试计划文件)"};
    }
    if (!options.capture.empty() && options.duration) {
        return Error{"--capture 与 --duration 不能同时使用:记录按其全部帧判定"};
    }
    if (!options.capture.empty() && !options.record.empty()) {
        return Error{"--record 只用于实时运行"};
    }
    return success();
}

// The parser's own refusal, in the words of the rest of the program.
Error parserError(const QCommandLineParser& parser) {
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().front();
        // The parser gives the bare name, so the dashes are put back by its length: "x" becomes
        // "-x", "foo" becomes "--foo".
        return Error{"未知的选项 " + std::string(name.size() == 1 ? "-" : "--") +
                     name.toStdString()};
    }
    // "Missing value after '--plan'."
    const QString text = parser.errorText();
    // The option stands between the first and the last quote, here at 20 and 27, so mid(21, 6) is
    // "--plan". Without two quotes the parser's whole text is passed on.
    const qsizetype open = text.indexOf(QLatin1Char('\''));
    const qsizetype close = text.lastIndexOf(QLatin1Char('\''));
    if (open >= 0 && close > open) {
        return Error{text.mid(open + 1, close - open - 1).toStdString() + " 缺少值"};
    }
    return Error{"选项有误:" + text.toStdString()};
}

} // namespace

Result<CheckOptions> parseCheckOptions(const QStringList& arguments,
                                       const std::string& workingDirectory) {
    QCommandLineParser parser;
    // Reads -plan as --plan; the default mode would take it as the letters p, l, a and n.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const auto& [name, field] : valueOptions()) {
        parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("value")));
    }
    const QCommandLineOption duration(QStringLiteral("duration"), QString(),
                                      QStringLiteral("value"));
    const QCommandLineOption password(QStringLiteral("password"), QString(),
                                      QStringLiteral("value"));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")}, QString());
    const QCommandLineOption suggest(QStringLiteral("suggest-plan"), QString());
    const QCommandLineOption devices(QStringLiteral("devices"), QString(), QStringLiteral("value"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    parser.addOptions({duration, password, quiet, help, version, suggest, devices});
    // parse() takes the first entry as the program's name, so one is put in front and arguments
    // must come without it. Unlike process(), it returns on an error instead of ending the
    // program.
    if (!parser.parse(QStringList(QStringLiteral("ambrel-check")) + arguments)) {
        return parserError(parser);
    }
    if (!parser.positionalArguments().isEmpty()) {
        return Error{"未知的参数 " + parser.positionalArguments().front().toStdString()};
    }
    CheckOptions options;
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    options.quiet = parser.isSet(quiet);
    // Ahead of the other checks, so that --help works without --plan. The default paths are still
    // empty in this result.
    if (options.help || options.version) {
        return options;
    }
    // Declared as an option so that it gets this answer and not the one for an unknown option.
    if (parser.isSet(password)) {
        return Error{"不接受命令行上的密码(其他用户能看到):请用 --password-file"};
    }
    for (const auto& [name, field] : valueOptions()) {
        if (!parser.isSet(name)) {
            continue;
        }
        const std::string value = parser.value(name).toStdString();
        // An empty value would look the same as an option that was not given.
        if (value.empty()) {
            return Error{"--" + name.toStdString() + " 的值为空"};
        }
        options.*field = value;
    }
    // Asked of the parser, because the path itself is filled with a default below;
    // readRunCodecRules uses the flag to tell a named file from the default one.
    options.codecsGiven = parser.isSet(QStringLiteral("codecs"));
    options.suggestPlan = parser.isSet(suggest);
    if (parser.isSet(devices)) {
        for (const QString& eui :
             parser.value(devices).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const std::string text = eui.trimmed().toStdString();
            if (!EuiKey::isEui(text)) {
                return Error{"--devices:“" + text + "”不是 EUI(应为 16 位十六进制数字)"};
            }
            options.devices.push_back(text);
        }
    }
    if (parser.isSet(duration)) {
        const std::string value = parser.value(duration).toStdString();
        const auto parsed = parseDuration(value);
        // Both limits are inclusive and tested before the cast, which drops fractions of a second,
        // so the result is at least 1. 15m gives 900.
        if (!parsed || *parsed < std::chrono::seconds(1) || *parsed > PlanLimits::kMaxDuration) {
            return Error{"--duration " + value + ":应为 1 秒到 366 天的时长,如 15m"};
        }
        options.duration = std::chrono::duration_cast<std::chrono::seconds>(*parsed);
    }
    if (const Status combination = checkCombination(options); !combination) {
        return combination.error();
    }
    // Without the "." an empty directory would give /Ambrel.json, at the root of the file system.
    const std::string directory = workingDirectory.empty() ? "." : workingDirectory;
    if (options.settings.empty()) {
        options.settings = directory + "/Ambrel.json";
    }
    if (options.codecs.empty()) {
        options.codecs = directory + "/Ambrel.codecs.json";
    }
    if (options.feed.empty()) {
        options.feed = feedFileName(directory);
    }
    return options;
}

// Fixed text that nothing ties to the parser, so a change of options has to be made here too.
std::string checkUsage() {
    return R"(用法:ambrel-check --plan 计划.yaml (--capture 记录.jsonl | [--duration 时长] [--record 记录.jsonl])
                    [--baseline 旧记录.jsonl] [--settings Ambrel.json] [--password-file 文件]
                    [--feed Ambrel.feed.json] [--codecs Ambrel.codecs.json]
                    [--junit 文件] [--html 文件] [--pdf 文件] [--json 文件] [--quiet]
       ambrel-check --suggest-plan --capture 记录.jsonl [--devices EUI,…] [--codecs 文件]

按测试计划判定终端:对一个记录文件,或实时连接 Ambrel.json 中的服务器(时长取 --duration,
否则取计划的 duration)。服务器的消息格式(网关格式、ChirpStack v4 或 The Things Stack v3)
与订阅的主题取自 Ambrel.feed.json,没有该文件时为网关格式;记录按每行的主题判断格式。
--suggest-plan 根据记录中表现良好的终端提出测试计划,写到标准输出。
退出状态:0 所有期望通过;1 有期望未通过;2 无法运行(用法、文件或连接错误,或被中断)。
)";
}

} // namespace ambrel
