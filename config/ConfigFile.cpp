/*
 * Converts the connection settings between a Config and its JSON text, and reads, replaces or
 * renames the file holding that text. Text and disk are kept apart: a caller passes what
 * readConfigFile() returns to decodeConfig(), and what encodeConfig() returns to
 * writeConfigFile(). A password found in the text is decoded like the other members, but encoding
 * leaves it out.
 */
#include "config/ConfigFile.h"

#include "core/Files.h"
#include "json/JsonFields.h"
#include "json/JsonWriter.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrel {
namespace {

// A new setting needs an entry here, a case in decodeConfig() and a line in encodeConfig(). The
// case labels look up their index by name at compile time, so they follow a change of order.
constexpr std::array<std::string_view, 8> kKeys{"host", "port",    "username", "password",
                                                "ssl",  "ca_cert", "tls_cert", "tls_key"};

} // namespace

std::string confFileName(std::string_view workingDirectory) {
    return std::string(workingDirectory) + "/Ambrel.json";
}

Status decodeConfig(std::string_view text, Config& conf) {
    // Working on a copy keeps the present value of a member the text leaves out, and lets the
    // early return below drop whatever was decoded before a syntax fault.
    Config decoded = conf;
    json::Reader reader(text);
    json::FieldDecoder d(reader);
    d.record(kKeys, {"value", "", "Config"}, [&](int key) {
        switch (key) {
        case json::keyIndex(kKeys, "host"):
            return d.text(decoded.Host, {"Config", "host", "string"});
        case json::keyIndex(kKeys, "port"):
            return d.integer(decoded.Port, {"Config", "port", "int64"});
        case json::keyIndex(kKeys, "username"):
            return d.text(decoded.Username, {"Config", "username", "string"});
        case json::keyIndex(kKeys, "password"):
            return d.text(decoded.Password, {"Config", "password", "string"});
        case json::keyIndex(kKeys, "ssl"):
            return d.boolean(decoded.SSL, {"Config", "ssl", "bool"});
        case json::keyIndex(kKeys, "ca_cert"):
            return d.text(decoded.CACert, {"Config", "ca_cert", "string"});
        case json::keyIndex(kKeys, "tls_cert"):
            return d.text(decoded.TLSCert, {"Config", "tls_cert", "string"});
        case json::keyIndex(kKeys, "tls_key"):
            return d.text(decoded.TLSKey, {"Config", "tls_key", "string"});
        }
    });
    reader.finish();
    if (reader.failed()) {
        return d.outcome();
    }
    // Texts that no broker, user or path has; they would only burden the credential store.
    Status outcome = d.outcome();
    const struct {
        std::string Config::*field;
        const char* key;
        std::size_t limit;
    } bounds[] = {{&Config::Host, "host", kMaxHostBytes},
                  {&Config::Username, "username", kMaxTextBytes},
                  {&Config::Password, "password", kMaxTextBytes},
                  {&Config::CACert, "ca_cert", kMaxTextBytes},
                  {&Config::TLSCert, "tls_cert", kMaxTextBytes},
                  {&Config::TLSKey, "tls_key", kMaxTextBytes}};
    // A host of 255 bytes passes; one of 256 falls back to the value in `conf`, with the error
    // "Config.host is longer than 255 bytes". A fault found earlier stays the result, but the
    // remaining fields are still checked.
    for (const auto& bound : bounds) {
        if ((decoded.*bound.field).size() > bound.limit) {
            decoded.*bound.field = conf.*bound.field;
            if (outcome) {
                outcome = Error{"Config." + std::string(bound.key) + " is longer than " +
                                std::to_string(bound.limit) + " bytes"};
            }
        }
    }
    conf = std::move(decoded);
    return outcome;
}

std::string encodeConfig(const Config& conf) {
    std::string out = "{\n";
    // `last` leaves out the comma, which JSON does not allow after the final member; a member
    // added after tls_key has to take the flag over.
    const auto member = [&out](std::string_view key, auto&& writeValue, bool last = false) {
        out += "\t\"";
        out += key;
        out += "\": ";
        writeValue();
        out += last ? "\n" : ",\n";
    };
    const auto text = [&out](const std::string& value) {
        return [&out, &value] { json::appendString(out, value); };
    };
    member("host", text(conf.Host));
    member("port", [&] { out += std::to_string(conf.Port); });
    member("username", text(conf.Username));
    member("password", [&] { out += "\"\""; });
    member("ssl", [&] { out += conf.SSL ? "true" : "false"; });
    member("ca_cert", text(conf.CACert));
    member("tls_cert", text(conf.TLSCert));
    member("tls_key", text(conf.TLSKey), true);
    out += '}';
    return out;
}

Result<std::string> readConfigFile(const std::string& path) {
    return readRegularFile(path, kMaxConfigFileBytes);
}

// Written beside the file and renamed over it: a failed write leaves the old file whole, and a
// link in its place is replaced, never the file it points to.
Status writeConfigFile(const std::string& path, std::string_view data) {
    struct stat info {};
    // lstat() looks at a link itself, so a link is not regular here and its replacement gets 0644.
    // For a regular file of mode 0600, st_mode is 0100600 and the mask leaves 0600.
    const bool keepMode = ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    return replaceFile(path, data, keepMode ? (info.st_mode & 07777) : 0644);
}

Status setAsideConfigFile(const std::string& path) {
    const std::string aside = path + ".bad";
    // rename() overwrites an earlier .bad file, so only the latest one is kept.
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        return systemError("rename " + path + " to " + aside, errno);
    }
    return success();
}

} // namespace ambrel
