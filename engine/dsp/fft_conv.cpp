/*
 * Convolves audio with long impulse responses by cutting them into partitions and multiplying
 * spectra. configure builds up to three levels of growing block size: the first answers within the
 * same block, while the larger ones collect input in the histories and spread each cycle over
 * several calls. A block runs through begin, optional advance calls and finish, which process
 * combines. Each level's step must wrap to 0 exactly when its next input block is complete;
 * otherwise finish resets the state. convolveOffline drives a convolver with a single level over
 * whole signals.
 */
#include "dsp/fft_conv.h"

#include "bas/error.h"
#include "dsp/fft_conv_fftw.h"
#include "dsp/simd_kernels.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kelm {

namespace {

constexpr size_t kMaxChannels = 256;

// Both 0 and kUnused mark a level that the plan leaves out.
bool unused(uint64_t s) { return s == 0 || s == PartitionPlan::kUnused; }

uint32_t floorLog2(size_t v)
{
    uint32_t r = 0;
    while (v > 1) v >>= 1, ++r;
    return r;
}

bool allZero(const float* p, size_t n) { return simdKernels().peak(p, n / 4) == 0; }

} // namespace

// ---------------------------------------------------------------------------
// ConvBlock base operations

void ConvBlock::inverseIfNeeded()
{
    if (!isZero) inverse();
}

void ConvBlock::overlapAdd(SimdVector& out, SimdVector& tail)
{
    if (!KELM_CHECK(out.size == N && tail.size == N)) return;
    // The tail saved from the previous block starts this output; a zero block adds nothing and
    // leaves a silent tail behind.
    simdCopy(out.data, tail.data, N / 4);
    if (isZero)
        simdZero(tail.data, N / 4);
    else
        scaleAndSplit(out, tail);
}

// ---------------------------------------------------------------------------
// Levels

namespace {

enum OpKind : uint8_t { kForward = 0,
    kMultiply = 1,
    kInverse = 2 };

// One indivisible piece of a cycle's work, the unit in which advance spends its budget.
struct Op {
    uint8_t kind;
    uint32_t index; // input (forward), level route (multiply), output (inverse)
    uint32_t partition; // multiply only
};

// The latest spectra of one input at one level, as many as the longest impulse routed from it has
// partitions there.
struct Ring {
    std::vector<std::unique_ptr<ConvBlock>> blocks; // empty when the input is not read here
    size_t write = 0; // next block to fill
    // Cleared by pushInput and set by the forward operation, which runs once per pushed block.
    bool transformed = false;

    // The block pushed `age` pushes ago (0 = newest).
    ConvBlock& ago(size_t age) { return *blocks[(write + 2 * blocks.size() - 1 - age) % blocks.size()]; }
};

// Sums the products for one output during a cycle, while out still delivers the result of the
// cycle before.
struct Accumulator {
    std::unique_ptr<ConvBlock> spectrum; // null when the output is not written here
    SimdVector out, tail;
    bool ready = false;
    // Samples of out already delivered; it reaches B just before a larger level's cycle ends.
    size_t read = 0;
};

struct LevelRoute {
    uint32_t input, output, impulse;
    float gain;
};

} // namespace

struct FftConvolver::Level {
    size_t B = 0;
    // Calls per cycle, B divided by the first level's block size: 1024 over 256 gives 4.
    size_t steps = 1;
    std::vector<std::vector<std::unique_ptr<ConvBlock>>> partitions; // per impulse
    std::vector<LevelRoute> routes;
    std::vector<Ring> rings; // per input channel
    std::vector<Accumulator> accs; // per output channel
    // The operations of each step, in the order in which they have to run.
    std::vector<std::vector<Op>> schedule;
    std::vector<uint64_t> stepCosts; // per step of the schedule
    size_t step = 0;

    void buildSchedule();
    void clearState();
};

namespace {

uint64_t opCost(const FftConvolver::Level& level, const Op& op)
{
    return op.kind == kMultiply ? level.B : level.B * floorLog2(level.B);
}

} // namespace

