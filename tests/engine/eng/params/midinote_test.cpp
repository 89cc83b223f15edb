#include "eng/params/midinote.h"

#include <gtest/gtest.h>

using kelm::ChannelKeyMap;

// Engine events find their key on their own channel; all-channels events and
// channels beyond the map play on the base channel.
TEST(ChannelKeyMap, EventKeysFollowTheBaseChannelRule)
{
    ChannelKeyMap map;
    ASSERT_TRUE(map.init(2, 1));
    map.table[0 * 128 + 60] = 5;
    map.table[1 * 128 + 60] = 7;
    struct Case {
        uint32_t channel;
        int32_t number;
        uint16_t key;
    };
    const Case cases[] = {
        {0, 60, 5},
        {1, 60, 7},
        {0xfffe, 60, 7},
        {9, 60, 7},
        {0xffff, 60, ChannelKeyMap::kNoNote},
        {0x10000, 60, ChannelKeyMap::kNoNote},
        {0, -1, ChannelKeyMap::kNoNote},
        {0, 128, ChannelKeyMap::kNoNote},
        {0, 61, ChannelKeyMap::kNoNote},
    };
    for (const Case& c : cases) EXPECT_EQ(map.keyForEvent(c.channel, c.number), c.key) << c.channel << " " << c.number;
    EXPECT_EQ(ChannelKeyMap().keyForEvent(0, 60), ChannelKeyMap::kNoNote); // an empty map
}
