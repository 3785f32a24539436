#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace ambrel {

// The order a statistics table shows its entries in (devices or gateways, by their index in
// the statistics): first seen, or sorted by a key, stable, a descending sort being the exact
// reverse of the ascending one. Entries seen after the last sort follow in the order first
// seen, as new rows of any table do, until the next sort.
class LinkOrder {
public:
    std::size_t size() const { return m_entries.size(); }
    // The entry shown at `position`, which is below size().
    std::uint32_t entryAt(std::size_t position) const { return m_entries[position]; }
    // Where `entry` is shown; none when it is not.
    std::optional<std::size_t> positionOf(std::uint32_t entry) const {
        const auto found = std::find(m_entries.begin(), m_entries.end(), entry);
        if (found == m_entries.end()) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(found - m_entries.begin());
    }
    // Changes whenever entries already shown move.
    std::uint64_t version() const { return m_version; }

    // Follows a table that now has `entries` entries: the new ones go last. A table that
    // shrank was cleared: the order starts again, in the order first seen.
    void follow(std::size_t entries) {
        if (entries < m_entries.size()) {
            m_entries.clear();
            m_entries.shrink_to_fit();
            ++m_version;
        }
        const auto first = static_cast<std::uint32_t>(m_entries.size());
        m_entries.resize(entries);
        std::iota(m_entries.begin() + first, m_entries.end(), first);
    }

    // Orders the entries of `links` by `keyOf(link)`; the order first seen when `ascending` is
    // none.
    template <class Links, class KeyOf>
    void sort(const Links& links, KeyOf keyOf, std::optional<bool> ascending) {
        ++m_version;
        m_entries.resize(links.size());
        std::iota(m_entries.begin(), m_entries.end(), std::uint32_t{0});
        if (!ascending) {
            return;
        }
        using Key = decltype(keyOf(links[0]));
        std::vector<std::pair<Key, std::uint32_t>> keyed;
        keyed.reserve(links.size());
        for (std::uint32_t entry = 0; entry < links.size(); ++entry) {
            Key key = keyOf(links[entry]);
            if constexpr (std::is_floating_point_v<Key>) {
                key = std::isnan(key) ? -std::numeric_limits<Key>::infinity() : key; // ordered
            }
            keyed.emplace_back(std::move(key), entry);
        }
        // Ties keep the order first seen: the entry's index breaks them.
        std::sort(keyed.begin(), keyed.end());
        std::transform(keyed.begin(), keyed.end(), m_entries.begin(),
                       [](const auto& pair) { return pair.second; });
        if (!*ascending) {
            std::reverse(m_entries.begin(), m_entries.end());
        }
    }

private:
    std::vector<std::uint32_t> m_entries;
    std::uint64_t m_version = 0;
};

} // namespace ambrel