// Spreads one cycle's operations over the steps as evenly as their costs allow. An input's
// multiplies wait for its forward transform, and an output's inverse waits until pendingMacs shows
// that its multiplies are all placed. Costs are counted in units of B: 1 for a multiply, log2(B)
// for a transform.
void FftConvolver::Level::buildSchedule()
{
    const uint64_t transform = floorLog2(B);
    std::vector<size_t> pendingMacs(accs.size(), 0);
    uint64_t total = 0;
    for (const Ring& r : rings)
        if (!r.blocks.empty()) total += transform;
    for (const Accumulator& a : accs)
        if (a.spectrum) total += transform;
    for (const LevelRoute& r : routes) {
        total += partitions[r.impulse].size();
        pendingMacs[r.output] += partitions[r.impulse].size();
    }

    std::vector<bool> forwardPlaced(rings.size(), false), inversePlaced(accs.size(), false);
    std::vector<size_t> macsLeft(routes.size());
    for (size_t i = 0; i < routes.size(); ++i) macsLeft[i] = partitions[routes[i].impulse].size();

    schedule.assign(steps, {});
    uint64_t placed = 0;
    for (size_t s = 0; s < steps; ++s) {
        std::vector<Op>& ops = schedule[s];
        // The target is cumulative, so a step that overshoots shortens the following ones. For B =
        // 256 with one input, one output and 4 partitions the total is 8 + 8 + 4 = 20; over 4
        // steps the targets are 5, 10, 15 and 20, and the steps get the forward transform, two
        // multiplies, two multiplies and the inverse.
        const int64_t target = int64_t((s + 1) * total / steps);
        // Takes an operation when the step's budget allows it; a step that is still
        // empty takes one that is larger than its whole budget.
        auto fits = [&](uint64_t cost) {
            const int64_t budget = target - int64_t(placed);
            if (int64_t(cost) <= budget || (ops.empty() && budget > 0)) {
                placed += cost;
                return true;
            }
            return false;
        };
        // The second pass lets an inverse follow in the same step as the multiplies that completed
        // its output. A level with a single step depends on it.
        for (int pass = 0; pass < 2; ++pass) {
            bool full = false;
            for (size_t o = 0; o < accs.size() && !full; ++o) {
                if (!accs[o].spectrum || inversePlaced[o] || pendingMacs[o] != 0) continue;
                if (!(full = !fits(transform))) {
                    ops.push_back({kInverse, uint32_t(o), 0});
                    inversePlaced[o] = true;
                }
            }
            for (size_t i = 0; i < rings.size() && !full; ++i) {
                if (rings[i].blocks.empty() || forwardPlaced[i]) continue;
                if (!(full = !fits(transform))) {
                    ops.push_back({kForward, uint32_t(i), 0});
                    forwardPlaced[i] = true;
                }
            }
            for (size_t r = 0; r < routes.size() && !full; ++r) {
                if (!forwardPlaced[routes[r].input]) continue;
                while (macsLeft[r] > 0) {
                    if ((full = !fits(1))) break;
                    --macsLeft[r];
                    --pendingMacs[routes[r].output];
                    // macsLeft is already lowered, so it doubles as the partition index and counts
                    // from the last partition down to 0.
                    ops.push_back({kMultiply, uint32_t(r), uint32_t(macsLeft[r])});
                }
            }
        }
    }
    // The last step's target is the total, so everything still open fits there.
    KELM_CHECK(placed == total);
    stepCosts.assign(steps, 0);
    for (size_t st = 0; st < steps; ++st)
        for (const Op& op : schedule[st]) stepCosts[st] += opCost(*this, op);
}

