#include "frames/StableOrder.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {
namespace {

// Items are positions into a column of keys; both the ranked and the compared way, and both
// reading keys where the items point and reading them in place order, must give exactly
// std::stable_sort's order.
template <class Key> void expectStableOrder(const std::vector<Key>& keys) {
    std::vector<std::uint32_t> items(keys.size());
    for (std::uint32_t i = 0; i < items.size(); ++i) {
        items[i] = static_cast<std::uint32_t>(items.size() - 1 - i); // not the identity
    }
    std::vector<std::uint32_t> expected = items;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    const auto keyOf = [&](std::uint32_t item) { return keys[item]; };
    EXPECT_EQ(stablySorted(items, keyOf), expected);
    // The same items as places of a store read in place order.
    EXPECT_EQ(stablySortedPlaces(items, keys.size(), keyOf), expected);
}

TEST(StableOrder, GivesTheStableOrderForFewAndForManyDistinctKeys) {
    std::mt19937_64 random(7);
    const auto integers = [&](std::size_t count, std::int64_t low, std::int64_t high) {
        std::uniform_int_distribution<std::int64_t> pick(low, high);
        std::vector<std::int64_t> keys(count);
        std::generate(keys.begin(), keys.end(), [&] { return pick(random); });
        return keys;
    };
    // Signal levels with rows lacking one, which sort first.
    std::vector<std::int64_t> rssi = integers(50000, -140, 10);
    for (std::size_t i = 0; i < rssi.size(); i += 7) {
        rssi[i] = std::numeric_limits<std::int64_t>::min();
    }
    expectStableOrder(rssi);
    // More distinct keys than are ranked: radix sorted within a span of 2^32, compared beyond.
    expectStableOrder(integers(200000, -3'000'000'000, 1'294'967'295));
    expectStableOrder(integers(200000, 0, std::int64_t{1} << 40));
    // Exactly as many distinct keys as are ranked, and one more; texts likewise, where no
    // radix sort stands in.
    constexpr std::size_t kItems = 300000;
    const auto ranked = static_cast<std::int64_t>(stable_order::maxRanked(kItems));
    for (const std::int64_t distinct : {ranked, ranked + 1}) {
        std::vector<std::int64_t> keys = integers(kItems, 0, distinct - 1);
        for (std::int64_t k = 0; k < distinct; ++k) {
            keys[static_cast<std::size_t>(k)] = k;
        }
        expectStableOrder(keys);
        std::vector<std::string> texts(keys.size());
        std::transform(keys.begin(), keys.end(), texts.begin(),
                       [](std::int64_t k) { return std::to_string(k * 7919 % 1'000'003); });
        expectStableOrder(std::vector<std::string_view>(texts.begin(), texts.end()));
    }

    std::uniform_int_distribution<int> tenths(-200, 150);
    std::vector<double> snr(30000);
    std::generate(snr.begin(), snr.end(), [&] { return tenths(random) / 10.0; });
    snr[3] = -std::numeric_limits<double>::infinity();
    snr[4] = -0.0;
    snr[5] = 0.0;
    expectStableOrder(snr);

    const std::vector<std::string> texts = {"0102", "01", "", "FF", "0102", "01\xff", "01"};
    std::vector<std::string_view> views;
    for (std::size_t i = 0; i < 20000; ++i) {
        views.emplace_back(texts[random() % texts.size()]);
    }
    expectStableOrder(views);
    expectStableOrder(std::vector<std::string_view>{});
}

} // namespace
} // namespace ambrel
