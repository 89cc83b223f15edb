/*
 * Rate conversion that works on a separate buffer and takes over the result and the new rate
 * together, once the converted peak has passed its limit.
 */
#include "dsp/interleaved_sample_data.h"

#include <cmath>

#include "bas/error.h"
#include "dsp/pqresample.h"

namespace kelm {

bool InterleavedSampleData::resample(float newRate, Resampler* resampler)
{
    if (newRate == sampleRate) return true;
    if (channelCount == 0 || !(sampleRate > 0.0f) || !(newRate > 0.0f) || !std::isfinite(sampleRate) ||
        !std::isfinite(newRate)) {
        warning("rsRt", "sample data of %u channels at %g Hz cannot be converted to %g Hz", channelCount,
            double(sampleRate), double(newRate));
        return false;
    }
    Resampler temporary;
    Resampler& r = resampler ? *resampler : temporary;
    // Target over source: 24000 to 48000 Hz gives ratio 2.
    r.setRatio(double(newRate) / double(sampleRate), 10);
    SimdVector converted;
    if (!r.process(samples, converted, channelCount)) return false;
    const float peak = converted.peak();
    // The negated comparison refuses a NaN peak as well as one of 100 or more.
    if (!(peak < 100.0f)) {
        warning("rsPk", "sample data refused: its peak after conversion to %g Hz is %g", double(newRate),
            double(peak));
        return false;
    }
    samples.swap(converted);
    sampleRate = newRate;
    return true;
}

} // namespace kelm
