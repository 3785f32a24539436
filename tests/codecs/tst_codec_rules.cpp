/*
 * Checks how a frame's device and port select a rule, and that a rule set survives being written
 * as JSON text and as a file. The matching and storage tests share one constant rule set, whose
 * order matters because the first match wins. The file part works in a temporary folder and covers
 * a missing file, things that are not regular files and a file over the size bound.
 */
#include "codecs/CodecRules.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ambrel {
namespace {

// An empty device matches any device and a missing port any port, so the second rule catches
// whatever the first does not. The third is there for its package member, which the text must
// keep.
const CodecRules kRules{{{"0080000000001000", 2, CodecRule::Codec::CayenneLpp, ""},
                         {"", std::nullopt, CodecRule::Codec::Script, "/opt/中文/d.js"},
                         {"", 3, CodecRule::Codec::Script, "/c/w.js", "/c/w-codec.yaml"}}};

TEST(CodecRules, TheFirstMatchingRuleDecodes) {
    // Addresses are compared, so match must return a pointer into the rules vector and not to a
    // copy.
    EXPECT_EQ(kRules.match("0080000000001000", 2), &kRules.rules[0]);
    EXPECT_EQ(kRules.match("0080000000001000", 3), &kRules.rules[1]);
    EXPECT_EQ(kRules.match("other", 2), &kRules.rules[1]);
    EXPECT_EQ(CodecRules{}.match("other", 2), nullptr);
}

TEST(CodecRules, TheFileKeepsTheRulesAndRefusesWhatItCannotUse) {
    const std::string text = encodeCodecRules(kRules);
    EXPECT_EQ(
        text,
        "{\n\t\"rules\": [\n"
        "\t\t{\"device\": \"0080000000001000\", \"port\": 2, \"codec\": \"cayennelpp\"},\n"
        "\t\t{\"device\": \"\", \"codec\": \"javascript\", \"file\": \"/opt/中文/d.js\"},\n"
        "\t\t{\"device\": \"\", \"port\": 3, \"codec\": \"javascript\", \"file\": \"/c/w.js\", "
        "\"package\": \"/c/w-codec.yaml\"}"
        "\n\t]\n}\n");
    EXPECT_EQ(decodeCodecRules(text).value(), kRules);
    EXPECT_EQ(decodeCodecRules(encodeCodecRules({})).value(), CodecRules{});
    // Refused are empty text, an unclosed object, a list at the top, an unknown codec, a script
    // rule without its file, and port 256.
    for (const char* broken :
         {"", "{", "[]", R"({"rules":[{"codec":"lua"}]})", R"({"rules":[{"codec":"javascript"}]})",
          R"({"rules":[{"port":256,"codec":"cayennelpp"}]})"}) {
        EXPECT_FALSE(decodeCodecRules(broken)) << broken;
    }

    QTemporaryDir dir;
    const std::string path = codecRulesFileName(dir.path().toStdString());
    EXPECT_TRUE(readCodecRulesFile(path).error().is(ErrorKind::NotFound));
    ASSERT_TRUE(writeCodecRulesFile(path, kRules));
    EXPECT_EQ(readCodecRulesFile(path).value(), kRules);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that stat puts in st_mode.
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    const std::string fifo = dir.filePath("fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so the reader has to refuse
    // it without waiting.
    EXPECT_TRUE(readCodecRulesFile(fifo).error().is(ErrorKind::NotRegularFile));
    EXPECT_TRUE(readCodecRulesFile(dir.path().toStdString()).error().is(ErrorKind::NotRegularFile));
    const std::string huge = dir.filePath("huge").toStdString();
    std::ofstream(huge) << std::string(kMaxCodecRulesFileBytes + 1, ' ');
    EXPECT_TRUE(readCodecRulesFile(huge).error().is(ErrorKind::TooLarge));
}

} // namespace
} // namespace ambrel
