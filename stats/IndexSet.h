#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace ambrel {

// A set of indices (of the devices or gateways of the statistics, in the order first seen)
// whose memory follows its members, not the largest index: a sorted vector, four bytes a member,
// as long as no insertion would move more than kMaxMoved of them (new devices come with ever
// larger indices, so adding one is an append, also for a gateway that hears a million of them),
// a hash set after. Every device heard by a gateway of its own then costs a few bytes, however
// many devices and gateways there are.
class IndexSet {
public:
    static constexpr std::size_t kMaxMoved = 1024;

    IndexSet() = default;
    IndexSet(const IndexSet& other)
        : m_sorted(other.m_sorted),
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
        if (m_sorted.empty() || member > m_sorted.back()) {
            m_sorted.push_back(member);
            return true;
        }
        const auto at = std::lower_bound(m_sorted.begin(), m_sorted.end(), member);
        if (*at == member) {
            return false;
        }
        if (m_sorted.end() - at <= static_cast<std::ptrdiff_t>(kMaxMoved)) {
            m_sorted.insert(at, member);
            return true;
        }
        m_large = std::make_unique<Large>(m_sorted.begin(), m_sorted.end());
        m_large->insert(member);
        m_sorted = {};
        return true;
    }
    bool contains(std::size_t index) const {
        const auto member = static_cast<std::uint32_t>(index);
        if (m_large) {
            return m_large->count(member) != 0;
        }
        return std::binary_search(m_sorted.begin(), m_sorted.end(), member);
    }
    std::size_t size() const { return m_large ? m_large->size() : m_sorted.size(); }
    bool empty() const { return size() == 0; }

    // The members in increasing order.
    template <class Visit> void forEach(Visit visit) const {
        if (!m_large) {
            for (const std::uint32_t member : m_sorted) {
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
    std::vector<std::uint32_t> m_sorted; // sorted; empty once m_large holds the members
    std::unique_ptr<Large> m_large;      // made when an insertion would move more than kMaxMoved
};

} // namespace ambrel