// Returns the level to silence at the start of a cycle and keeps the transformed impulse
// partitions. Marking ring blocks as zero is enough because runOp skips them, but out and tail are
// read without such a test and must be cleared.
void FftConvolver::Level::clearState()
{
    for (Ring& r : rings) {
        for (auto& b : r.blocks) {
            b->isZero = true;
            b->position = -1;
        }
        r.write = 0;
        r.transformed = false;
    }
    for (Accumulator& a : accs) {
        if (!a.spectrum) continue;
        a.spectrum->isZero = true;
        simdZero(a.out.data, a.out.vectors);
        simdZero(a.tail.data, a.tail.vectors);
        a.ready = false;
        a.read = 0;
    }
    step = 0;
}

// ---------------------------------------------------------------------------
// FftConvolver

FftConvolver::FftConvolver(ConvBlockFactory& f) : factory(f) {}

FftConvolver::~FftConvolver() = default;

void FftConvolver::configure(const ImpulseSet& set)
{
    // An equal set returns here without disturbing the audio in flight.
    if (isConfigured() && current.equals(set)) return;

    // Everything is checked first: a refused set leaves the running configuration.
    const PartitionPlan& plan = set.plan;
    if (!KELM_CHECK(!unused(plan.first) && plan.first % 4 == 0 && plan.first <= (uint64_t(1) << 26))) return;
    size_t newSizes[3] = {size_t(plan.first), 0, 0};
    size_t count = 1;
    // A third level is only considered when there is a second. Each size must be a multiple of the
    // one before, so that cycles and history blocks line up.
    if (!unused(plan.second)) {
        if (!KELM_CHECK(plan.second > plan.first && plan.second % plan.first == 0 && plan.second <= (uint64_t(1) << 26)))
            return;
        newSizes[count++] = size_t(plan.second);
        if (!unused(plan.third)) {
            if (!KELM_CHECK(plan.third > plan.second && plan.third % plan.second == 0 && plan.third <= (uint64_t(1) << 26)))
                return;
            newSizes[count++] = size_t(plan.third);
        }
    }
    const uint64_t inputs = set.inputCount(), outputs = set.outputCount();
    if (!KELM_CHECK(inputs < kMaxChannels && outputs < kMaxChannels)) return;
    for (const ImpulseSet::Route& r : set.routes)
        if (!KELM_CHECK(r.impulse < set.impulses.size())) return;
    for (const ImpulseSet::Impulse& imp : set.impulses)
        if (!KELM_CHECK(imp.offset % 4 == 0)) return;

    std::vector<std::unique_ptr<Level>> built;
    for (size_t l = 0; l < count; ++l) {
        auto level = std::make_unique<Level>();
        level->B = newSizes[l];
        level->steps = newSizes[l] / newSizes[0];
        level->partitions.resize(set.impulses.size());
        level->rings.resize(inputs);
        level->accs.resize(outputs);
        built.push_back(std::move(level));
    }

    // Cut each impulse into partitions: a level of size B with a next level of
    // size C covers the impulse up to offset 2C, where the next level (whose
    // output arrives 2C after its input) takes over; the last level takes the rest.
    SimdVector piece;
    for (size_t i = 0; i < set.impulses.size(); ++i) {
        const ImpulseSet::Impulse& imp = set.impulses[i];
        const size_t vectorSize = imp.samples ? imp.samples->size : 0;
        // Clamping to the samples present turns missing samples or an offset past their end into
        // length 0, which yields no partitions.
        const size_t begin = size_t(std::min<uint64_t>(imp.offset, vectorSize));
        const size_t end = size_t(std::min<uint64_t>(imp.offset + imp.length, vectorSize));
        const size_t length = end > begin ? end - begin : 0;
        size_t covered = 0;
        for (size_t l = 0; l < count; ++l) {
            const size_t B = newSizes[l];
            // Rounds up, so the last partition may be padded with zeros. With sizes 256 and 1024
            // and a length of 10000, the first level would need 40 partitions but is cut to 2048 /
            // 256 = 8; the second covers the remaining 7952 samples with 8.
            size_t parts = covered < length ? (length - covered + B - 1) / B : 0;
            if (l + 1 < count) {
                const size_t limit = 2 * newSizes[l + 1];
                if (covered + parts * B >= limit) parts = covered < limit ? (limit - covered) / B : 0;
            }
            auto& blocks = built[l]->partitions[i];
            piece.resize(B);
            for (size_t p = 0; p < parts; ++p) {
                const size_t from = covered + p * B;
                const size_t n = from < length ? std::min(B, length - from) : 0;
                simdZero(piece.data, piece.vectors);
                if (n) std::memcpy(piece.data, imp.samples->data + begin + from, n * sizeof(float));
                std::unique_ptr<ConvBlock> block = factory.create(B);
                if (!block) return; // reported by the factory
                block->position = int32_t(from);
                // Only a partition with signal is transformed and marked as nonzero; runOp skips
                // the multiplies with the others.
                if (!allZero(piece.data, B)) {
                    block->load(piece);
                    block->forward();
                    block->isZero = false;
                }
                blocks.push_back(std::move(block));
            }
            covered += parts * B;
        }
    }

    // Routes, rings, accumulators and schedules per level.
    for (size_t l = 0; l < count; ++l) {
        Level& level = *built[l];
        std::vector<size_t> ringSize(inputs, 0);
        for (const ImpulseSet::Route& r : set.routes) {
            const size_t parts = level.partitions[r.impulse].size();
            // An impulse that does not reach this level costs nothing here, and inputs or outputs
            // without any such route keep an empty ring or a null spectrum.
            if (parts == 0) continue;
            level.routes.push_back({uint32_t(r.input), uint32_t(r.output), uint32_t(r.impulse), r.gain});
            // Partition p needs the block pushed p pushes ago, so the longest impulse sets the
            // size: routes with 8 and 3 partitions share a ring of 8.
            ringSize[r.input] = std::max(ringSize[r.input], parts);
            Accumulator& acc = level.accs[r.output];
            if (!acc.spectrum) {
                acc.spectrum = factory.create(level.B);
                if (!acc.spectrum) return;
                acc.out.resize(level.B);
                acc.tail.resize(level.B);
            }
        }
        for (size_t in = 0; in < inputs; ++in)
            for (size_t k = 0; k < ringSize[in]; ++k) {
                level.rings[in].blocks.push_back(factory.create(level.B));
                if (!level.rings[in].blocks.back()) return;
            }
        level.buildSchedule();
    }

    // Histories feed the larger levels.
    std::vector<History> newHistories(inputs);
    for (size_t in = 0; in < inputs; ++in) {
        // One block of the largest level reading this input is enough, as the smaller sizes divide
        // it. An input used by the first level alone gets no history.
        size_t largest = 0;
        for (size_t l = 1; l < count; ++l)
            if (!built[l]->rings[in].blocks.empty()) largest = std::max(largest, built[l]->B);
        newHistories[in].buffer.resize(largest);
    }

    // The new configuration takes effect here; the returns above leave the members as they were.
    levels = std::move(built);
    histories = std::move(newHistories);
    std::copy(newSizes, newSizes + 3, sizes);
    levelCount = count;
    current = set;
    for (ImpulseSet::Impulse& imp : current.impulses) imp.samples.reset(); // digests suffice
    misuseReported = false;
    reset();
}

