// The silence flags the processor gives its output buses: a channel is silent when
// none of every tenth sample exceeds 0.000132184039 in magnitude; a bus the
// component does not have, or an inactive one, gets none.
#include "vst3/BaseProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace Norvak::test {
namespace {

using Steinberg::Vst::AudioBusBuffers;
using Steinberg::Vst::ProcessData;

TEST(ProcessorSilenceFlags, EveryTenthSampleAboveTheThresholdCounts)
{
    // Without a description initialize fails, after it added the stereo output bus.
    auto* processor = new WrapperLib::BaseProcessor();
    processor->initialize(nullptr);
    struct Case {
        const char* what;
        int32_t at; // the one sample that is not 0 (-1: none)
        float value;
        bool silent;
    };
    const Case cases[] = {
        {"all zero", -1, 0.0f, true},
        {"sound at sample 0", 0, 0.5f, false},
        {"sound at sample 20", 20, -0.01f, false},
        {"sound between the tenth samples", 15, 1.0f, true},
        // The threshold itself is no float: the nearest one lies just above it.
        {"the float below the threshold", 30, std::nextafter(0.000132184039f, 0.0f), true},
        {"the float nearest the threshold", 30, 0.000132184039f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> left(64, 0.0f), right(64, 0.0f);
        if (c.at >= 0) left[static_cast<size_t>(c.at)] = c.value;
        float* channels[] = {left.data(), right.data()};
        AudioBusBuffers buses[2]{};
        buses[0].numChannels = 2;
        buses[0].channelBuffers32 = channels;
        buses[0].silenceFlags = 0xF0;
        buses[1].numChannels = 2;
        buses[1].channelBuffers32 = channels;
        buses[1].silenceFlags = 0xF0;
        ProcessData data{};
        data.numSamples = 64;
        data.numOutputs = 2; // the second bus is not the component's
        data.outputs = buses;
        processor->UpdateSilenceFlags(data);
        EXPECT_EQ(buses[0].silenceFlags, (c.silent ? 1u : 0u) | 2u);
        EXPECT_EQ(buses[1].silenceFlags, 0u);
    }
    processor->terminate();
    processor->release();
}

} // namespace
} // namespace Norvak::test
