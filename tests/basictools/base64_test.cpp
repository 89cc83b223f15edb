#include "Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Norvak;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Base64, MatchesPublishedVectors)
{
    // RFC 4648 section 10, plus bytes that use '+', '/' and the high bit
    // (encoded with python3 base64.b64encode).
    const struct {
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {Bytes(""), ""},
        {Bytes("f"), "Zg=="},
        {Bytes("fo"), "Zm8="},
        {Bytes("foo"), "Zm9v"},
        {Bytes("foob"), "Zm9vYg=="},
        {Bytes("fooba"), "Zm9vYmE="},
        {Bytes("foobar"), "Zm9vYmFy"},
        {{0x00, 0xff, 0xfe, 0x80, 0x7f, 0xfb, 0xef, 0xbe}, "AP/+gH/7774="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64::Encode(c.bytes), c.text);
        std::vector<uint8_t> decoded{1, 2, 3};
        EXPECT_TRUE(Base64::Decode(c.text, decoded)) << c.text;
        EXPECT_EQ(decoded, c.bytes) << c.text;
    }
}

TEST(Base64, BadTextKeepsTheBytesBeforeTheFault)
{
    const struct {
        const char* text;
        bool ok;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"Zm9v", true, Bytes("foo")},
        {"Zm8", true, Bytes("fo")}, // padding left out
        {"Zm9v!mFy", false, Bytes("foo")},
        {"Zm9vY!Fy", false, Bytes("foo")}, // one character of the next byte is not enough
        {"Zm9vYm!y", false, Bytes("foob")},
        {"Zm9 v", false, Bytes("fo")}, // no white space inside
        {"Zm9vY", false, Bytes("foo")}, // a lone final character
        {"Zg==Zg==", false, Bytes("f")}, // data after the padding
        {"Zg===", false, Bytes("f")},
        {"Zg=", false, Bytes("f")},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> decoded;
        EXPECT_EQ(Base64::Decode(c.text, decoded), c.ok) << c.text;
        EXPECT_EQ(decoded, c.bytes) << c.text;
    }
}

} // namespace
