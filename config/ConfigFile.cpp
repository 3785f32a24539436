#include "config/ConfigFile.h"

#include "json/JsonFields.h"
#include "json/JsonWriter.h"
#include <QFile>
#include <QSaveFile>
#include <array>
#include <cerrno>

namespace ambrel {
namespace {

constexpr std::array<std::string_view, 8> kKeys{"host", "port",    "username", "password",
                                                "ssl",  "ca_cert", "tls_cert", "tls_key"};

QString toQString(const std::string& path) {
    return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

} // namespace

std::string confFileName(std::string_view workingDirectory) {
    return std::string(workingDirectory) + "/Ambrel.json";
}

Status decodeConfig(std::string_view text, Config& conf) {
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
    if (!reader.failed()) {
        conf = std::move(decoded);
    }
    return d.outcome();
}

std::string encodeConfig(const Config& conf) {
    std::string out = "{\n";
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
    QFile file(toQString(path));
    if (!file.exists()) {
        return Error{"open " + path + ": no such file", ENOENT};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return Error{"open " + path + ": " + file.errorString().toStdString()};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return Error{"read " + path + ": " + file.errorString().toStdString()};
    }
    return bytes.toStdString();
}

Status writeConfigFile(const std::string& path, std::string_view data) {
    const QString name = toQString(path);
    const bool existed = QFile::exists(name);
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly)) {
        return Error{file.errorString().toStdString()};
    }
    if (!existed) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
    file.write(data.data(), static_cast<qint64>(data.size()));
    if (!file.commit()) {
        return Error{file.errorString().toStdString()};
    }
    return success();
}

} // namespace ambrel
