// The concert-grand fixture as the piano's real-time half plays it: its
// parameter set at 48 kHz in 64-frame blocks with the velocity tables computed,
// and its model, built once per process (88 keys take a while; null when the
// build fails).
#pragma once

#include <memory>

#include "eng/piano/model_piano.h"
#include "tests/engine/eng/piano/piano_fixture.h"

namespace kelm_test {

constexpr float kPlayableRate = 48000.0f;
constexpr uint32_t kPlayableBlock = 64;

// The parameter set of any instrument as the real-time half plays it.
inline kelm::RParam playableParam(const std::shared_ptr<kelm::InstrumentData>& inst)
{
    kelm::RParam p = makePianoParam(inst);
    p.render.sampleRate = kPlayableRate;
    p.render.internalSampleRate = int32_t(kPlayableRate);
    p.render.blockSize = int32_t(kPlayableBlock);
    p.computeVelocityTables();
    return p;
}

inline kelm::RParam playablePianoParam()
{
    static const std::shared_ptr<kelm::InstrumentData> inst = makePianoInstrument();
    return playableParam(inst);
}

// The model of a parameter set; null when the update fails.
inline std::unique_ptr<kelm::ModelPiano> buildModel(const kelm::RParam& p)
{
    auto m = std::make_unique<kelm::ModelPiano>();
    if (!m->update(p)) m.reset();
    return m;
}

inline kelm::ModelPiano* playablePianoModel()
{
    static const std::unique_ptr<kelm::ModelPiano> model = buildModel(playablePianoParam());
    return model.get();
}

} // namespace kelm_test
