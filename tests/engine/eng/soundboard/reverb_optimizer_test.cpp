#include "eng/soundboard/reverb_optimizer.h"

#include "bas/error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelm {
namespace {

TEST(ReverbOptimizer, CombResponseAndCostAgainstReferences)
{
    // References: python3 with cmath, g z / (1 - fb z), z = exp(-2 pi i f ceil(d rate) / rate).
    const auto c = combResponse(440.0, 0.00731, 0.7, -0.3, 48000.0);
    EXPECT_NEAR(c.real(), 0.12367472443988042, 1e-9);
    EXPECT_NEAR(c.imag(), 0.24356801452957016, 1e-9);
    const auto whole = combResponse(1000.0, 0.001, 0.5, 2.0, 48000.0); // 48 samples: z = 1
    EXPECT_NEAR(whole.real(), 4.0, 1e-9);
    EXPECT_NEAR(whole.imag(), 0.0, 1e-9);
    EXPECT_TRUE(std::isnan(combResponse(0.0, 0.001, 1.0, 1.0, 48000.0).real())); // zero denominator
    EXPECT_NEAR(spectralFlatnessCost({1.0, 10.0, 100.0, 0.0}), 53.61928082638698, 1e-9);
}

// Two microphones of one group, each with a handful of rays; a grid of 40 bands.
ReverbOptimizer::Input cabinetInput()
{
    ReverbOptimizer::Input in;
    in.sampleRate = 48000.0f;
    in.lines.resize(2);
    in.lines[0] = {{0.0031f, 0.0032f, 0.0047f, 0.0061f}, {0.3f, 0.3f, 0.25f, 0.2f}, {0.8f, -0.7f, 0.5f, -0.4f}, 0.0f, 0};
    in.lines[1] = {{0.0029f, 0.0035f, 0.0052f}, {0.3f, 0.28f, 0.2f}, {-0.6f, 0.9f, 0.3f}, 0.0002f, 0};
    in.allpassDelays = {0.0011f, 0.0017f};
    in.allpassGains = {0.5f, -0.4f};
    in.percentages = {-3.0f, -1.5f, 1.5f, 3.0f};
    in.costLimit = 1e30f;
    for (int k = 0; k < 40; ++k) in.frequencies.push_back(100.0f * std::pow(1.12f, float(k)));
    return in;
}

TEST(ReverbOptimizer, MovesDelaysWithinThePercentagesAndCachesTheResult)
{
    const ReverbOptimizer::Input original = cabinetInput();
    ReverbOptimizer opt;
    ReverbOptimizer::Input first = original;
    ASSERT_TRUE(opt.optimise(first));
    EXPECT_EQ(opt.searchCount(), 1u);
    bool moved = false;
    for (size_t j = 0; j < 2; ++j) {
        std::vector<float> in = original.lines[j].delays, out = first.lines[j].delays;
        std::sort(out.begin(), out.end());
        for (float d : out) {
            // Every delay lies within 3 % of one of the input delays.
            bool near = false;
            for (float i : in) near = near || std::fabs(d - i) <= 0.03f * i * 1.0001f;
            EXPECT_TRUE(near) << d;
        }
        moved = moved || out != in;
        EXPECT_TRUE(std::is_sorted(first.lines[j].delays.begin(), first.lines[j].delays.end()));
    }
    EXPECT_TRUE(moved);

    // The same input again: no search, the same delays.
    ReverbOptimizer::Input second = original;
    ASSERT_TRUE(opt.optimise(second));
    EXPECT_EQ(opt.searchCount(), 1u);
    for (size_t j = 0; j < 2; ++j) EXPECT_EQ(second.lines[j].delays, first.lines[j].delays);
    // A changed gain searches again; empty percentages leave the input as it is.
    ReverbOptimizer::Input third = original;
    third.lines[1].gains[0] = -0.5f;
    ASSERT_TRUE(opt.optimise(third));
    EXPECT_EQ(opt.searchCount(), 2u);
    ReverbOptimizer::Input none = original;
    none.percentages.clear();
    none.lines[0].delays = {0.005f, 0.001f, 0.002f, 0.003f}; // not even sorted
    ASSERT_TRUE(opt.optimise(none));
    EXPECT_EQ(none.lines[0].delays, (std::vector<float>{0.005f, 0.001f, 0.002f, 0.003f}));
    EXPECT_EQ(opt.searchCount(), 2u);
}

TEST(ReverbOptimizer, CostLimitBelowEveryCostKeepsTheDelays)
{
    ReverbOptimizer::Input in = cabinetInput();
    in.costLimit = -1.0f;
    const ReverbOptimizer::Input original = in;
    ReverbOptimizer opt;
    ASSERT_TRUE(opt.optimise(in));
    for (size_t j = 0; j < 2; ++j) EXPECT_EQ(in.lines[j].delays, original.lines[j].delays);
}

TEST(ReverbOptimizer, NonDecayingLinesAndUndefinedCostsChangeNothing)
{
    // Line 1 holds a comb with feedback 1: at 0 Hz its response is not a number,
    // so every cost of group 0 is undefined. Line 2 (its own group) has a comb that
    // grows (feedback 1.5): left as it is, with a warning.
    ReverbOptimizer::Input in = cabinetInput();
    in.frequencies.insert(in.frequencies.begin(), 0.0f);
    in.lines[1].feedbacks[1] = 1.0f;
    in.lines.push_back({{0.004f, 0.0045f}, {1.5f, 0.2f}, {0.5f, 0.5f}, 0.0f, 1});
    const ReverbOptimizer::Input original = in;
    ReverbOptimizer opt;
    ScopedReportCapture capture;
    ASSERT_TRUE(opt.optimise(in));
    for (size_t j = 0; j < 3; ++j) EXPECT_EQ(in.lines[j].delays, original.lines[j].delays) << "line " << j;
    size_t warnings = 0;
    for (const auto& r : capture.reports()) warnings += r.level == kReportWarning;
    EXPECT_EQ(warnings, 1u);
}

TEST(ReverbOptimizer, UnorderedDelaysAreRefused)
{
    ReverbOptimizer::Input in = cabinetInput();
    std::swap(in.lines[0].delays[0], in.lines[0].delays[1]);
    const ReverbOptimizer::Input original = in;
    ReverbOptimizer opt;
    ScopedReportCapture capture;
    EXPECT_FALSE(opt.optimise(in));
    EXPECT_EQ(in.lines[0].delays, original.lines[0].delays);
    EXPECT_EQ(opt.searchCount(), 0u);
}

} // namespace
} // namespace kelm
