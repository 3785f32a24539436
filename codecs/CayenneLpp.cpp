/*
 * Turns a payload of back-to-back binary items into the text of one JSON object. Each round of the
 * loop reads a channel byte and a type byte, finds the type in a constant table, and uses that row
 * for the length check, the key and the scaling. Values wait as finished JSON text, in order,
 * until the input is used up and they are joined. The first item that cannot be read fails the
 * whole payload, and what was decoded before it is dropped.
 */
#include "codecs/CayenneLpp.h"

#include "json/JsonWriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace ambrel {
namespace {

enum class Shape { Single, Xyz, Gps };

// One row drives the decoding of an item: bytes says how far to advance, divisor turns the raw
// integer into the value. A Gps row's divisor is not read, since its parts use two different
// scales.
struct LppType {
    std::uint8_t id;
    const char* name;
    std::size_t bytes; // of one value
    bool isSigned;
    double divisor;
    Shape shape;
};

constexpr std::array<LppType, 12> kTypes{{
    {0, "digital_in", 1, false, 1, Shape::Single},
    {1, "digital_out", 1, false, 1, Shape::Single},
    {2, "analog_in", 2, true, 100, Shape::Single},
    {3, "analog_out", 2, true, 100, Shape::Single},
    {101, "luminosity", 2, false, 1, Shape::Single},
    {102, "presence", 1, false, 1, Shape::Single},
    {103, "temperature", 2, true, 10, Shape::Single},
    {104, "relative_humidity", 1, false, 2, Shape::Single},
    {113, "accelerometer", 6, true, 1000, Shape::Xyz},
    {115, "barometric_pressure", 2, false, 10, Shape::Single},
    {134, "gyrometer", 6, true, 100, Shape::Xyz},
    {136, "gps", 9, true, 0, Shape::Gps},
}};

const LppType* typeOf(std::uint8_t id) {
    for (const LppType& type : kTypes) {
        if (type.id == id) {
            return &type;
        }
    }
    return nullptr;
}

// A big-endian integer of `size` bytes.
double integer(std::string_view bytes, std::size_t size, bool isSigned) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // The cast keeps a byte such as 0xD7 from being sign-extended over the bits already
        // gathered.
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    }
    // Two's complement by hand: FF D7 gives 65495, its top bit 1 << 15 is set, so 65495 - 65536 =
    // -41, which temperature's divisor turns into -4.1.
    if (isSigned && size < 4 && (value & (1u << (8 * size - 1))) != 0) {
        return static_cast<double>(static_cast<std::int64_t>(value) -
                                   (std::int64_t{1} << (8 * size)));
    }
    return static_cast<double>(value);
}

void member(std::string& out, std::string_view key, double value) {
    // A number cannot end in a brace, so a trailing { means no member is written yet. The caller
    // must have put that brace in first.
    if (out.back() != '{') {
        out += ',';
    }
    json::appendString(out, key);
    out += ':';
    json::appendNumber(out, value);
}

std::string at(std::size_t offset) {
    return "偏移 " + std::to_string(offset);
}

} // namespace

DecodedPayload decodeCayenneLpp(std::string_view bytes) {
    if (bytes.empty()) {
        return DecodedPayload::failure("CayenneLPP:负载为空");
    }
    // Values in the order first seen; one seen again replaces the earlier, with a warning.
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> warnings;
    // 03 67 01 10 is channel 3, type 103 and 0x0110 = 272, so temperature_3 becomes 27.2 and
    // offset moves from 0 to 4.
    for (std::size_t offset = 0; offset < bytes.size();) {
        if (bytes.size() - offset < 2) {
            return DecodedPayload::failure("CayenneLPP:" + at(offset) + " 处的通道与类型不完整");
        }
        const auto channel = static_cast<unsigned char>(bytes[offset]);
        const auto id = static_cast<unsigned char>(bytes[offset + 1]);
        const LppType* type = typeOf(id);
        // Without a known type the value's length is unknown too, so the items after it cannot be
        // found.
        if (type == nullptr) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x", id);
            return DecodedPayload::failure("CayenneLPP:" + at(offset + 1) + " 处的类型 " + hex +
                                           " 未知");
        }
        const std::size_t start = offset + 2;
        // The check above leaves start at most bytes.size(), so the subtraction cannot wrap.
        if (bytes.size() - start < type->bytes) {
            return DecodedPayload::failure("CayenneLPP:" + at(start) + " 处的 " + type->name +
                                           " 数据不完整");
        }
        const std::string_view value = bytes.substr(start, type->bytes);
        const std::string key = std::string(type->name) + "_" + std::to_string(channel);
        std::string data;
        switch (type->shape) {
        case Shape::Single:
            json::appendNumber(data, integer(value, type->bytes, type->isSigned) / type->divisor);
            break;
        case Shape::Xyz:
            data += '{';
            member(data, "x", integer(value, 2, true) / type->divisor);
            member(data, "y", integer(value.substr(2), 2, true) / type->divisor);
            member(data, "z", integer(value.substr(4), 2, true) / type->divisor);
            data += '}';
            break;
        case Shape::Gps:
            data += '{';
            // 07 A1 20 is 500000, a latitude of 50. Altitude is scaled by 100 instead: 00 03 E8 is
            // 1000 and gives 10.
            member(data, "latitude", integer(value, 3, true) / 10000);
            member(data, "longitude", integer(value.substr(3), 3, true) / 10000);
            member(data, "altitude", integer(value.substr(6), 3, true) / 100);
            data += '}';
            break;
        }
        const auto seen = std::find_if(values.begin(), values.end(),
                                       [&key](const auto& entry) { return entry.first == key; });
        if (seen != values.end()) {
            // Added at each repeat, so a key seen three times gives two warnings; it keeps its
            // first place in the output.
            warnings.push_back("CayenneLPP:" + key + " 出现多次,取最后一个");
            seen->second = std::move(data);
        } else {
            values.emplace_back(key, std::move(data));
        }
        offset = start + type->bytes;
    }
    DecodedPayload decoded;
    decoded.data = "{";
    for (const auto& [key, value] : values) {
        if (decoded.data.size() > 1) {
            decoded.data += ',';
        }
        json::appendString(decoded.data, key);
        decoded.data += ':';
        decoded.data += value;
    }
    decoded.data += '}';
    decoded.warnings = std::move(warnings);
    return decoded;
}

} // namespace ambrel
