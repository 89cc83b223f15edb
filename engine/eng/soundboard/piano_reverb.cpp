/*
 * Turns design values into banks of recursive reverb lines on the control side and mixes their
 * output into sound blocks on the audio side. Both classes follow one path: designLines derives
 * line descriptions, update compares them with the last design and hands over a new Data payload,
 * beginBlock adopts it, and process works on the adopted payload alone. So beginBlock must run
 * ahead of process, which refuses to work without a payload. What has to outlive a swap is carried
 * across in beginBlock; resetPending stays set until process acts on it.
 */
#include "eng/soundboard/piano_reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bas/error.h"
#include "bas/string_utils.h"

namespace kelm {

namespace {

// Checks every line description; on the first refusal the list is emptied and the reason kept.
void refuseUnbuildable(std::vector<ReverbLineSpec>& specs, std::string& fault)
{
    for (const ReverbLineSpec& s : specs) {
        // Each pass overwrites the reason, so it ends empty when all lines are accepted; an empty
        // list leaves it as the caller set it.
        fault = checkReverbLineSpec(s);
        if (!fault.empty()) {
            specs.clear();
            return;
        }
    }
}

// Builds one line per description; each has passed checkReverbLineSpec.
std::vector<ReverbLine> buildLines(const std::vector<ReverbLineSpec>& specs, const char* what)
{
    std::vector<ReverbLine> lines(specs.size());
    size_t clamped = 0;
    for (size_t i = 0; i < specs.size(); ++i) lines[i].build(specs[i], &clamped);
    if (clamped != 0)
        warning("rvLn", "%s: %zu feedback gain(s) of magnitude 1 or more clamped to %g", what, clamped,
            double(ReverbLineSpec::kMaxFeedback));
    return lines;
}

// A stack block of `channels` x `frames`, 32-byte aligned.
struct StackBlock {
    alignas(32) float storage[kPianoReverbMaxChannels * DelayBuffer::kMaxBlockSize];
    SamplesChunk chunk;
    StackBlock(uint32_t channels, uint32_t frames) { chunk.attach(channels, frames, storage); }
};

// Advances one line by a block. The guard goes onto the block just pushed, before the combs read
// it, because a decaying feedback tail would otherwise sink into denormal floats, which are slow
// on many CPUs. The cabinet passes no control buffers; the harp passes its gate and feedback
// histories.
void runLine(ReverbLine& line, const float* input, DelayBuffer* gate = nullptr, DelayBuffer* control = nullptr)
{
    line.input.pushBlock(input);
    addDenormalGuard(line.input.currentBlock(), uint32_t(line.input.blockSize));
    line.processCombs(gate, control);
    line.processAllPasses();
}

} // namespace

// ---- Cabinet reverb ---------------------------------------------------------------

std::vector<ReverbLineSpec> CabinetReverb::designLines(const CabinetDesign& in, bool& enabled, std::string& fault)
{
    std::vector<ReverbLineSpec> specs;
    fault.clear();
    enabled = in.cabinetOn && !in.fromSoundboard;
    if (!enabled) return specs;
    // Each row becomes the line for the output channel of the same index, so the counts must
    // agree: 2 rows for 4 channels is refused. The upper bound protects the stack copy in process,
    // sized for 8 channels.
    if (in.rows.size() != in.channelCount || in.channelCount == 0 || in.channelCount > kPianoReverbMaxChannels) {
        fault = strFormat("%zu cabinet rows for %u channels", in.rows.size(), in.channelCount);
        enabled = false;
        return specs;
    }
    for (const CabinetRow& row : in.rows) {
        ReverbLineSpec& s = specs.emplace_back();
        s.sampleRate = in.rate;
        s.blockSize = in.blockSize;
        s.combDelays = row.combDelays;
        s.combFeedbacks = row.combFeedbacks;
        s.combOutputGains = row.combOutputGains;
        s.allPassGains = in.allPassGains;
        s.allPassDelays = in.allPassDelays;
    }
    refuseUnbuildable(specs, fault);
    if (!fault.empty()) enabled = false;
    return specs;
}

bool CabinetReverb::update(const CabinetDesign& in)
{
    bool on = false;
    std::string fault;
    std::vector<ReverbLineSpec> specs = designLines(in, on, fault);
    // The first call goes on even for a dry design, since process needs a payload to exist.
    // Disabled and refused designs both have an empty list, so the switch and the channel count
    // are compared as well.
    if (lastPayload() != nullptr && sameReverbLineSpecs(specs, design) && on == enabled &&
        in.channelCount == channelCount)
        return false;
    if (!fault.empty()) warning("rvCb", "cabinet reverb runs dry: %s", fault.c_str());
    design = std::move(specs);
    channelCount = in.channelCount;
    enabled = on;

    auto* data = new Data;
    data->lines = buildLines(design, "cabinet reverb");
    // A disabled design skips the row check, so its channel count can exceed the maximum here.
    const uint32_t declicked = std::min(channelCount, kPianoReverbMaxChannels);
    data->inputDeclick.setup(declicked, in.rate);
    data->outputDeclick.setup(declicked, in.rate);
    data->enabled = enabled && !data->lines.empty();
    return setPayload(data);
}

// Swaps in a waiting payload. The old lines' tails are not carried over, so the output declicker
// inherits the old one's state and is armed to bridge the jump. The copying has to precede adopt,
// while payload(0) is still the old payload.
void CabinetReverb::beginBlock()
{
    auto* pending = static_cast<Data*>(pendingPayload());
    if (pending == nullptr) return;
    if (auto* current = static_cast<Data*>(payload(0))) {
        pending->outputDeclick.copyState(current->outputDeclick);
        pending->inputDeclick.reset();
        pending->inputDeclick.arm(-1);
        pending->outputDeclick.arm(-1);
    }
    adopt(1);
}

void CabinetReverb::armInputDeclick()
{
    auto* data = static_cast<Data*>(payload(0));
    if (!KELM_CHECK(data != nullptr)) return;
    data->inputDeclick.arm(-1);
}

void CabinetReverb::process(SamplesChunk& out, const SamplesChunk& in, std::span<const float> gains)
{
    auto* data = static_cast<Data*>(payload(0));
    if (!KELM_CHECK(data != nullptr) || !data->enabled) return;
    const uint32_t lines = uint32_t(data->lines.size());
    if (resetPending) {
        for (ReverbLine& line : data->lines) line.reset();
        data->inputDeclick.reset();
        data->outputDeclick.reset();
        resetPending = false;
    }
    const uint32_t frames = out.frames;
    if (!KELM_CHECK(out.channels == lines) || !KELM_CHECK(in.channels == 1 || in.channels == lines) ||
        !KELM_CHECK(in.frames == frames && frames == data->lines[0].input.blockSize) ||
        !KELM_CHECK(gains.size() >= lines))
        return;

    // Line i takes input channel i (or the only one), declicked on a copy.
    StackBlock copy(lines, frames);
    for (uint32_t i = 0; i < lines; ++i)
        std::memcpy(copy.chunk.channel(i), in.channel(i % in.channels), frames * sizeof(float));
    data->inputDeclick.process(copy.chunk);

    for (uint32_t i = 0; i < lines; ++i) {
        ReverbLine& line = data->lines[i];
        runLine(line, copy.chunk.channel(i));
        const float* wet = line.result();
        float* o = out.channel(i);
        for (uint32_t n = 0; n < frames; ++n) o[n] += gains[i] * wet[n];
    }
    // Runs on the full mix in out, including whatever the caller had put there before the wet
    // signal was added.
    data->outputDeclick.process(out);
    processedFrames += frames;
}

// ---- Harp reverb ------------------------------------------------------------------

std::vector<ReverbLineSpec> HarpReverb::designLines(const HarpDesign& in)
{
    // Scaled by 0.01 below, these delay the two lines by an extra 1.491 ms and 0.305 ms, about 72
    // and 15 samples at 48 kHz, so two lines with equal combs still differ.
    static constexpr float kOffsets[2] = {0.1491f, 0.0305f};
    const float decay = std::max(in.decayTime, 1e-6f);
    std::vector<ReverbLineSpec> specs;
    for (uint32_t i = 0; i < std::min(in.channelCount, 2u); ++i) {
        ReverbLineSpec& s = specs.emplace_back();
        s.sampleRate = in.rate;
        s.blockSize = in.blockSize;
        s.firLength = in.firLength;
        s.firCutoff = in.firCutoff;
        s.allPassDelays = in.allPassDelays;
        s.allPassGains = in.allPassGains;
        s.combDelays = in.combDelays[i];
        s.preDelay = in.preDelayBase + 0.01f * kOffsets[i];
        s.designCombGains(decay, 1.0f);
    }
    return specs;
}

bool HarpReverb::update(const HarpDesign& in)
{
    std::vector<ReverbLineSpec> specs = designLines(in);
    if (lastPayload() != nullptr && sameReverbLineSpecs(specs, design) && in.blockSize == blockSize) return false;
    std::string fault;
    refuseUnbuildable(specs, fault);
    if (!fault.empty()) warning("rvHp", "harp reverb runs dry: %s", fault.c_str());
    // Derived again because a refusal has emptied specs. Storing the full list lets the same
    // refused input match on the next update and return early, without a second warning.
    design = designLines(in);
    blockSize = in.blockSize;

    auto* data = new Data;
    data->lines = buildLines(specs, "harp reverb");
    // Both lines read the same two control buffers, so these have to reach back as far as the
    // longest comb of either line.
    uint32_t longest = 0;
    for (const ReverbLine& line : data->lines) longest = std::max(longest, line.maxCombDelay);
    if (!data->lines.empty()) {
        data->gateBuffer.configure(blockSize, longest);
        data->feedbackBuffer.configure(blockSize, longest);
    }
    return setPayload(data);
}

void HarpReverb::beginBlock()
{
    auto* pending = static_cast<Data*>(pendingPayload());
    if (pending == nullptr) return;
    if (auto* current = static_cast<Data*>(payload(0))) {
        if (!pending->checkGuard() || !current->checkGuard()) return;
        // A dry payload never had its buffers configured, so the histories move only when both
        // sides have lines.
        if (!pending->lines.empty() && !current->lines.empty()) {
            pending->gateBuffer.adopt(current->gateBuffer);
            pending->feedbackBuffer.adopt(current->feedbackBuffer);
        }
    }
    adopt(1);
}

void HarpReverb::process(SamplesChunk& out, const SamplesChunk& in, float gateTarget, float feedbackTarget)
{
    auto* data = static_cast<Data*>(payload(0));
    if (!KELM_CHECK(data != nullptr)) return;
    if (resetPending) {
        for (ReverbLine& line : data->lines) line.reset();
        gate = VaryingScalar(0.0f);
        feedbackControl = VaryingScalar(0.0f);
        data->gateBuffer.reset();
        data->feedbackBuffer.reset();
        resetPending = false;
    }
    if (data->lines.empty()) return; // a refused design runs dry
    const uint32_t frames = out.frames;
    if (!KELM_CHECK(out.channels == data->lines.size()) || !KELM_CHECK(in.channels == 1) ||
        !KELM_CHECK(in.frames == frames && frames == data->gateBuffer.blockSize))
        return;

    // A target equal to the present value is nudged so that the ramp is planned.
    auto target = [](float t, const VaryingScalar& ramp) {
        if (t == ramp.value) t = float(double(t) + 1e-21);
        // NaN is replaced first because std::clamp would pass it through; 1.3 becomes 1.
        return std::clamp(std::isnan(t) ? 0.0f : t, 0.0f, 1.0f);
    };
    // Both ramps are planned and pushed once per block, ahead of the loop over the lines, so that
    // every line reads identical control values.
    gate.setLinear(target(gateTarget, gate), float(frames));
    feedbackControl.setLinear(target(feedbackTarget, feedbackControl), float(frames));
    alignas(32) float ramp[DelayBuffer::kMaxBlockSize];
    gate.fillLinear(ramp, frames);
    data->gateBuffer.pushBlock(ramp);
    feedbackControl.fillLinear(ramp, frames);
    data->feedbackBuffer.pushBlock(ramp);

    for (size_t i = 0; i < data->lines.size(); ++i) {
        ReverbLine& line = data->lines[i];
        runLine(line, in.channel(0), &data->gateBuffer, &data->feedbackBuffer);
        const float* wet = line.result();
        float* o = out.channel(uint32_t(i));
        for (uint32_t n = 0; n < frames; ++n) o[n] += wet[n];
    }
    processedFrames += frames;
}

} // namespace kelm
