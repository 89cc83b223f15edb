// The engine instance's one entry for values from outside while it runs:
// public parameters, MIDI-mapping actions and the host's audio configuration.
// Values go into the settings holder through parameter paths; the ones the
// audio thread reacts to at once are also posted as engine events.
#pragma once

#include <cstdint>

#include "eng/params/engine_event.h"
#include "eng/params/param_path.h"

namespace kelm {

class EngineSettings;

class ParamSetter {
public:
    ParamSetter(EngineEventSink& piano, EngineSettings& settings) : piano_(piano), settings_(settings) {}

    EngineEventSink& piano() const { return piano_; }
    EngineSettings& settings() const { return settings_; }

    // Stores a rate strictly between 1000 and 1000000 with the block length
    // clamped to 32..16384 (read as unsigned); counts one change either way.
    void setSampleRate(float rate, int32_t maxBlockSize);
    void setOutputChannels(int32_t count);
    // The normalised value of the path; 0 when it cannot be read.
    float getNormalized(const ParamPath& path);
    // Writes one parameter and posts its engine event when it has one. False
    // when nothing was written.
    bool setValue(const ParamPath& path, float value, int32_t engineId, int32_t time, bool normalized, float step);

private:
    EngineEventSink& piano_;
    EngineSettings& settings_;
};

} // namespace kelm
