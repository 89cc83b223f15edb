// The concert-grand fixture with its string set switched on, for tests and
// benchmarks of the manager's string and microphone stages: every key drives
// its own strings, which carry resonators on their first partials, and
// optionally four microphones, each with a cabinet reverb of three rays, every
// key a little farther from each, and (with `convolution`) a short impulse per
// microphone channel. Built once per process; null when the build fails.
// addStrings and addFourMicrophones do the same to any model.
// roomRecord() is a small algorithmic room (three early reflections per
// channel, four combs, two all-passes) for the sound's reverb.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "eng/piano/duplex_model.h"
#include "eng/piano/model_piano.h"
#include "eng/storage/reverb_params.h"
#include "tests/engine/eng/piano/string_set_fixture.h"
#include "tests/support/PlayablePiano.h"

namespace kelm_test {

// Every key of `m` drives its own strings, resonators on their first partials
// at that rate. False when the string model cannot be built.
inline bool addStrings(kelm::ModelPiano& m, float rate)
{
    m.duplexSettings = duplexSettings(rate);
    m.duplexSettings.bankBlockLength = m.shared.bankBlockLength;
    m.duplexSettings.duplexValuePerSecond = 11.0f; // the strings' ring well below the keys
    for (kelm::NoteModel& n : m.notes) n.duplexSend = 1.0f;
    return kelm::computeDuplex(m.duplexSettings, m.notes, m.duplex);
}

// Four microphones on `m`, each with a cabinet reverb of three rays and every
// key a little farther from each; with `convolution` a short impulse routed
// to each microphone channel.
inline void addFourMicrophones(kelm::ModelPiano& m, bool convolution)
{
    kelm::PolyCabinet& cabinet = m.cabinet;
    cabinet.channels = 4;
    cabinet.entries.resize(1);
    cabinet.entries[0].channels.resize(4);
    for (uint32_t mic = 0; mic < 4; ++mic) {
        kelm::PolyCabinet::Channel& ch = cabinet.entries[0].channels[mic];
        ch.noteDelays.assign(128, 0.0f);
        for (uint32_t n = 0; n < 128; ++n) ch.noteDelays[n] = 0.001f * float(mic + 1) + 2e-5f * float(n);
        ch.rayDelays = {0.0113f + 0.001f * float(mic), 0.0171f, 0.0233f};
        ch.rayFeedbacks = {0.6f, 0.55f, 0.5f};
        ch.rayGains = {0.05f, 0.04f, 0.03f};
        ch.level = 1.0f; // the room's send level
    }
    cabinet.impulses = {};
    if (convolution) {
        std::vector<float> h(4096);
        for (size_t i = 0; i < h.size(); ++i)
            h[i] = float(std::exp(-double(i) / 600.0) * std::sin(0.37 * double(i)) * 0.05);
        cabinet.impulses.addImpulse(std::make_shared<const kelm::SimdVector>(h.data(), h.size()));
        for (uint32_t mic = 0; mic < 4; ++mic)
            for (uint32_t c = 0; c < 2; ++c) cabinet.impulses.addRoute(mic * 2 + c, c, 0, 0.25f);
    }
}

inline const kelm::ModelPiano* strungModel()
{
    static const std::unique_ptr<kelm::ModelPiano> model = []() -> std::unique_ptr<kelm::ModelPiano> {
        const kelm::ModelPiano* base = playablePianoModel();
        if (base == nullptr) return nullptr;
        auto m = base->clone();
        if (!addStrings(*m, kPlayableRate)) return nullptr;
        return m;
    }();
    return model.get();
}

inline std::unique_ptr<kelm::ModelPiano> buildMikedModel(bool convolution)
{
    if (strungModel() == nullptr) return nullptr;
    auto m = strungModel()->clone();
    addFourMicrophones(*m, convolution);
    return m;
}

inline const kelm::ModelPiano* mikedModel(bool convolution)
{
    static const std::unique_ptr<kelm::ModelPiano> plain = buildMikedModel(false);
    static const std::unique_ptr<kelm::ModelPiano> convolved = buildMikedModel(true);
    return convolution ? convolved.get() : plain.get();
}

// Everything on around the strung piano's sound: the room (roomRecord, mixed
// at -12 dB) and a tremolo (8 Hz, 12 dB deep, both channels in phase) in the
// first effect slot.
inline void addRoomAndTremolo(kelm::RParam& p);

inline const kelm::ReverbParams* roomRecord()
{
    static const kelm::ReverbParams record = [] {
        kelm::ReverbParams r;
        r.kind = 3;
        r.factor = 0.5f;
        r.room.values = {0.8f, 0.4f, 0.0f, 0.5f};
        r.room.lists1 = {{0.1f, 0.9f, 0.45f}, {0.3f, 0.7f, 1.0f}};
        r.room.lists2 = {{0.0297f, 0.0371f, 0.0411f, 0.0437f}, {0.0301f, 0.0353f, 0.0419f, 0.0449f}};
        r.room.list1 = {0.005f, 0.0017f};
        r.room.list2 = {0.7f, 0.7f};
        r.entries.resize(1);
        r.entries[0].values[1] = 20.0f; // room size, m
        r.entries[0].values[3] = 1.5f; // decay, s
        return r;
    }();
    return &record;
}

inline void addRoomAndTremolo(kelm::RParam& p)
{
    p.reverb = roomRecord();
    p.user.reverb.mix = -12.0f;
    p.channelMap = {0, 1};
    p.channelMapReady = 1;
    kelm::EffectSlot& slot = p.user.effectSlots[0];
    slot.type = 1; // tremolo
    slot.on = 1;
    slot.params.assign(16, 0.0f);
    slot.params[1] = 8.0f; // Hz
    slot.params[2] = 12.0f; // dB
    slot.params[3] = 1.0f; // both channels in phase
}

} // namespace kelm_test
