#include "core/TextIndex.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ambrel {
namespace {

// Texts added in the order first seen, as the statistics and the plan judge add devices: every
// one found at its position through the index's growth, texts near them (a prefix, one more
// byte, the empty text) not found, and nothing found once cleared.
TEST(TextIndex, FindsEveryTextAddedAndNoOther) {
    std::vector<std::string> texts;
    TextIndex index;
    const auto keyAt = [&](std::uint32_t at) { return std::string_view(texts[at]); };
    constexpr int kTexts = 50'000;
    for (int i = 0; i < kTexts; ++i) {
        char text[17];
        std::snprintf(text, sizeof text, "00800000%08x", static_cast<unsigned>(i) * 7919U);
        const TextIndex::Probe probe = index.probe(text, keyAt);
        ASSERT_FALSE(probe.position) << text;
        texts.push_back(text);
        index.insert(probe, static_cast<std::uint32_t>(texts.size() - 1));
    }
    EXPECT_EQ(index.size(), std::size_t(kTexts));
    for (std::uint32_t at = 0; at < texts.size(); ++at) {
        ASSERT_EQ(index.find(texts[at], keyAt), at);
        ASSERT_FALSE(index.find(texts[at] + "0", keyAt)); // every text has 16 bytes
        ASSERT_FALSE(
            index.find(std::string_view(texts[at]).substr(0, texts[at].size() - 1), keyAt));
    }
    EXPECT_FALSE(index.find("", keyAt));
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_FALSE(index.find(texts.front(), keyAt));
}

} // namespace
} // namespace ambrel
