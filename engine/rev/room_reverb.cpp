/*
 * Adds room reverb to a block of audio, with the wet signal coming from either a comb network or a
 * convolution with impulse responses. makeRoomReverbSettings turns a sound's parameters into
 * settings with wet and dry gains per channel. update compares them with the stored ones and packs
 * what changed into a Data payload, building a new network or route just when the room itself
 * differs. On the audio side beginBlock adopts the pending payload, taking over the running
 * network or route if it is kept, and process then mixes wet and dry in place.
 */
#include "rev/room_reverb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bas/error.h"
#include "bas/string_utils.h"
#include "dsp/fft_conv.h"
#include "dsp/fft_conv_fftw.h"
#include "eng/params/param.h"
#include "eng/soundboard/mic_models.h"
#include "eng/soundboard/mt_convolver.h"
#include "eng/storage/samples_manager.h"

namespace kelm {

namespace {

constexpr double kRoomPi = 3.14159265358979323846;
constexpr double kSpeedOfSound = 340.0; // m/s

bool allFinite(std::span<const float> v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// A wet block on the audio thread's stack.
struct WetBlock {
    // Left uninitialised, so when nothing renders into it process has to clear the chunk before
    // mixing.
    alignas(32) float storage[kRoomReverbMaxChannels * DelayBuffer::kMaxBlockSize];
    SamplesChunk chunk;
    WetBlock(uint32_t channels, uint32_t frames) { chunk.attach(channels, frames, storage); }
};

class FftRoute : public RoomConvolutionRoute {
public:
    explicit FftRoute(ConvBlockFactory& factory) : convolver(factory) {}
    void process(const SamplesChunk& in, SamplesChunk& out) override { convolver.process(in, out, false); }
    void reset() override { convolver.reset(); }
    FftConvolver convolver;
};

class FftRoomConvolver : public RoomConvolver {
public:
    std::unique_ptr<RoomConvolutionRoute> makeRoute(const ImpulseSet& set, uint32_t blockSize) override
    {
        if (set.routes.empty() || set.impulses.empty()) return nullptr;
        ImpulseSet planned = set;
        // A set planned for another block size is replanned on the copy: blocks of 64 give sizes
        // of 64, 512 and 4096.
        if (planned.plan.first != blockSize) planned.plan.set(blockSize, 8 * uint64_t(blockSize), 64 * uint64_t(blockSize));
        auto route = std::make_unique<FftRoute>(factory);
        route->convolver.configure(planned);
        if (!route->convolver.isConfigured() || route->convolver.blockSize() != blockSize) return nullptr;
        return route;
    }

private:
    FFTW_ConvBlockFactory factory;
};

// The room's route on the shared convolver: "ROOM" and 666.
constexpr MTConvolver::Key kRoomRouteKey{0x524F4F4Du, 666};

// Holds no convolution state of its own: the fixed key names one entry on the shared convolver, so
// setting new routes under it also changes what an older MtRoute plays.
class MtRoute : public RoomConvolutionRoute {
public:
    explicit MtRoute(MTConvolver& c) : convolver(c) {}
    void process(const SamplesChunk& in, SamplesChunk& out) override { convolver.process(kRoomRouteKey, in, out, false); }
    void reset() override { convolver.reset(kRoomRouteKey); }
    MTConvolver& convolver;
};

class MtRoomConvolver : public RoomConvolver {
public:
    explicit MtRoomConvolver(MTConvolver& c) : convolver(c) {}
    std::unique_ptr<RoomConvolutionRoute> makeRoute(const ImpulseSet& set, uint32_t blockSize) override
    {
        if (set.routes.empty() || set.impulses.empty() || !convolver.setRoutes(kRoomRouteKey, blockSize, 1, set)) {
            // On failure the key is cleared too, so that no earlier impulses stay registered under
            // it.
            dropRoute();
            return nullptr;
        }
        return std::make_unique<MtRoute>(convolver);
    }
    void dropRoute() override { convolver.removeRoute(kRoomRouteKey); }
    MTConvolver& convolver;
};

} // namespace

std::unique_ptr<RoomConvolver> makeFftRoomConvolver() { return std::make_unique<FftRoomConvolver>(); }

std::unique_ptr<RoomConvolver> makeMtRoomConvolver(MTConvolver& convolver) { return std::make_unique<MtRoomConvolver>(convolver); }

RoomReverb::RoomReverb(RtUpdateContext* context, MTConvolver& convolver)
    : RtUpdatable(context), ownConvolver_(makeMtRoomConvolver(convolver)), convolver_(ownConvolver_.get())
{
}

// ---- Gain law -----------------------------------------------------------------------

double meanPickup(double a)
{
    // The mean of |c + a cos t| over t from 0 to pi, with c = 1 - a. Without a sign change that is
    // c itself: a = 0 gives 1 and a = 0.5 gives 0.5. Otherwise the integral is split at the zero
    // crossing t = acos(-c / a) and the negative part is flipped, which yields the last line: a =
    // 1 gives c = 0, t = pi / 2 and 2 / pi, about 0.637.
    double c = 1.0 - a;
    if (c < 0.0) { // |c + a cos t| = |-c - a cos t|
        c = -c;
        a = -a;
    }
    a = std::fabs(a); // t -> pi - t
    if (a == 0.0 || c >= a) return c; // no zero crossing: cos t averages to 0
    const double t = std::acos(std::max(-c / a, -1.0));
    return (2.0 * c * t + 2.0 * a * std::sin(t)) / kRoomPi - c;
}

void roomReverbGains(const RoomGainInputs& in, std::vector<float>& wet, std::vector<float>& dry)
{
    const size_t n = in.sendLevels.size();
    wet.assign(n, 0.0f);
    dry.assign(n, 1.0f);
    // Mismatched lists come back empty, and update refuses gain lists that do not match the
    // channel count.
    if (!KELM_CHECK(in.pickupPatterns.size() == n)) {
        wet.clear();
        dry.clear();
        return;
    }
    std::vector<float> levels = in.sendLevels;
    bool normalised = in.normalisedLevels;
    if (in.uniformLevels && n != 0) {
        const float smallest = *std::min_element(levels.begin(), levels.end());
        std::fill(levels.begin(), levels.end(), smallest);
        normalised = true;
    }
    // The factor is ln(10) / 20, so -6 dB becomes about 0.501. With L at 0 the wet gain is 0.
    const double L = in.reverbOn && in.mixDb > -49.999f ? std::exp(double(in.mixDb) * 0.115129255) : 0.0;
    const double b = in.dryCompensation;
    for (size_t i = 0; i < n; ++i) {
        const double g = levels[i];
        if (!std::isfinite(g) || !(g > 1e-6)) continue; // no send: dry only
        // m is the wet to dry ratio. With b = 1 the dry gain reduces to 1 / sqrt(m^2 + 1), so the
        // squares of both gains add up to 1: m = 1 gives 0.707 for each. With b = 0 the dry gain
        // is further divided by m + 1, which makes that 0.354 for each. Levels that are not
        // normalised are then divided out of both gains, leaving the ratio as it is.
        const double m = g * L * meanPickup(in.pickupPatterns[i]);
        double d = (m * b + 1.0) / ((m + 1.0) * std::sqrt(m * m + 1.0));
        double w = d * m;
        if (!normalised) {
            d /= g;
            w /= g;
        }
        dry[i] = float(d);
        wet[i] = float(w);
    }
}

// ---- Settings from the sound ------------------------------------------------------

namespace {

// The first-order pattern of channel i's microphone; the type-0 model stands in
// for a type the table lacks, as it does for the soundboard's microphones.
double pickupPattern(const Param& p, uint32_t i)
{
    // The mono output has one microphone for every channel; user microphones
    // whose list is not built yet count as type 0.
    const AllUserParams& u = p.userParams();
    const bool listed = u.outputMode != 3 ||
        (p.channelMapReady != 0 && i < p.channelMap.size() && p.channelMap[i] < u.microphones.size());
    const int32_t type = listed ? p.micModel(p.isMono() ? 0 : i) : 0;
    const MicrophoneModel* model = MicrophoneModelTable::find(type);
    if (model == nullptr) model = MicrophoneModelTable::find(0);
    // With no model at all the pattern is 0, for which meanPickup gives 1.
    return model != nullptr ? double(model->pattern) : 0.0;
}

} // namespace

RoomReverbSettings makeRoomReverbSettings(
    const Param& p, std::span<const float> sendLevels, const SampleSet* samples, uint32_t channels)
{
    RoomReverbSettings s;
    const ReverbParams* record = p.reverbData();
    if (!KELM_CHECK(record != nullptr)) return s;
    const AllUserParams& user = p.userParams();
    const ReverbSettings& reverb = user.reverb;
    s.params = *record;
    ReverbDefinitionValues exported;
    reverb.exportValues(exported);
    ReverbEntry values;
    values.name = std::move(exported.name);
    values.values = exported.values;
    // The copied record keeps its room data, but its entries are replaced by one holding the
    // user's current values; update reads the room's dimension and duration from that first entry.
    s.params.entries.assign(1, values);
    s.enabled = reverb.reverbOn != 0;
    s.channelCount = channels;
    s.filePath = reverb.reverbComment;
    if (record->kind == 2 && samples != nullptr) s.bankItem = samples->findItem(6, 0);

    RoomGainInputs gains;
    // Channels without a send level count as 1, and surplus levels are ignored.
    gains.sendLevels.assign(channels, 1.0f);
    std::copy_n(sendLevels.begin(), std::min<size_t>(sendLevels.size(), channels), gains.sendLevels.begin());
    gains.pickupPatterns.resize(channels);
    for (uint32_t i = 0; i < channels; ++i) gains.pickupPatterns[i] = pickupPattern(p, i);
    gains.uniformLevels = p.instrumentData().keepCabinetRays() != 0;
    gains.normalisedLevels = user.outputMode == 3 && user.micLevelCompensation != 0;
    gains.dryCompensation = record->dryCompensation();
    gains.mixDb = reverb.mix;
    gains.reverbOn = s.enabled;
    roomReverbGains(gains, s.wetGains, s.dryGains);
    return s;
}

// ---- Network ------------------------------------------------------------------------

double AlgoReverbNetwork::t60(const RoomParams& algo, float roomSize, float decayTime)
{
    // The floors keep zero or negative sizes and times usable. A size of 21 leaves the decay time
    // as it is, while 42 with an exponent of 0.5 stretches it by 1.41, up to 12 s. A NaN passes
    // through the limits and is refused in build.
    const double e = std::max(double(roomSize), 1e-6), d = std::max(double(decayTime), 1e-6);
    return std::min(d * std::pow(2.0 * e / 42.0, double(algo.decayExponent())), 12.0);
}

std::unique_ptr<AlgoReverbNetwork> AlgoReverbNetwork::build(const RoomParams& algo, float roomSize, float decayTime,
    float rate, uint32_t blockSize, uint32_t channels, std::string& fault)
{
    fault.clear();
    const double e = std::max(double(roomSize), 1e-6), c = algo.spread();
    std::fprintf(stderr, "AlgoReverb: room_size=%g\n", e);
    const double T60 = t60(algo, roomSize, decayTime);
    if (!std::isfinite(e) || !std::isfinite(T60) || !(T60 > 0.0) || !std::isfinite(c)) {
        fault = strFormat("room size %g, decay %g s", double(roomSize), double(decayTime));
        return nullptr;
    }
    const auto& early = algo.earlyTables();
    const auto& comb = algo.combTables();
    if (early.empty() || comb.empty()) {
        fault = strFormat("%zu early and %zu comb tables", early.size(), comb.size());
        return nullptr;
    }
    auto net = std::make_unique<AlgoReverbNetwork>();
    net->outputGains.resize(channels);
    net->earlyTaps.resize(channels);
    net->lines.resize(channels);
    for (uint32_t k = 0; k < channels; ++k) {
        // Early reflections: distances in the room, nearest first, alternating signs.
        std::vector<double> dist;
        // Maps a table value v from 0..1 to c * e up to e: e = 10, c = 0.2 and v = 0.5 give 6 m.
        // Channels beyond the number of tables reuse them in turn.
        for (float v : early[k % early.size()]) dist.push_back(e * (c + (1.0 - c) * v));
        std::sort(dist.begin(), dist.end());
        // The nearest distance must be positive because the gains divide by it; the farthest must
        // fit the delay buffer. Sorting makes the two ends enough for both tests.
        if (dist.empty() || !(dist.front() > 0.0) || !std::isfinite(dist.back()) ||
            dist.back() * rate / kSpeedOfSound > DelayBuffer::kMaxDelay - DelayBuffer::kMaxBlockSize) {
            fault = strFormat("early table %zu gives no usable reflection", size_t(k % early.size()));
            return nullptr;
        }
        EarlyTaps& taps = net->earlyTaps[k];
        uint32_t longest = 0;
        for (size_t j = 0; j < dist.size(); ++j) {
            // The product is already in samples, hence the rate of 1: 6 m at 48000 Hz is 847.06
            // and becomes 848.
            taps.delays.push_back(reverbSamples(rate * dist[j] / kSpeedOfSound, 1.0f, 0));
            taps.gains.push_back(float((j % 2 == 0 ? -1.0 : 1.0) / dist[j]));
            longest = std::max(longest, taps.delays.back());
        }
        if (longest == 0 || !taps.buffer.configure(blockSize, longest)) {
            fault = "early reflections without delay";
            return nullptr;
        }

        ReverbLineSpec s;
        s.sampleRate = rate;
        s.blockSize = blockSize;
        for (float v : comb[k % comb.size()]) s.combDelays.push_back(float(v * e / 42.0));
        s.firLength = algo.firLength();
        s.firCutoff = algo.firCutoff();
        s.allPassDelays = algo.allPassDelays();
        s.allPassGains = algo.allPassGains();
        const double firstComb = s.combDelays.empty() ? 0.0 : s.combDelays[0];
        // Places the first comb echo (1.2 - c) * e / 340 s behind the line's input: c = 0.2, e =
        // 34 and a first comb of 0.03 s leave a pre-delay of 0.07 s. A longer first comb gives 0.
        s.preDelay = float(std::max(0.0, (1.2 - c) * e / kSpeedOfSound - firstComb));
        // The last factor is the nearest distance over the farthest, so reflections from 2 m to 10
        // m scale the comb gains by 0.2.
        s.designCombGains(float(T60), std::fabs(taps.gains.back() / taps.gains.front()));
        // Checked here, although the line's build checks again, because the caller needs the
        // reason as text.
        fault = s.combDelays.empty() ? std::string("an empty comb table") : checkReverbLineSpec(s);
        if (!fault.empty()) return nullptr;
        net->lines[k].build(s);
        // Cancels the 1 / distance of the nearest reflection, which therefore leaves at the size
        // of outputScale whatever the room size.
        net->outputGains[k] = float(algo.outputScale() * dist[0]);
    }
    return net;
}

void AlgoReverbNetwork::reset()
{
    for (EarlyTaps& t : earlyTaps) t.buffer.reset();
    for (ReverbLine& line : lines) line.reset();
}

void AlgoReverbNetwork::process(const SamplesChunk& in, SamplesChunk& wet)
{
    const uint32_t frames = in.frames;
    for (uint32_t k = 0; k < lines.size(); ++k) {
        EarlyTaps& taps = earlyTaps[k];
        ReverbLine& line = lines[k];
        taps.buffer.pushBlock(in.channel(k));
        addDenormalGuard(taps.buffer.currentBlock(), frames);
        // The early reflections are summed straight into the line's input block, so the combs are
        // fed by them and not by the dry signal. The same block is read again below for the
        // output, which is why it must still be current after the line has run.
        float* early = line.input.advance(true);
        if (early == nullptr) return;
        for (size_t j = 0; j < taps.delays.size(); ++j) taps.buffer.addScaled(taps.delays[j], taps.gains[j], early);
        line.processCombs();
        line.processAllPasses();
        if (!KELM_CHECK(line.input.currentBlock() == early)) return;
        const float* tail = line.result();
        float* w = wet.channel(k);
        for (uint32_t n = 0; n < frames; ++n) w[n] = early[n] * outputGains[k] + tail[n];
    }
}

// ---- Room reverb ----------------------------------------------------------------------

void RoomReverb::Data::merge(Payload& older)
{
    auto& o = static_cast<Data&>(older);
    // Covers a rebuild followed by a mere gain change before the audio side took the first. This
    // payload then has no network of its own, so it takes the older one's and clears the flag;
    // otherwise beginBlock would go on with the outdated room.
    if (keepNetwork && !o.keepNetwork) {
        network.swap(o.network);
        route.swap(o.route);
        keepNetwork = false;
    }
}

bool RoomReverb::update(const RoomReverbSettings& settings, float rate)
{
    ReverbImpulseRequest request;
    request.params = settings.params;
    request.engineRate = rate;
    request.channelCount = settings.channelCount;
    request.filePath = settings.filePath;
    request.bankItem = settings.bankItem;
    impulses.update(request);
    return update(settings, rate, impulses.currentSet());
}

bool RoomReverb::update(const RoomReverbSettings& s, float rate, const ImpulseSet* impulseSet)
{
    // Bad settings are refused before a stored value is touched, so the last payload and the
    // comparison state stay in step.
    const uint32_t B = s.blockSize, n = s.channelCount;
    if (B < 8 || B > DelayBuffer::kMaxBlockSize || B % 8 != 0 || n == 0 || n > kRoomReverbMaxChannels ||
        s.wetGains.size() != n || s.dryGains.size() != n || !allFinite(s.wetGains) || !allFinite(s.dryGains) ||
        !(rate > 0.0f) || !std::isfinite(rate)) {
        warning("rvRm", "room reverb settings refused (block %u, %u channels, %zu/%zu gains, rate %g); keeping the last",
            B, n, s.wetGains.size(), s.dryGains.size(), double(rate));
        return false;
    }
    bool changed = lastPayload() == nullptr || !hasStored_;
    auto differs = [&](auto& mine, const auto& theirs) {
        if (mine == theirs) return;
        mine = theirs;
        changed = true;
    };
    differs(rate_, rate);
    differs(stored_.blockSize, B);
    differs(stored_.channelCount, n);
    differs(stored_.enabled, s.enabled);
    differs(stored_.params.kind, s.params.kind);
    // Just what the active kind uses is compared, so editing a reverb that is off rebuilds
    // nothing; switching it on counts as a change by itself. For kind 3 that is the room data,
    // dimension and duration, otherwise the impulse set.
    if (s.enabled && s.params.kind == 3) {
        differs(stored_.params.room, s.params.room);
        if (stored_.params.entries.empty()) stored_.params.entries.resize(1);
        const ReverbEntry wanted = s.params.entries.empty() ? ReverbEntry{} : s.params.entries[0];
        differs(stored_.params.entries[0].values[1], wanted.dimension());
        differs(stored_.params.entries[0].values[3], wanted.duration());
    } else if (s.enabled) {
        const ImpulseSet none;
        const ImpulseSet& now = impulseSet ? *impulseSet : none;
        if (changed || !now.equals(impulse_)) {
            impulse_ = now;
            changed = true;
        }
    }
    stored_.params = s.params;
    stored_.filePath = s.filePath;
    stored_.bankItem = nullptr; // the sample set's, valid during this call only
    hasStored_ = true;
    // If just the gains differ, the payload carries no network or route and asks beginBlock to
    // keep the running one, so the reverb tail is not cut off.
    const bool keepNetwork = !changed;
    if (keepNetwork && s.wetGains == stored_.wetGains && s.dryGains == stored_.dryGains) return false;
    stored_.wetGains = s.wetGains;
    stored_.dryGains = s.dryGains;

    auto* data = new Data;
    data->rate = rate;
    data->blockSize = B;
    data->wetGains = s.wetGains;
    data->dryGains = s.dryGains;
    data->inputDeclick.setup(n, rate);
    data->outputDeclick.setup(n, rate);
    data->keepNetwork = keepNetwork;
    SpatapParam diffuser(kDiffuserQuality);
    diffuser.sampleRate = rate;
    diffuser.channels = int32_t(n);
    data->diffuser.build(diffuser);
    if (!keepNetwork && s.enabled) {
        if (s.params.kind == 3) {
            const ReverbEntry& user = stored_.params.entries.empty() ? ReverbEntry{} : stored_.params.entries[0];
            std::string fault;
            data->network = AlgoReverbNetwork::build(s.params.room, user.dimension(), user.duration(), rate, B, n, fault);
            // A failed build still goes out as a payload: process then mixes a cleared wet block
            // with the new gains.
            if (!data->network) warning("rvRm", "room reverb runs dry: %s", fault.c_str());
        } else if (convolver_ != nullptr && !impulse_.routes.empty()) {
            data->route = convolver_->makeRoute(impulse_, B);
            if (!data->route) warning("rvRm", "room reverb runs dry: its impulses cannot be convolved");
        }
    }
    // Without a new route the convolver's old one is released, but not while the room is kept,
    // since the running payload may still be using it.
    if (!keepNetwork && !data->route && convolver_ != nullptr) convolver_->dropRoute();
    return setPayload(data);
}

void RoomReverb::beginBlock()
{
    auto* pending = static_cast<Data*>(pendingPayload());
    if (pending == nullptr) return;
    if (auto* current = static_cast<Data*>(payload(0))) {
        if (!current->checkGuard()) return;
        // Swapping the pointers moves the running network or route across without allocating or
        // freeing on the audio thread. The check matters because a payload that brought its own
        // would hand it to the outgoing one in the swap.
        if (pending->keepNetwork) {
            if (!KELM_CHECK(!pending->network && !pending->route)) return;
            pending->network.swap(current->network);
            pending->route.swap(current->route);
        }
        // The tap network's lines go on with a kept room; a rebuilt one starts
        // them from silence.
        if (pending->keepNetwork) pending->diffuser.takeStateFrom(current->diffuser);
        pending->outputDeclick.copyState(current->outputDeclick);
        pending->inputDeclick.reset();
        pending->inputDeclick.arm(-1);
        pending->outputDeclick.arm(-1);
    }
    adopt(1);
}

void RoomReverb::process(SamplesChunk& block)
{
    auto* data = static_cast<Data*>(payload(0));
    if (data == nullptr) return; // refused settings: the block passes unchanged
    // A requested reset is carried out here, at the start of a block, so it cannot fall in the
    // middle of processing.
    if (resetPending) {
        if (data->network)
            data->network->reset();
        else if (data->route)
            data->route->reset();
        data->diffuser.reset();
        data->inputDeclick.reset();
        data->outputDeclick.reset();
        resetPending = false;
    }
    const uint32_t channels = block.channels;
    if (!KELM_CHECK(channels == data->dryGains.size() && block.frames == data->blockSize)) return;
    data->inputDeclick.process(block);
    WetBlock wet(channels, block.frames);
    if (data->network && KELM_CHECK(data->network->lines.size() == channels))
        data->network->process(block, wet.chunk);
    else if (data->route)
        data->route->process(block, wet.chunk);
    else
        wet.chunk.clear();
    // The dry gain comes after the wet path has read the block; scaling earlier would apply it to
    // the reverb's input as well.
    block.scaleChannels(data->dryGains);
    block.mixWithGains(wet.chunk, data->wetGains);
    data->outputDeclick.process(block);
}

} // namespace kelm
