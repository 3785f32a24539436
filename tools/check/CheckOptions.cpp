#include "tools/check/CheckOptions.h"

#include "plans/PlanFile.h"
#include "plans/Quantity.h"

#include <map>

namespace ambrel {

namespace {

// Options that take a value, and where it goes.
using Field = std::string CheckOptions::*;
const std::map<std::string, Field, std::less<>>& valueOptions() {
    static const std::map<std::string, Field, std::less<>> options = {
        {"--plan", &CheckOptions::plan},         {"--capture", &CheckOptions::capture},
        {"--baseline", &CheckOptions::baseline}, {"--record", &CheckOptions::record},
        {"--settings", &CheckOptions::settings}, {"--password-file", &CheckOptions::passwordFile},
        {"--codecs", &CheckOptions::codecs},     {"--junit", &CheckOptions::junit},
        {"--html", &CheckOptions::html},         {"--pdf", &CheckOptions::pdf},
        {"--json", &CheckOptions::json},
    };
    return options;
}

Status checkCombination(const CheckOptions& options) {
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

} // namespace

Result<CheckOptions> parseCheckOptions(const QStringList& arguments,
                                       const std::string& workingDirectory) {
    CheckOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i].toStdString();
        std::optional<std::string> inlineValue;
        if (const std::size_t equals = name.find('=');
            name.starts_with("--") && equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        const auto takeValue = [&]() -> Result<std::string> {
            if (inlineValue) {
                return *inlineValue;
            }
            if (i + 1 >= arguments.size()) {
                return Error{name + " 缺少值"};
            }
            return arguments[++i].toStdString();
        };
        if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "--version") {
            options.version = true;
        } else if (name == "--quiet" || name == "-q") {
            options.quiet = true;
        } else if (name == "--password") {
            return Error{"不接受命令行上的密码(其他用户能看到):请用 --password-file"};
        } else if (name == "--duration") {
            const auto value = takeValue();
            if (!value) {
                return value.error();
            }
            const auto duration = parseDuration(*value);
            if (!duration || *duration < std::chrono::seconds(1) ||
                *duration > PlanLimits::kMaxDuration) {
                return Error{"--duration " + *value + ":应为 1 秒到 366 天的时长,如 15m"};
            }
            options.duration = std::chrono::duration_cast<std::chrono::seconds>(*duration);
        } else if (const auto field = valueOptions().find(name); field != valueOptions().end()) {
            const auto value = takeValue();
            if (!value) {
                return value.error();
            }
            if (value->empty()) {
                return Error{name + " 的值为空"};
            }
            options.*(field->second) = *value;
            options.codecsGiven = options.codecsGiven || name == "--codecs";
        } else {
            return Error{"未知的选项 " + name};
        }
    }
    if (options.help || options.version) {
        return options;
    }
    if (const Status combination = checkCombination(options); !combination) {
        return combination.error();
    }
    const std::string directory = workingDirectory.empty() ? "." : workingDirectory;
    if (options.settings.empty()) {
        options.settings = directory + "/Ambrel.json";
    }
    if (options.codecs.empty()) {
        options.codecs = directory + "/Ambrel.codecs.json";
    }
    return options;
}

std::string checkUsage() {
    return R"(用法:ambrel-check --plan 计划.yaml (--capture 记录.jsonl | [--duration 时长] [--record 记录.jsonl])
                    [--baseline 旧记录.jsonl] [--settings Ambrel.json] [--password-file 文件]
                    [--codecs Ambrel.codecs.json] [--junit 文件] [--html 文件] [--pdf 文件]
                    [--json 文件] [--quiet]

按测试计划判定终端:对一个记录文件,或实时连接 Ambrel.json 中的服务器(时长取 --duration,
否则取计划的 duration)。
退出状态:0 所有期望通过;1 有期望未通过;2 无法运行(用法、文件或连接错误,或被中断)。
)";
}

} // namespace ambrel
