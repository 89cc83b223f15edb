// Partitioned FFT convolution.
//
// ConvBlock is one spectrum-domain block of a partitioned convolution; a
// ConvBlockFactory makes blocks of a given size and shares the FFT set-ups
// between them. FftConvolver is a zero-latency, multi-input, multi-output
// convolver with non-uniform partitions in up to three levels: the first level
// answers within the block, the larger ones spread their work evenly over the
// small blocks by a precomputed schedule. convolveOffline convolves a whole
// signal once.
#pragma once

#include "dsp/impulse_set.h"
#include "dsp/samples_chunk.h"
#include "dsp/simd_vector.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kelm {

class ConvBlock {
public:
    explicit ConvBlock(size_t n) : N(n) {}

    // Inverse transform unless the block is known to be zero.
    virtual void inverseIfNeeded();
    // out := tail, then (unless zero) out += first half / 2N, tail := second half / 2N.
    // Both vectors must have N elements.
    virtual void overlapAdd(SimdVector& out, SimdVector& tail);
    virtual ~ConvBlock() = default;
    // Time block of N samples, zero-padded to 2N.
    virtual void load(const SimdVector& samples) = 0;
    // In-place forward real FFT of 2N points.
    virtual void forward() = 0;
    // this += spectrum(a) x spectrum(b) x gain.
    virtual void multiplyAccumulate(const ConvBlock& a, const ConvBlock& b, float gain) = 0;
    // Brings the block into the cache; changes nothing.
    virtual void prefetch() const {}
    virtual void clear() = 0;
    // In-place inverse FFT (unnormalised).
    virtual void inverse() = 0;
    // out += first half / 2N; tail := second half / 2N.
    virtual void scaleAndSplit(SimdVector& out, SimdVector& tail) = 0;

    size_t N;
    int32_t position = -1;
    bool isZero = true;
};

class ConvBlockFactory {
public:
    // A new block of size N with isZero set and position -1. Called off the
    // audio thread: it may plan transforms and allocate.
    virtual std::unique_ptr<ConvBlock> create(size_t n) = 0;
    virtual ~ConvBlockFactory() = default;
};

// Misuse (a wrong plan, a block of the wrong size, too few channels) is
// reported as an internal error and refused: a refused plan keeps the running
// configuration, a refused block gives silence.
class FftConvolver {
public:
    explicit FftConvolver(ConvBlockFactory& factory);
    ~FftConvolver();
    FftConvolver(const FftConvolver&) = delete;
    FftConvolver& operator=(const FftConvolver&) = delete;

    // Prepares the partitions, rings, accumulators and schedule for the set. An
    // unchanged set (plan, routes, impulse count and digests) keeps the running
    // state; any change rebuilds and resets.
    void configure(const ImpulseSet& set);

    // Convolves one block of the first partition size: in and out have exactly
    // that many frames. Writes (or with accumulate adds) every output; outputs
    // without a route are zeroed unless adding.
    void process(const SamplesChunk& in, SamplesChunk& out, bool accumulate);

    // The work of one process call in pieces, for a caller that spreads a long
    // block over several shorter periods: begin takes the input in, advance runs
    // operations until it has spent `budget` cost units (workLeft's), finish runs
    // whatever is left and writes the output. The operations run in the order
    // process runs them, so the output is the same to the last bit. Nothing else
    // may be called on the convolver between begin and finish.
    void begin(const SamplesChunk& in);
    void advance(uint64_t budget);
    void finish(SamplesChunk& out, bool accumulate);
    // Cost units of the piece begun still to run (an operation on a block of B
    // frames costs B, a transform B log2 B); 0 when none is begun.
    uint64_t workLeft() const { return pieceCost; }

    // Clears history, spectra, accumulators and schedule positions.
    void reset();

    bool isConfigured() const { return levelCount != 0; }
    size_t blockSize() const { return sizes[0]; }
    uint32_t samplesProcessed() const { return time; }

    struct Level;

private:
    struct History {
        SimdVector buffer;
        size_t fill = 0;
    };

    bool pushInput(Level& level, size_t input, SimdVector& samples);
    // Runs one operation of the level's current step; returns its cost.
    uint64_t runOp(Level& level, size_t index);
    void finishCycle(Level& level, bool checkRead);

    ConvBlockFactory& factory;
    std::vector<std::unique_ptr<Level>> levels;
    size_t sizes[3] = {0, 0, 0};
    size_t levelCount = 0;
    uint32_t time = 0;
    bool misuseReported = false;
    // The piece begun: whether its input was usable, whether the levels stayed in
    // step, the level and operation it has reached, and its cost left.
    bool pieceBegun = false;
    bool pieceUsable = false;
    bool pieceInStep = true;
    size_t pieceLevel = 0;
    size_t pieceOp = 0;
    uint64_t pieceCost = 0;
    std::vector<History> histories;
    ImpulseSet current; // routes, plan and digests of the configuration
};

// output[k] := (input * impulse)[k + latency] for every k of the output; indices
// of the full convolution below 0 read as 0. An empty impulse or input gives
// silence.
void convolveOffline(const SimdVector& impulse, const SimdVector& input, SimdVector& output, int latency);

// The block size convolveOffline works with.
size_t convolveOfflineBlockSize(size_t impulseLength, size_t inputLength);

} // namespace kelm
