#include "dsp/impulse_set.h"

#include "report_counting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kelm {
namespace {

SharedSamples samplesOf(std::vector<float> v) { return std::make_shared<const SimdVector>(v.data(), v.size()); }

std::string hexOf(const ImpulseSet::Digest& d)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) s += digits[b >> 4], s += digits[b & 15];
    return s;
}

// Three impulses told apart by their first sample; routes 0->0 (a), 1->0 (b),
// 1->1 (c), 0->1 (a).
ImpulseSet threeImpulses()
{
    ImpulseSet s;
    for (float v : {1.0f, 2.0f, 3.0f}) s.addImpulse(samplesOf({v, 0, 0, 0}));
    s.addRoute(0, 0, 0, 1.0f);
    s.addRoute(1, 0, 1, 1.0f);
    s.addRoute(1, 1, 2, 1.0f);
    s.addRoute(0, 1, 0, 0.5f);
    return s;
}

TEST(ImpulseSetEdit, RemoveRoutesMatchesWildcardsAndRenumbersTheImpulsesLeft)
{
    struct Case {
        uint64_t input, output;
        std::vector<float> impulsesLeft; // first samples, in order
        std::vector<uint64_t> routeImpulses; // impulse index of each route left
    };
    const uint64_t any = ImpulseSet::kAny;
    const Case cases[] = {
        {1, 0, {1, 3}, {0, 1, 0}},
        {1, any, {1}, {0, 0}},
        {any, 1, {1, 2}, {0, 1}},
        {0, any, {2, 3}, {0, 1}},
        {any, any, {}, {}},
        {5, any, {1, 2, 3}, {0, 1, 2, 0}},
    };
    for (const Case& c : cases) {
        ImpulseSet s = threeImpulses();
        s.removeRoutes(c.input, c.output);
        std::vector<float> firsts;
        for (const auto& imp : s.impulses) firsts.push_back(imp.samples->data[0]);
        std::vector<uint64_t> indices;
        for (const auto& r : s.routes) indices.push_back(r.impulse);
        EXPECT_EQ(firsts, c.impulsesLeft) << c.input << " " << c.output;
        EXPECT_EQ(indices, c.routeImpulses) << c.input << " " << c.output;
        // The digests moved with their impulses.
        for (const auto& imp : s.impulses) EXPECT_EQ(imp.digest, digestOfSamples(imp.samples->data, 4));
    }
}

TEST(ImpulseSetEdit, SliceSharesTheVectorsAndMixesTheWindowIntoTheDigest)
{
    ImpulseSet source;
    source.addImpulse(samplesOf({1.0f, -2.5f, 0.125f}));
    std::vector<float> longer(20, 0.5f);
    source.addImpulse(samplesOf(longer));
    source.addRoute(0, 0, 0, 1.0f);
    source.addRoute(0, 1, 1, 2.0f);
    source.plan.set(64, 256, 1024);

    ImpulseSet head;
    ASSERT_TRUE(head.slice(source, 0, 512));
    // References: python3, md5(struct.pack('<3f', 1, -2.5, 0.125)) XOR md5(struct.pack('<QQ', from, to)).
    EXPECT_EQ(hexOf(head.impulses[0].digest), "75abccb76d63cce6f228a8bd0a36ad08");
    EXPECT_EQ(head.impulses[0].samples.get(), source.impulses[0].samples.get());
    EXPECT_EQ(head.impulses[0].offset, 0u);
    EXPECT_EQ(head.impulses[0].length, 3u);
    EXPECT_EQ(head.impulses[1].length, 20u);
    EXPECT_EQ(head.routes, source.routes);
    EXPECT_EQ(head.plan, source.plan);

    ImpulseSet mid;
    ASSERT_TRUE(mid.slice(source, 4, 8));
    EXPECT_EQ(hexOf(mid.impulses[0].digest), "75d44bb6338a8d95278ad08f02303fe5");
    // A window starting beyond the vector is empty; offsets are absolute.
    EXPECT_EQ(mid.impulses[0].offset, 0u);
    EXPECT_EQ(mid.impulses[0].length, 0u);
    EXPECT_EQ(mid.impulses[1].offset, 4u);
    EXPECT_EQ(mid.impulses[1].length, 4u);

    // Equal slices of equal sets are equal; other windows are not.
    ImpulseSet again;
    again.slice(source, 4, 8);
    EXPECT_TRUE(again.equals(mid));
    EXPECT_FALSE(head.equals(mid));

    // A start that is not a multiple of 4 is refused and the set kept.
    const auto counts = dsptest::reportsOf("dsp/impulse_set", [&] { EXPECT_FALSE(mid.slice(source, 6, 8)); });
    EXPECT_EQ(counts.internalErrors, 1u);
    EXPECT_EQ(mid.impulses[1].offset, 4u);
}

} // namespace
} // namespace kelm
