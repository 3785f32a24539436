#pragma once

// A test plan of every expectation over every device heard, for the benchmarks that measure
// what judging costs.
inline constexpr const char* kBenchPlan = R"(name: bench
devices:
  - eui: "*"
    expect:
      interval: {nominal: 600s, tolerance: 10%}
      silence: {max: 1200s}
      fcnt: {max_gap: 0, resets: 0, duplicates: 0}
      loss: {max_percent: 1}
      ports: [1, 2, 3, 4]
      payload_size: {1: [1, 51], 2: [1, 51]}
      datarate: {allowed: [SF7BW125, SF8BW125], adr: true}
      channels: {must_use: [868.1, 868.3, 868.5], max_share: 40%}
      duty_cycle: {hour_max: 1%, day_max: 30s}
      radio: {rssi_min: -120, snr_margin_min: 5, gateways_min: 1}
      decode: {errors: 0, warnings: 0}
      values:
        - {path: temperature_1, range: [-40, 85], max_step: 5}
)";
