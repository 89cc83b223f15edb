#include "NorvakProcessor/MidiValueEchoes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Norvak::WrapperLib;

namespace midi_value_echoes_test {
namespace {
using Host = MidiValueEchoes::Host;
constexpr uint64_t kLife = 48000;

// One step: a helper's value (`helper`) or a host value for parameter `id` at `at`,
// and what the host value is taken for.
struct Step {
    bool helper;
    uint32_t id;
    float value;
    uint64_t at;
    Host expected = Host::kUntracked;
};

void Play(const std::vector<Step>& steps)
{
    MidiValueEchoes echoes;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        if (s.helper)
            echoes.Given(s.id, s.value, s.at, s.at); // each in a block of its own
        else
            EXPECT_EQ(echoes.FromHost(s.id, s.value, s.at, kLife), s.expected) << "step " << i;
    }
}
} // namespace
} // namespace midi_value_echoes_test

namespace midi_value_echoes_test {

TEST(MidiValueEchoes, AnOlderValueComingBackIsAnEchoOnce)
{
    Play({
        {false, 7, 0.3f, 0, Host::kUntracked},
        {true, 7, 0.3f, 10},
        {true, 7, 0.6f, 20},
        {false, 8, 0.3f, 30, Host::kUntracked}, // another parameter
        {false, 7, 0.3f + 4e-6f, 30, Host::kEcho}, // through the host's own units
        {false, 7, 0.3f, 40, Host::kOwn}, // forgotten once back: the host's own now
        {false, 7, 0.6f, 50, Host::kUntracked},
    });
    Play({
        {true, 7, 0.3f, 10},
        {true, 7, 0.6f, 20},
        {false, 7, 0.6f, 30, Host::kOwn}, // the newest: no change
        {false, 7, 0.3f, 40, Host::kUntracked},
    });
    Play({
        {true, 7, 0.3f, 10},
        {true, 7, 0.6f, 20},
        {false, 7, 0.45f, 30, Host::kOwn}, // the host's own: the past is forgotten
        {false, 7, 0.3f, 40, Host::kUntracked},
    });
}

// A copy more than the life late is the host's own (automation it recorded).
TEST(MidiValueEchoes, AValueIsRecentForItsLifeOnly)
{
    Play({
        {true, 7, 0.3f, 0},
        {true, 7, 0.6f, 10},
        {false, 7, 0.3f, kLife, Host::kEcho},
    });
    Play({
        {true, 7, 0.3f, 0},
        {true, 7, 0.6f, 10},
        {false, 7, 0.3f, kLife + 1, Host::kOwn},
    });
}

// The oldest blocks' values of a parameter go first, and the parameter given a value
// least lately when all records are taken. Values of one block are one.
TEST(MidiValueEchoes, KeepsTheNewestBlocksOfTheLatestParameters)
{
    std::vector<Step> many;
    for (uint32_t k = 0; k <= MidiValueEchoes::kValues; ++k)
        many.push_back({true, 7, static_cast<float>(k) / 100.0f, k});
    many.push_back({false, 7, 0.0f, 100, Host::kOwn}); // pushed out
    Play(many);
    many.back() = {false, 7, 0.01f, 100, Host::kEcho};
    Play(many);

    std::vector<Step> params;
    for (uint32_t id = 0; id <= MidiValueEchoes::kParams; ++id) {
        params.push_back({true, id, 0.3f, id});
        params.push_back({true, id, 0.6f, id + 1000});
    }
    params.push_back({false, 0, 0.3f, 2000, Host::kUntracked});
    params.push_back({false, 1, 0.3f, 2000, Host::kEcho});
    Play(params);

    for (const bool last : {true, false}) {
        MidiValueEchoes echoes;
        constexpr uint32_t kInBlock = 10 * MidiValueEchoes::kValues;
        for (uint32_t k = 0; k < kInBlock; ++k)
            echoes.Given(7, static_cast<float>(k) / 1000.0f, 4096 + k, 4096); // one block
        echoes.Given(7, 0.9f, 8192, 8192);
        if (last)
            EXPECT_EQ(echoes.FromHost(7, static_cast<float>(kInBlock - 1) / 1000.0f, 8200, kLife), Host::kEcho);
        else
            EXPECT_EQ(echoes.FromHost(7, 0.001f, 8200, kLife), Host::kOwn) << "replaced within its block: never told";
    }
}

// A controller moves `params` parameters at `rate` messages a second each, in host
// blocks of `block` samples at 48 kHz; every 20 ms the controller tells the host
// the newest value of each, and the host hands it back `lateMs` later, at the start
// of a block, after that block's controller messages (as the VST2 entry reads
// them). With `knobs` each parameter also has a hardware knob that mirrors it (the
// product's mapping gives each parameter one), told and handed back as well. No
// copy of a value older than the newest plays as the host's own. The rows hold the
// bounds to what the product needs: 20 controllers at once with their knobs, and a
// copy that comes back within its life at blocks of 768 samples.
TEST(MidiValueEchoes, NoCopyOfAFastSweepStepsBack)
{
    struct Row {
        uint32_t block, rate, lateMs, params;
        bool knobs = false;
    };
    const Row rows[] = {
        {4096, 400, 85, 1}, // a fast knob at a large buffer
        {2048, 1000, 43, 1},
        {512, 200, 170, 1},
        {128, 400, 85, 1},
        {128, 1000, 160, 1},
        {256, 200, 10, 17},
        {256, 200, 10, 20},
        {512, 400, 85, 20},
        {512, 400, 85, 20, true},
        {768, 400, 950, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.block << "-sample blocks, " << r.rate << " messages a second, copies "
                                        << r.lateMs << " ms late, " << r.params << " parameters"
                                        << (r.knobs ? " with their knobs" : ""));
        MidiValueEchoes echoes;
        struct Copy {
            uint32_t id;
            float value;
            uint64_t due;
        };
        std::vector<Copy> copies;
        // Parameter i's knob is value i + params.
        const uint32_t ids = r.knobs ? 2 * r.params : r.params;
        std::vector<float> newest(ids, -1.0f), told(ids, -1.0f);
        const uint64_t gap = 48000 / r.rate, tick = 960, late = 48 * r.lateMs;
        uint64_t next = 0, nextTick = tick, count = 0;
        uint32_t back = 0, steppedBack = 0;
        for (uint64_t start = 0; start < 48000 * 5; start += r.block) {
            for (; next < start + r.block; next += gap, ++count)
                for (uint32_t id = 0; id < ids; ++id) {
                    newest[id] = static_cast<float>(count) * 1e-4f + static_cast<float>(id % r.params) * 1e-6f;
                    echoes.Given(id, newest[id], next, start);
                }
            for (size_t i = 0; i < copies.size();) {
                if (copies[i].due > start) {
                    ++i;
                    continue;
                }
                ++back;
                const Host answer = echoes.FromHost(copies[i].id, copies[i].value, start, kLife);
                steppedBack += answer != Host::kEcho && copies[i].value != newest[copies[i].id];
                copies.erase(copies.begin() + static_cast<std::ptrdiff_t>(i));
            }
            for (; nextTick <= start + r.block; nextTick += tick)
                for (uint32_t id = 0; id < ids; ++id)
                    if (newest[id] != told[id]) { // a tick tells changes only
                        told[id] = newest[id];
                        copies.push_back({id, newest[id], nextTick + late});
                    }
        }
        EXPECT_GT(back, 50u);
        EXPECT_EQ(steppedBack, 0u) << "of " << back << " copies";
    }
}

} // namespace midi_value_echoes_test
