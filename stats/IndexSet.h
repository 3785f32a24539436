#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace ambrel {

// A set of indices (of the devices or gateways of the statistics, in the order first seen)
// whose memory follows its members, not the largest index: a sorted vector while it is small
// (new devices come with ever larger indices, so adding one is mostly an append), a hash set
// once it is large, so an insertion never moves more than kSmall members. Every device heard by
// a gateway of its own then costs a few bytes, however many devices and gateways there are.
class IndexSet {
public:
    static constexpr std::size_t kSmall = 1024;

    IndexSet() = default;
    IndexSet(const IndexSet& other)
        : m_small(other.m_small),
          m_large(other.m_large ? std::make_unique<Large>(*other.m_large) : nullptr) {}
    IndexSet& operator=(const IndexSet& other) {
        if (this != &other) {
            *this = IndexSet(other);
        }
        return *this;
    }
    IndexSet(IndexSet&&) noexcept = default;
    IndexSet& operator=(IndexSet&&) noexcept = default;

    // True when the index was not in the set yet.
    bool insert(std::size_t index) {
        const auto member = static_cast<std::uint32_t>(index);
        if (m_large) {
            return m_large->insert(member).second;
        }
        const auto at = std::lower_bound(m_small.begin(), m_small.end(), member);
        if (at != m_small.end() && *at == member) {
            return false;
        }
        if (m_small.size() < kSmall) {
            m_small.insert(at, member);
            return true;
        }
        m_large = std::make_unique<Large>(m_small.begin(), m_small.end());
        m_large->insert(member);
        m_small = {};
        return true;
    }
    bool contains(std::size_t index) const {
        const auto member = static_cast<std::uint32_t>(index);
        if (m_large) {
            return m_large->count(member) != 0;
        }
        return std::binary_search(m_small.begin(), m_small.end(), member);
    }
    std::size_t size() const { return m_large ? m_large->size() : m_small.size(); }
    bool empty() const { return size() == 0; }

    // The members in increasing order.
    template <class Visit> void forEach(Visit visit) const {
        if (!m_large) {
            for (const std::uint32_t member : m_small) {
                visit(std::size_t{member});
            }
            return;
        }
        std::vector<std::uint32_t> sorted(m_large->begin(), m_large->end());
        std::sort(sorted.begin(), sorted.end());
        for (const std::uint32_t member : sorted) {
            visit(std::size_t{member});
        }
    }

private:
    using Large = std::unordered_set<std::uint32_t>;
    std::vector<std::uint32_t> m_small; // sorted; empty once m_large holds the members
    std::unique_ptr<Large> m_large;     // made when the set grows past kSmall
};

} // namespace ambrel
