/*
 * Checks MQTT topic filters and converts the feed's format and filter to JSON text and back, in
 * memory and on disk. Reading goes from readConfigFile() to decodeFeedSettings(), which fills in
 * defaults and then runs checkTopicFilter() on the result. One fault rejects the whole text,
 * unlike decodeConfig(), which applies what it can. The absence of the file stands for the default
 * settings, and reading and writing both rely on that.
 */
#include "config/FeedSettings.h"

#include "config/ConfigFile.h"
#include "core/SystemError.h"
#include "json/JsonFields.h"
#include "json/JsonWriter.h"

#include <array>
#include <cerrno>
#include <cstdio>

namespace ambrel {
namespace {

constexpr std::size_t kMaxFilterBytes = 1024;
constexpr std::array<std::string_view, 2> kFeedKeys{"format", "topic"};

} // namespace

std::string feedFileName(std::string_view workingDirectory) {
    return std::string(workingDirectory) + "/Ambrel.feed.json";
}

Status checkTopicFilter(std::string_view filter) {
    if (filter.empty()) {
        return Error{"主题为空"};
    }
    if (filter.size() > kMaxFilterBytes) {
        return Error{"主题超过 " + std::to_string(kMaxFilterBytes) + " 字节"};
    }
    if (filter.find('\0') != std::string_view::npos) {
        return Error{"主题中有空字符"};
    }
    // Walks the levels between slashes. "a/+/#" passes as "a", "+" and "#"; "a/b+" fails because
    // "b+" is longer than one byte, and "#/a" because "#" is not last. Empty levels, as in "/a",
    // are accepted.
    std::size_t start = 0;
    while (true) {
        const std::size_t end = filter.find('/', start);
        // On the last level `end` is npos, and substr() cuts the huge count that results to what
        // is left.
        const std::string_view level = filter.substr(start, end - start);
        const bool last = end == std::string_view::npos;
        if (level.find_first_of("+#") != std::string_view::npos && level.size() != 1) {
            return Error{"“+”和“#”只能单独占一级"};
        }
        if (level == "#" && !last) {
            return Error{"“#”只能是最后一级"};
        }
        if (last) {
            return success();
        }
        start = end + 1;
    }
}

Result<FeedSettings> decodeFeedSettings(std::string_view text) {
    json::Reader reader(text);
    json::FieldDecoder d(reader);
    std::string format;
    std::string topic;
    d.record(kFeedKeys, {"value", "", "FeedSettings"}, [&](int key) {
        if (key == json::keyIndex(kFeedKeys, "format")) {
            d.text(format, {"FeedSettings", "format", "string"});
        } else {
            d.text(topic, {"FeedSettings", "topic", "string"});
        }
    });
    reader.finish();
    if (Status outcome = d.outcome(); !outcome) {
        return outcome.error();
    }
    FeedSettings settings;
    if (!format.empty()) {
        const std::optional<FeedFormat> known = feedFormatOfKey(format);
        if (!known) {
            return Error{"未知的格式“" + format + "”(可用:gateway、chirpstack、tts)"};
        }
        settings.format = *known;
    }
    // The default filter depends on the format, so the format has to be settled first.
    settings.topicFilter = topic.empty() ? std::string(defaultTopicFilter(settings.format)) : topic;
    if (const Status filter = checkTopicFilter(settings.topicFilter); !filter) {
        return Error{"主题“" + settings.topicFilter + "”不可用:" + filter.error().message};
    }
    return settings;
}

std::string encodeFeedSettings(const FeedSettings& settings) {
    std::string out = "{\n\t\"format\": ";
    json::appendString(out, feedFormatKey(settings.format));
    out += ",\n\t\"topic\": ";
    json::appendString(out, settings.topicFilter);
    out += "\n}\n";
    return out;
}

Result<FeedSettings> readFeedSettings(const std::string& path) {
    const Result<std::string> text = readConfigFile(path);
    if (!text) {
        // Only a missing file means defaults; other failures are reported with the path, so that
        // an unreadable file does not pass for default settings.
        if (text.error().is(ErrorKind::NotFound)) {
            return FeedSettings{};
        }
        return Error{path + ": " + text.error().message};
    }
    Result<FeedSettings> settings = decodeFeedSettings(*text);
    if (!settings) {
        return Error{path + ": " + settings.error().message};
    }
    return settings;
}

Status writeFeedSettings(const std::string& path, const FeedSettings& settings) {
    if (settings.isDefault()) {
        // ENOENT counts as success, since the file is already gone.
        if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
            return fileError("无法删除", path, errno);
        }
        return success();
    }
    return writeConfigFile(path, encodeFeedSettings(settings));
}

} // namespace ambrel
