// Any payload decodes to a valid JSON object or to errors, never reading past its end.
#include "codecs/CayenneLpp.h"
#include "fuzz/Check.h"
#include "json/JsonReader.h"

#include <cstdint>
#include <string_view>

namespace {

using ambrel::fuzz::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const ambrel::DecodedPayload decoded = ambrel::decodeCayenneLpp(payload);
    check(decoded.ok() != decoded.data.empty());
    if (decoded.ok()) {
        ambrel::json::Reader reader(decoded.data);
        check(reader.peek() == ambrel::json::Kind::Object);
        reader.skipValue();
        reader.finish();
        check(!reader.failed());
    }
    return 0;
}
