// The convolvers' complex FFT: in-place transforms of interleaved complex floats,
// 2 to 32768 points (powers of two), unnormalised in both directions, so
// inverse(forward(x)) = n x.
//
// init() makes the plans of every size once per process, under the engine's
// planner lock (the planner is shared with the engine's own FFT users in the same
// process and is also made thread-safe), and must run off the audio thread before
// the first transform; constructing a UniformConvolver does it. forward() and
// inverse() then only execute: no allocation, no lock. Data must be 64-byte
// aligned (every convolver buffer is).
#pragma once

namespace Norvak::dsp {

class ComplexFft {
public:
    static constexpr int kMinSize = 2;
    static constexpr int kMaxSize = 32768;

    // False when FFTW could not make a plan (the transforms are then no-ops).
    static bool init();
    static void forward(float* data, int n);
    static void inverse(float* data, int n);
};

} // namespace Norvak::dsp