// Silences all levels and histories together, which puts their cycles back in step. A piece that
// was begun is dropped, so finish needs a new begin.
void FftConvolver::reset()
{
    for (auto& level : levels) level->clearState();
    for (History& h : histories) {
        simdZero(h.buffer.data, h.buffer.vectors);
        h.fill = 0;
    }
    time = 0;
    pieceBegun = false;
    pieceCost = 0;
}

// Puts one block of input into the ring at the start of a level's cycle and returns false if the
// cycle is still running. Silence is only marked, which spares its transform and its multiplies.
bool FftConvolver::pushInput(Level& level, size_t input, SimdVector& samples)
{
    if (level.step != 0) {
        std::fprintf(stderr,
            "convolver: input block for level %zu, channel %zu at sample %u arrived at step %zu "
            "(first %g, last %g); levels are out of step\n",
            level.B, input, time, level.step, double(samples.data[0]), double(samples.data[samples.size - 1]));
        KELM_INTERNAL_ERROR();
        return false;
    }
    Ring& ring = level.rings[input];
    ConvBlock& block = *ring.blocks[ring.write];
    if (allZero(samples.data, samples.size)) {
        block.isZero = true;
    } else {
        block.load(samples);
        block.isZero = false;
    }
    block.position = int32_t(time);
    ring.write = (ring.write + 1) % ring.blocks.size();
    // The newest block is time data again until this cycle's forward operation has run.
    ring.transformed = false;
    return true;
}

