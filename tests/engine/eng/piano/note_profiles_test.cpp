// A profile over the keyboard evaluated at key positions: each entry's curve
// sampled at the partial indices, the two entries around a key blended
// linearly by its position, the ends held, and everything added to what the
// output holds.
#include "eng/piano/note_profiles.h"

#include <vector>

#include <gtest/gtest.h>

using namespace kelm;

TEST(NoteProfiles, KeysBetweenTwoEntriesBlendThemByTheirPosition)
{
    // Entry A at key 40: partials 0..2 at 1, 2, 3; entry B at key 80: partials
    // 0..4 at 10, 20, 30, 40, 50.
    const ProfilData profile = {
        {40.0f, InterpolatedData(0.0f, 1.0f, 1.0f, 2.0f, 2.0f, 3.0f)},
        {80.0f, InterpolatedData(0.0f, 10.0f, 2.0f, 30.0f, 4.0f, 50.0f)},
    };
    const std::vector<float> a = {1, 2, 3}, b = {10, 20, 30, 40, 50};
    auto blend = [&](float d) {
        std::vector<float> v(5, 0.0f);
        for (size_t i = 0; i < 5; ++i) v[i] = (1.0f - d) * (i < a.size() ? a[i] : 0.0f) + d * b[i];
        return v;
    };
    struct Row {
        float key;
        std::vector<float> expected;
    } rows[] = {
        {20.0f, a}, // below the first entry: the first, unchanged
        {40.0f, blend(0.0f)}, // at an entry: weight 1, its neighbour added with weight 0
        {50.0f, blend(0.25f)},
        {70.0f, blend(0.75f)},
        {80.0f, b}, // at or beyond the last: the last
        {100.0f, b},
    };
    std::vector<float> keys;
    for (const Row& r : rows) keys.push_back(r.key);
    std::vector<std::vector<float>> out(keys.size());
    out[2] = {100.0f}; // what the output holds is added to
    addProfileAt(profile, keys, out);
    for (size_t k = 0; k < keys.size(); ++k) {
        std::vector<float> expected = rows[k].expected;
        if (k == 2) expected[0] += 100.0f;
        ASSERT_EQ(out[k].size(), expected.size()) << rows[k].key;
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(out[k][i], expected[i], 1e-5f) << rows[k].key << " " << i;
    }

    // One entry serves every key; no entry adds nothing.
    std::vector<std::vector<float>> single;
    addProfileAt({profile[1]}, {10.0f, 90.0f}, single);
    EXPECT_EQ(single[0], b);
    EXPECT_EQ(single[1], b);
    std::vector<std::vector<float>> none = {{7.0f}};
    addProfileAt({}, {10.0f}, none);
    EXPECT_EQ(none[0], std::vector<float>{7.0f});
}
