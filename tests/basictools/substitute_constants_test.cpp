#include "SubstituteConstants.h"

#include <gtest/gtest.h>

using Norvak::SubstituteConstants;

TEST(SubstituteConstants, ReplacesKeysInOrderAndResolvesWholeResults)
{
    const std::map<std::string, std::string> constants = {
        {"A", "x"}, {"AB", "never"}, {"B", "A"}, {"SIZE", "2x"}, {"SKIN", "dark"}};
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"AB", "never"}, // the whole text is a key
        {"img/SKIN/SIZE/k.png", "img/dark/2x/k.png"},
        {"plain", "plain"},
        {"", ""},
        // "A" goes first, then "B" inserts an "A" that is not searched again.
        {"AB ", "xA "},
        {"A B", "x A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubstituteConstants(c.text, constants), c.result) << c.text;
    // After the replacements the result "A" is itself a key.
    EXPECT_EQ(SubstituteConstants("xB", {{"A", "z"}, {"B", ""}, {"x", "A"}}), "z");
    // A value holding its own key does not recurse.
    EXPECT_EQ(SubstituteConstants("K K", {{"K", "KK"}}), "KK KK");
}
