// Automatic make-up gain of the chain's compressor.
//
// A fixed table holds the typical gain reduction (dB, negative) of the compressor
// for 20 x 20 steps of its normalised threshold and ratio; the chain adds the
// opposite as make-up gain through the compressor's "output_gain" control. A step
// is the normalised value times 19, truncated and clamped to 0..19.
#pragma once

namespace Norvak::dsp {

// Expected reduction in dB (negative) at the normalised threshold and ratio.
float compressorReductionDb(float threshold, float ratio);

// The "output_gain" value (normalised) that adds -reductionDb to the 0 dB setting.
inline float makeUpOutputGain(float reductionDb) { return reductionDb * (-1.0f / 72.0f) + 1.0f / 3.0f; }

} // namespace Norvak::dsp
