#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ambrel {

// A set of small indices (of the devices or gateways of the statistics, in the order first
// seen), a bit each: adding and testing cost the same however many members there are.
class IndexSet {
public:
    // True when the index was not in the set yet.
    bool insert(std::size_t index) {
        const std::size_t word = index / 64;
        if (word >= m_words.size()) {
            m_words.resize(word + 1);
        }
        const std::uint64_t bit = std::uint64_t{1} << (index % 64);
        if ((m_words[word] & bit) != 0) {
            return false;
        }
        m_words[word] |= bit;
        ++m_size;
        return true;
    }
    bool contains(std::size_t index) const {
        const std::size_t word = index / 64;
        return word < m_words.size() && (m_words[word] >> (index % 64) & 1) != 0;
    }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // The members in increasing order.
    template <class Visit> void forEach(Visit visit) const {
        for (std::size_t word = 0; word < m_words.size(); ++word) {
            for (std::uint64_t bits = m_words[word]; bits != 0; bits &= bits - 1) {
                visit(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
            }
        }
    }

private:
    std::vector<std::uint64_t> m_words;
    std::size_t m_size = 0;
};

} // namespace ambrel
