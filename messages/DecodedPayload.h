#pragma once

#include <string>
#include <vector>

namespace ambrel {

// What a payload codec made of a frame's payload: the decoded values as a JSON object, or the
// errors that stopped it, with the warnings and the lines a script logged.
struct DecodedPayload {
    std::string data; // a JSON object; empty when the decoding failed
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::vector<std::string> logs;

    bool ok() const { return errors.empty(); }
    static DecodedPayload failure(std::string error) {
        DecodedPayload failed;
        failed.errors.push_back(std::move(error));
        return failed;
    }
};

// The members a frame's JSON gets from its decoding: ,"decoded":{…} with
// ,"decode_warnings":[…] when the codec warned, or ,"decode_errors":[…].
std::string decodedMembers(const DecodedPayload& decoded);

} // namespace ambrel