uint64_t FftConvolver::runOp(Level& level, size_t index)
{
    const Op& op = level.schedule[level.step][index];
    switch (op.kind) {
    case kForward: {
        if (!KELM_CHECK(op.index < level.rings.size())) break;
        Ring& ring = level.rings[op.index];
        if (!KELM_CHECK(!ring.blocks.empty() && !ring.transformed)) break;
        ConvBlock& newest = ring.ago(0);
        if (!newest.isZero) newest.forward();
        ring.transformed = true;
        break;
    }
    case kMultiply: {
        const LevelRoute& r = level.routes[op.index];
        ConvBlock& x = level.rings[r.input].ago(op.partition);
        const ConvBlock& h = *level.partitions[r.impulse][op.partition];
        if (x.isZero || h.isZero || r.gain == 0) break;
        ConvBlock& acc = *level.accs[r.output].spectrum;
        // The spectrum is cleared at the first real product of a cycle, so an output that gets
        // none stays marked as zero and skips its inverse.
        if (acc.isZero) {
            acc.clear();
            acc.isZero = false;
        }
        acc.multiplyAccumulate(x, h, r.gain);
        break;
    }
    case kInverse: {
        if (!KELM_CHECK(op.index < level.accs.size() && level.accs[op.index].spectrum)) break;
        Accumulator& acc = level.accs[op.index];
        acc.spectrum->inverseIfNeeded();
        acc.ready = true;
        break;
    }
    default: KELM_INTERNAL_ERROR();
    }
    // Skipped work is charged in full, so the sum matches stepCosts and pieceCost counts down to
    // 0.
    return opCost(level, op);
}

// Ends a cycle: overlapAdd replaces out with the new block, and the accumulator and step start
// over. For a larger level all of the old out must have been delivered before.
void FftConvolver::finishCycle(Level& level, bool checkRead)
{
    for (Accumulator& acc : level.accs) {
        if (!acc.spectrum) continue;
        KELM_CHECK(!checkRead || acc.read == level.B);
        acc.spectrum->overlapAdd(acc.out, acc.tail);
        acc.spectrum->isZero = true;
        acc.ready = false;
        acc.read = 0;
    }
    level.step = 0;
}

// Handles one block in a single call. The sizes are checked before begin so that a wrong call
// leaves the levels untouched.
void FftConvolver::process(const SamplesChunk& in, SamplesChunk& out, bool accumulate)
{
    const size_t n = sizes[0];
    const bool usable = isConfigured() && in.frames == n && out.frames == n && in.channels >= histories.size() &&
        out.channels >= levels[0]->accs.size();
    if (!usable) {
        // A wrong call repeats every block: reported once, answered with silence.
        if (!misuseReported) {
            misuseReported = true;
            KELM_INTERNAL_ERROR();
        }
        if (!accumulate) out.clear();
        return;
    }
    begin(in);
    finish(out, accumulate);
}

