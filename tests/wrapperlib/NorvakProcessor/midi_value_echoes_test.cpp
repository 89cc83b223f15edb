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
            echoes.Given(s.id, s.value, s.at);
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

// The oldest values of a parameter go first, and the parameter given a value least
// lately when all records are taken.
TEST(MidiValueEchoes, KeepsTheNewestValuesOfTheLatestParameters)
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
        params.push_back({true, id, 0.6f, id});
    }
    params.push_back({false, 0, 0.3f, 100, Host::kUntracked});
    params.push_back({false, 1, 0.3f, 100, Host::kEcho});
    Play(params);
}
} // namespace midi_value_echoes_test
