// Convolution blocks on FFTW's single-precision real transforms.
//
// The spectrum of a block is kept split: real parts of bins 0..N-1 in
// work[0, N), imaginary parts of bins 1..N-1 in work[N+1, 2N), and the real
// Nyquist bin in work[N] (the slot of bin 0's imaginary part, which is always
// zero). The multiply-accumulate is then one plain loop over N bins plus a fix
// for bin 0. FFTW's planner is not thread-safe: every plan is made and destroyed
// under one process-wide lock, and only by the factory, never on the audio thread.
//
// The transforms run on the audio thread and must not allocate. FFTW's in-place
// real-to-half-complex plans may pick solvers that take their scratch memory from
// the heap on every execution; its out-of-place real-to-complex plans do not. So
// each block transforms between its `work` buffer and a staging buffer of its own
// (N + 1 interleaved complex bins) and rearranges the bins into the split layout.
#pragma once

#include "bas/mutex.h"
#include "dsp/fft_conv.h"

#include <fftw3.h>

#include <memory>
#include <vector>

namespace kelm {

struct FftwSetup {
    size_t N = 0;
    fftwf_plan forward = nullptr; // out-of-place real to complex, 2N points
    fftwf_plan inverse = nullptr; // out-of-place complex to real, 2N points (overwrites its input)
};

class ConvBlock_FFTW : public ConvBlock {
public:
    ConvBlock_FFTW(size_t n, const FftwSetup* setup);
    ~ConvBlock_FFTW() override;

    void load(const SimdVector& samples) override;
    void forward() override;
    void multiplyAccumulate(const ConvBlock& a, const ConvBlock& b, float gain) override;
    void prefetch() const override;
    void clear() override;
    void inverse() override;
    void scaleAndSplit(SimdVector& out, SimdVector& tail) override;

    // 0 cleared, 1 loaded or finished, 2 inverse-transformed.
    uint32_t content = 0;
    const FftwSetup* setup;
    SimdVector work; // 2N floats from FFTW's allocator (plan alignment)
    float* staging = nullptr; // 2N + 2 floats from FFTW's allocator: the bins interleaved
};

class FFTW_ConvBlockFactory : public ConvBlockFactory {
public:
    FFTW_ConvBlockFactory() = default;
    ~FFTW_ConvBlockFactory() override;
    std::unique_ptr<ConvBlock> create(size_t n) override;

private:
    std::vector<std::unique_ptr<FftwSetup>> setups;
    Mutex mutex; // guards setups
};

} // namespace kelm