// Takes in one block and sets up its work without computing it. The input goes to the histories
// for the larger levels and straight into the rings of the first.
void FftConvolver::begin(const SamplesChunk& in)
{
    const size_t n = sizes[0];
    pieceBegun = true;
    pieceCost = 0;
    pieceUsable = isConfigured() && in.frames == n && in.channels >= histories.size();
    if (!pieceUsable) return;
    pieceInStep = true;
    pieceLevel = 0;
    pieceOp = 0;

    // The input is taken in before any output is written: in and out may be the
    // same chunk.
    for (size_t c = 0; c < histories.size(); ++c)
        if (histories[c].buffer.size) simdCopy(histories[c].buffer.data + histories[c].fill, in.channel(uint32_t(c)), n / 4);

    // The first level answers within the block; the larger ones do one step of
    // their cycle.
    Level& first = *levels[0];
    SimdVector view;
    for (size_t c = 0; c < first.rings.size(); ++c) {
        if (first.rings[c].blocks.empty()) continue;
        view.borrow(n, const_cast<float*>(in.channel(uint32_t(c))));
        pieceInStep &= pushInput(first, c, view);
    }
    // Adds up the cost of the step each level is about to run, so the caller can divide pieceCost
    // over several advance calls.
    for (size_t l = 0; l < levelCount; ++l) pieceCost += levels[l]->stepCosts[levels[l]->step];
}

// Runs operations level by level until the budget is spent. An operation is never split, so the
// last may overshoot: a budget of 600 runs three multiplies of 256. Once all levels have done
// their step, further calls do nothing.
void FftConvolver::advance(uint64_t budget)
{
    if (!pieceBegun || !pieceUsable) return;
    uint64_t spent = 0;
    while (pieceLevel < levelCount && spent < budget) {
        Level& level = *levels[pieceLevel];
        if (pieceOp < level.schedule[level.step].size()) {
            spent += runOp(level, pieceOp++);
        } else {
            ++level.step;
            ++pieceLevel;
            pieceOp = 0;
        }
    }
    pieceCost -= std::min(pieceCost, spent);
}

// Completes the piece, writes the output and moves all levels on by n samples. The order matters:
// larger levels deliver from out before finishCycle replaces it, and finishCycle returns step to 0
// before pushInput takes the next history block.
void FftConvolver::finish(SamplesChunk& out, bool accumulate)
{
    const size_t n = sizes[0];
    if (!KELM_CHECK(pieceBegun)) {
        if (!accumulate) out.clear();
        return;
    }
    // Must come before pieceBegun is cleared, because advance does nothing without it.
    advance(std::numeric_limits<uint64_t>::max());
    pieceBegun = false;
    pieceCost = 0;
    const bool usable = pieceUsable && out.frames == n && out.channels >= levels[0]->accs.size();
    if (!usable) {
        if (!misuseReported) {
            misuseReported = true;
            KELM_INTERNAL_ERROR();
        }
        if (!accumulate) out.clear();
        // With good input but an unsuitable output chunk the work below goes on without writing,
        // so the levels stay in step for the next call.
        if (!pieceUsable) return;
    }
    const size_t blocks = n / 4;
    const SimdKernels& k = simdKernels();
    Level& first = *levels[0];
    // The first level's result is needed in this same block, so its cycle ends before the output.
    // Right after a reset nothing of its out has been read, hence no read check.
    finishCycle(first, false);

    // Outputs: the first level's block plus each larger level's next n samples.
    for (uint32_t c = 0; usable && c < out.channels; ++c) {
        float* dst = out.channel(c);
        if (c < first.accs.size() && first.accs[c].spectrum) {
            const float* src = first.accs[c].out.data;
            if (accumulate)
                k.add(dst, src, blocks);
            else
                simdCopy(dst, src, blocks);
        } else if (!accumulate) {
            // Channels that the first level does not write start from silence, since the larger
            // levels add to them.
            simdZero(dst, blocks);
        }
        for (size_t l = 1; l < levelCount; ++l) {
            Accumulator* acc = c < levels[l]->accs.size() ? &levels[l]->accs[c] : nullptr;
            if (acc && acc->spectrum && KELM_CHECK(acc->read + n <= levels[l]->B)) k.add(dst, acc->out.data + acc->read, blocks);
        }
    }
    // Counts the samples as delivered even when the output was unusable, which the check in
    // finishCycle relies on.
    for (size_t l = 0; l < levelCount; ++l)
        for (Accumulator& acc : levels[l]->accs)
            if (acc.spectrum) acc.read = std::min(acc.read + n, levels[l]->B);

    // Larger levels whose cycle is complete deliver their next block.
    for (size_t l = 1; l < levelCount; ++l)
        if (levels[l]->step == levels[l]->steps) finishCycle(*levels[l], true);

    // History: every complete block of a larger level's size goes into it.
    SimdVector view;
    for (size_t c = 0; c < histories.size(); ++c) {
        History& h = histories[c];
        if (h.buffer.size == 0) continue;
        // begin stored this block at the old fill. With n = 256 and levels of 1024 and 4096, the
        // second level gets a block at each multiple of 1024 and the third at 4096.
        h.fill += n;
        for (size_t l = 1; l < levelCount; ++l) {
            Level& level = *levels[l];
            if (level.rings[c].blocks.empty() || h.fill % level.B != 0) continue;
            view.borrow(level.B, h.buffer.data + h.fill - level.B);
            pieceInStep &= pushInput(level, c, view);
        }
        // Wraps only after the pushes, which read the samples just before fill.
        if (h.fill == h.buffer.size) h.fill = 0;
    }

    time += uint32_t(n);
    if (!pieceInStep) reset(); // levels out of step: start again from silence
}

