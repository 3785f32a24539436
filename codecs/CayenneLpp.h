#pragma once

#include "messages/DecodedPayload.h"

#include <string_view>

namespace ambrel {

// The Cayenne Low Power Payload: a run of (channel, type, value) items. Each value is keyed
// "<type>_<channel>" as the public network servers key it ("temperature_3", "digital_in_1"):
// digital_in, digital_out, analog_in, analog_out, luminosity, presence, temperature,
// relative_humidity, accelerometer {x, y, z}, barometric_pressure, gyrometer {x, y, z} and
// gps {latitude, longitude, altitude}. An empty payload, an unknown type or a value cut short
// is an error naming its offset; nothing is ever read past the end.
DecodedPayload decodeCayenneLpp(std::string_view bytes);

} // namespace ambrel
