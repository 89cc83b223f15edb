/*
 * Routes values from outside into the shared settings holder and passes on those the running
 * engine must hear about. setValue resolves the path, stores the value and posts an event only
 * once the store has succeeded. The two audio setup calls write under the parameter lock and post
 * nothing.
 */
#include "eng/params/param_setter.h"

#include <algorithm>
#include <cmath>

#include "eng/params/all_user_params.h"

namespace kelm {

void ParamSetter::setSampleRate(float rate, int32_t maxBlockSize)
{
    WriteLock lock(settings_, kPartParams);
    if (rate > 1000.0f && rate < 1000000.0f) {
        RenderSettings& r = settings_.renderSettings();
        r.sampleRate = rate;
        r.maxBlockSize = int32_t(std::clamp<uint32_t>(uint32_t(maxBlockSize), 32u, 16384u));
    }
}

void ParamSetter::setOutputChannels(int32_t count)
{
    WriteLock lock(settings_, kPartParams);
    RenderSettings& r = settings_.renderSettings();
    if (r.outputChannels != count) r.outputChannels = count;
}

float ParamSetter::getNormalized(const ParamPath& path)
{
    float u = 0.0f;
    return ParamPath::getNormalized(path, settings_, u) ? u : 0.0f;
}

bool ParamSetter::setValue(const ParamPath& path, float value, int32_t engineId, int32_t time, bool normalized,
    float step)
{
    ParamPath c = ParamPath::canonical(path, settings_);
    if (c.e[0] == 0) return false;
    // A path that canonical() alters is accepted only if it was generic; otherwise nothing is
    // stored.
    if (c != path && !ParamPath::isGeneric(path)) return false;
    bool ok = false;
    float eventValue = value;
    bool eventNormalized = normalized;
    if (normalized) {
        ok = ParamPath::setNormalized(c, settings_, value, step);
        // With a step, the stored value may differ from the one given, so the event carries what
        // was read back, no longer normalised.
        if (!std::isnan(step) && step != 0.0f) {
            double stored = 0.0;
            if (!ParamPath::getAsDouble(c, settings_, stored)) stored = 0.0;
            eventValue = float(stored);
            eventNormalized = false;
        }
    } else {
        ok = ParamPath::setFromDouble(c, settings_, value);
    }
    if (!ok) return false;
    EngineEvent ev;
    if (ParamPath::toEngineEvent(c, ev, eventValue, time, eventNormalized)) {
        ev.engineId = engineId;
        piano_.postEvent(ev);
    }
    return true;
}

} // namespace kelm