// ---------------------------------------------------------------------------

size_t convolveOfflineBlockSize(size_t impulseLength, size_t inputLength)
{
    // The largest power of two below max(2 x impulse, impulse + input), within [256, 32768].
    const size_t bound = std::max(2 * impulseLength, impulseLength + inputLength);
    // Lengths 1000 and 5000 give a bound of 6000 and a block of 4096; two lengths of 100 stay at
    // the minimum of 256.
    size_t B = 32768;
    while (B > 256 && B >= bound) B /= 2;
    return B;
}

void convolveOffline(const SimdVector& impulse, const SimdVector& input, SimdVector& output, int latency)
{
    if (output.size == 0) return;
    simdZero(output.data, output.vectors);
    // Convolving with nothing gives silence.
    if (impulse.size == 0 || input.size == 0) return;

    const size_t B = convolveOfflineBlockSize(impulse.size, input.size);

    FFTW_ConvBlockFactory factory;
    ImpulseSet set;
    set.addImpulse(std::make_shared<const SimdVector>(impulse));
    set.addRoute(0, 0, 0, 1.0f);
    // A single level has no delay of its own, so the output of each call belongs to the same
    // positions as its input.
    set.plan.set(B, 0, 0);
    FftConvolver conv(factory);
    conv.configure(set);

    SamplesChunk in(1, uint32_t(B)), out(1, uint32_t(B));
    const int64_t outSize = int64_t(output.size);
    for (int64_t start = 0;; start += int64_t(B)) {
        // Next input samples, zero beyond the input's end.
        in.clear();
        if (start < int64_t(input.size)) {
            const size_t n = std::min<size_t>(B, input.size - size_t(start));
            std::memcpy(in.channel(0), input.data + start, n * sizeof(float));
        }
        conv.process(in, out, false);
        // Full-convolution positions [start, start + B) land at output [start - latency, ...).
        const int64_t to = start - latency;
        const int64_t from = std::max<int64_t>(0, to);
        const int64_t until = std::min<int64_t>(outSize, to + int64_t(B));
        if (until > from)
            std::memcpy(output.data + from, out.channel(0) + (from - to), size_t(until - from) * sizeof(float));
        // The output's length ends the loop, so zeros are fed after the input until the tail has
        // been written or the output is full.
        if (to + int64_t(B) >= outSize) break;
    }
}

} // namespace kelm
