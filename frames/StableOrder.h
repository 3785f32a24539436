#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ambrel {

// Stable ascending order of a table's rows by a key. The rows are ranked by their key's place
// among the distinct keys and placed by one counting pass: a column of a large table mostly
// holds few distinct values (devices, gateways, signal levels, channels), and even a million
// devices among ten million rows are ranked far faster than the rows are compared (each
// comparison of two texts reads two places in gigabytes of them). Keys distinct in most rows
// are radix sorted where they are integers of a narrow span, and compared otherwise.
namespace stable_order {

// How many distinct keys the rows may have for ranking them to pay: half the rows.
inline std::size_t maxRanked(std::size_t items) {
    return std::max<std::size_t>(std::size_t{1} << 16, items / 2);
}

// Where the distinct keys are kept: a text key is copied into chunks of its own, so that the
// keys are compared where they lie side by side, not where each row holds its text; other keys
// are values already.
template <class Key> struct KeptKeys {
    Key keep(const Key& key) { return key; }
};
template <> struct KeptKeys<std::string_view> {
    static constexpr std::size_t kChunk = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> chunks;
    std::size_t used = kChunk;

    std::string_view keep(std::string_view key) {
        if (key.size() > kChunk) {
            chunks.push_back(std::make_unique<char[]>(key.size()));
            std::copy(key.begin(), key.end(), chunks.back().get());
            return {chunks.back().get(), key.size()};
        }
        if (used + key.size() > kChunk) {
            chunks.push_back(std::make_unique<char[]>(kChunk));
            used = 0;
        }
        char* at = chunks.back().get() + used;
        std::copy(key.begin(), key.end(), at);
        used += key.size();
        return {at, key.size()};
    }
};

// Distinct keys, each numbered in the order first seen, up to a limit.
template <class Key> class DistinctKeys {
public:
    explicit DistinctKeys(std::size_t maxKeys) : m_maxKeys(maxKeys) {}

    // The key's number, or nothing once more than the limit of keys were seen.
    std::optional<std::uint32_t> numberOf(const Key& key) {
        std::size_t slot = mix(std::hash<Key>{}(key));
        for (;; slot = (slot + 1) & (m_slots.size() - 1)) {
            const std::uint32_t at = m_slots[slot];
            if (at == kEmpty) {
                break;
            }
            if (m_keys[at] == key) {
                return at;
            }
        }
        if (m_keys.size() == m_maxKeys) {
            return std::nullopt;
        }
        const auto number = static_cast<std::uint32_t>(m_keys.size());
        m_keys.push_back(m_kept.keep(key));
        if (2 * m_keys.size() > m_slots.size()) {
            grow(); // at most half full
        } else {
            m_slots[slot] = number;
        }
        return number;
    }

    // For each key's number, its place in the ascending order of the keys.
    std::vector<std::uint32_t> ranks() const {
        std::vector<std::uint32_t> byKey(m_keys.size());
        for (std::uint32_t i = 0; i < byKey.size(); ++i) {
            byKey[i] = i;
        }
        std::sort(byKey.begin(), byKey.end(),
                  [this](std::uint32_t a, std::uint32_t b) { return m_keys[a] < m_keys[b]; });
        std::vector<std::uint32_t> rank(m_keys.size());
        for (std::uint32_t place = 0; place < byKey.size(); ++place) {
            rank[byKey[place]] = place;
        }
        return rank;
    }

private:
    static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

    // The library's hash of an integer is the integer itself: spread it over the slots.
    std::size_t mix(std::size_t hash) const {
        return static_cast<std::size_t>(
            (static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> (64 - m_slotBits));
    }

    void grow() {
        ++m_slotBits;
        m_slots.assign(std::size_t{1} << m_slotBits, kEmpty);
        for (std::uint32_t number = 0; number < m_keys.size(); ++number) {
            std::size_t slot = mix(std::hash<Key>{}(m_keys[number]));
            while (m_slots[slot] != kEmpty) {
                slot = (slot + 1) & (m_slots.size() - 1);
            }
            m_slots[slot] = number;
        }
    }

    const std::size_t m_maxKeys;
    KeptKeys<Key> m_kept;
    int m_slotBits = 12;
    std::vector<std::uint32_t> m_slots = std::vector<std::uint32_t>(std::size_t{1} << 12, kEmpty);
    std::vector<Key> m_keys;
};

// Counting sort of the items by rank[numberOf(item)].
template <class Item, class NumberOf>
std::vector<Item> byRanks(const std::vector<Item>& items, const std::vector<std::uint32_t>& rank,
                          NumberOf numberOf) {
    std::vector<std::size_t> next(rank.size() + 1, 0);
    for (const Item& item : items) {
        ++next[rank[numberOf(item)] + 1];
    }
    for (std::size_t r = 1; r < next.size(); ++r) {
        next[r] += next[r - 1];
    }
    std::vector<Item> sorted(items.size());
    for (const Item& item : items) {
        sorted[next[rank[numberOf(item)]]++] = item;
    }
    return sorted;
}

// Counting sort over the rank of each item's key; nothing when the keys are too many.
template <class Key, class Item, class KeyOf>
std::optional<std::vector<Item>> byRank(const std::vector<Item>& items, KeyOf keyOf) {
    DistinctKeys<Key> distinct(maxRanked(items.size()));
    std::vector<std::uint32_t> numbers(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto number = distinct.numberOf(keyOf(items[i]));
        if (!number) {
            return std::nullopt;
        }
        numbers[i] = *number;
    }
    std::vector<std::uint32_t> order(items.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (const std::uint32_t i :
         byRanks(order, distinct.ranks(), [&](std::uint32_t at) { return numbers[at]; })) {
        sorted.push_back(items[i]);
    }
    return sorted;
}

// LSD radix sort of (key - lowest, position) packed in 64 bits, for integer keys spanning less
// than 2^32 (arrival numbers, counters); nothing when they span more.
template <class Item, class KeyOf>
std::optional<std::vector<Item>> byRadix(const std::vector<Item>& items, KeyOf keyOf) {
    if (items.empty() || items.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    std::int64_t lowest = keyOf(items.front());
    std::int64_t highest = lowest;
    for (const Item& item : items) {
        const std::int64_t key = keyOf(item);
        lowest = std::min(lowest, key);
        highest = std::max(highest, key);
    }
    const auto span = static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest);
    if (span > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> packed(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::uint64_t offset =
            static_cast<std::uint64_t>(keyOf(items[i])) - static_cast<std::uint64_t>(lowest);
        packed[i] = offset << 32 | i;
    }
    std::vector<std::uint64_t> spare(items.size());
    for (int shift = 32; shift < 64 && (span >> (shift - 32)) != 0; shift += 8) {
        std::array<std::size_t, 257> next{};
        for (const std::uint64_t value : packed) {
            ++next[((value >> shift) & 0xff) + 1];
        }
        for (std::size_t digit = 1; digit < next.size(); ++digit) {
            next[digit] += next[digit - 1];
        }
        for (const std::uint64_t value : packed) {
            spare[next[(value >> shift) & 0xff]++] = value;
        }
        packed.swap(spare);
    }
    std::vector<Item> sorted(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        sorted[i] = items[packed[i] & 0xffffffffu];
    }
    return sorted;
}

template <class Key, class Item, class KeyOf>
std::vector<Item> byComparison(const std::vector<Item>& items, KeyOf keyOf) {
    // Sorting (key, position) pairs is a strict total order, so it gives the stable result.
    std::vector<std::pair<Key, std::uint32_t>> keyed;
    keyed.reserve(items.size());
    for (std::uint32_t i = 0; i < items.size(); ++i) {
        keyed.emplace_back(keyOf(items[i]), i);
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (const auto& entry : keyed) {
        sorted.push_back(items[entry.second]);
    }
    return sorted;
}

} // namespace stable_order

// The items in stable ascending order of keyOf(item). Key is hashable and ordered by <.
template <class Item, class KeyOf>
std::vector<Item> stablySorted(const std::vector<Item>& items, KeyOf keyOf) {
    using Key = std::decay_t<decltype(keyOf(items.front()))>;
    if (auto sorted = stable_order::byRank<Key>(items, keyOf)) {
        return std::move(*sorted);
    }
    if constexpr (std::is_same_v<Key, std::int64_t>) {
        if (auto sorted = stable_order::byRadix(items, keyOf)) {
            return std::move(*sorted);
        }
    }
    return stable_order::byComparison<Key>(items, keyOf);
}

// The same for items that are places 0 … places - 1 of a store whose keys are read fastest in
// place order (a table's rows, kept in arrival order while the items come in the order of the
// sort before): each place's key is read once, in place order, and the items are placed from
// what that gave, never reading a key where an item points.
template <class KeyOf>
std::vector<std::uint32_t> stablySortedPlaces(const std::vector<std::uint32_t>& items,
                                              std::size_t places, KeyOf keyOf) {
    using Key = std::decay_t<decltype(keyOf(std::uint32_t{0}))>;
    stable_order::DistinctKeys<Key> distinct(stable_order::maxRanked(places));
    std::vector<std::uint32_t> numbers(places);
    std::uint32_t place = 0;
    for (; place < places; ++place) {
        const auto number = distinct.numberOf(keyOf(place));
        if (!number) {
            break;
        }
        numbers[place] = *number;
    }
    if (place == places) {
        return stable_order::byRanks(items, distinct.ranks(),
                                     [&](std::uint32_t item) { return numbers[item]; });
    }
    numbers = {};
    // Keys too many to rank: gathered in place order, then sorted through.
    std::vector<Key> keys;
    keys.reserve(places);
    for (place = 0; place < places; ++place) {
        keys.push_back(keyOf(place));
    }
    const auto gathered = [&](std::uint32_t item) -> const Key& { return keys[item]; };
    if constexpr (std::is_same_v<Key, std::int64_t>) {
        if (auto sorted = stable_order::byRadix(items, gathered)) {
            return std::move(*sorted);
        }
    }
    return stable_order::byComparison<Key>(items, gathered);
}

} // namespace ambrel
