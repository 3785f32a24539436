#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace ambrel {

// Positions of texts that their owner keeps (entries in the order first seen), found by the
// text. Open addressing: each slot holds a hash of its text beside the position, so a text that
// is not there is found missing without touching any entry (the common case while a feed brings
// new devices), and one that is there costs one comparison. Eight bytes a slot, at most half of
// them used.
//
// `keyAt(position)` gives the text of the entry at a position; the index never copies texts.
class TextIndex {
public:
    // Where a text is, or where it would go.
    struct Probe {
        std::optional<std::uint32_t> position;
        std::uint32_t tag = 0;
        std::size_t slot = 0;
    };

    template <class KeyAt> Probe probe(std::string_view text, const KeyAt& keyAt) const {
        Probe probe;
        probe.tag = tagOf(text);
        if (m_slots.empty()) {
            return probe;
        }
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t slot = probe.tag & mask;; slot = (slot + 1) & mask) {
            const Slot& at = m_slots[slot];
            if (at.positionPlusOne == 0) {
                probe.slot = slot;
                return probe;
            }
            if (at.tag == probe.tag && keyAt(at.positionPlusOne - 1) == text) {
                probe.position = at.positionPlusOne - 1;
                probe.slot = slot;
                return probe;
            }
        }
    }

    template <class KeyAt>
    std::optional<std::uint32_t> find(std::string_view text, const KeyAt& keyAt) const {
        return probe(text, keyAt).position;
    }

    // Adds the text of a probe that found it missing, at `position`.
    void insert(const Probe& probe, std::uint32_t position) {
        if ((m_used + 1) * 2 > m_slots.size()) {
            grow();
            place(probe.tag, position);
        } else {
            m_slots[probe.slot] = {probe.tag, position + 1};
        }
        ++m_used;
    }

    std::size_t size() const { return m_used; }
    void clear() {
        m_slots = {};
        m_used = 0;
    }

private:
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t positionPlusOne = 0; // 0: empty
    };

    static std::uint32_t tagOf(std::string_view text) {
        const std::size_t hash = std::hash<std::string_view>{}(text);
        return static_cast<std::uint32_t>(hash ^ (hash >> 32));
    }

    void place(std::uint32_t tag, std::uint32_t position) {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t slot = tag & mask;
        while (m_slots[slot].positionPlusOne != 0) {
            slot = (slot + 1) & mask;
        }
        m_slots[slot] = {tag, position + 1};
    }

    void grow() {
        std::vector<Slot> old(std::max<std::size_t>(16, m_slots.size() * 2));
        old.swap(m_slots);
        for (const Slot& slot : old) {
            if (slot.positionPlusOne != 0) {
                place(slot.tag, slot.positionPlusOne - 1);
            }
        }
    }

    std::vector<Slot> m_slots; // a power of two of them, or none
    std::size_t m_used = 0;
};

} // namespace ambrel
