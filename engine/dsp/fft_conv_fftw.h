// Convolution blocks on FFTW's single-precision real transforms.
//
// The spectrum of a block is kept split: real parts of bins 0..N-1 in
// work[0, N), imaginary parts of bins 1..N-1 in work[N+1, 2N), and the real
// Nyquist bin in work[N] (the slot of bin 0's imaginary part, which is always
// zero). The multiply-accumulate is then one plain loop over N bins plus a fix
// for bin 0. FFTW's planner is not thread-safe: every plan is made and destroyed
// under one process-wide lock, and only by the factory, never on the audio thread.
#pragma once

#include "bas/mutex.h"
#include "dsp/fft_conv.h"

#include <fftw3.h>

#include <memory>
#include <vector>

namespace kelm {

struct FftwSetup {
    size_t N = 0;
    fftwf_plan forward = nullptr; // in-place real to half-complex, 2N points
    fftwf_plan inverse = nullptr; // in-place half-complex to real, 2N points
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
