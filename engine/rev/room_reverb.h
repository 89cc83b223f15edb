// The room reverb: places the microphone signals in a room. Kind 3 of the sound's
// reverb record is an algorithmic network (early-reflection taps and one reverb
// line per channel) built from a room size and a decay time; every other kind
// convolves with an impulse set through a RoomConvolver. The wet signal is mixed
// with the dry one by per-channel gains that follow from the send levels and the
// microphones' pickup patterns (roomReverbGains). Each payload also builds a
// "default" tap network over the channels (`Data::diffuser`), for diffusing
// the room's wet signal; the wet signal does not pass it (every place in the
// room's path tried moved the stereo image by chance, most often narrower:
// docs/tap-networks.md).
//
// Contract: update runs on the control side inside an open hand-over transaction;
// beginBlock and process run on the audio thread, allocate nothing and take no
// lock. A change of gains alone keeps the running network or route and its tail;
// any other change rebuilds it behind the declick ramps. Settings that cannot be
// realised (a block that is not a multiple of 8 in 8..512, gain lists that do not
// match the channels, more than kRoomReverbMaxChannels channels) keep the last
// payload and warn; a network that cannot be built (empty tables, room size 0, a
// refused line) leaves the payload without network, so the reverb runs dry, with
// one warning.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dsp/anti_click.h"
#include "dsp/delay_buffer.h"
#include "dsp/impulse_set.h"
#include "dsp/samples_chunk.h"
#include "dsp/spatap.h"
#include "eng/runtime/rt_updatable.h"
#include "eng/storage/reverb_params.h"
#include "rev/reverb_impulse_manager.h"
#include "rev/reverb_line.h"

namespace kelm {

class MTConvolver;
class Param;
class SampleSet;

constexpr uint32_t kRoomReverbMaxChannels = 8;

// Mean of |c + a cos t| over t in [0, pi] with c = 1 - a: the mean pickup of a
// first-order microphone pattern (a 0 omni, 1 figure-of-eight).
double meanPickup(double a);

// Inputs of the dry/wet law, one send level and pattern parameter per channel.
struct RoomGainInputs {
    std::vector<float> sendLevels;
    std::vector<double> pickupPatterns;
    bool uniformLevels = false; // every level becomes the smallest one
    bool normalisedLevels = false; // the user asked for normalised levels
    float dryCompensation = 0.0f; // b
    float mixDb = 0.0f; // user reverb mix
    bool reverbOn = false;
};

// Per channel, with L = 10^(mix/20) (0 at or below -50 dB or when off),
// f = meanPickup and m = g L f: dry = (m b + 1) / ((m + 1) sqrt(m^2 + 1)),
// wet = dry m, both divided by g unless normalised. A send level that is not
// finite or not above 1e-6 gives dry 1 and wet 0.
void roomReverbGains(const RoomGainInputs& in, std::vector<float>& wet, std::vector<float>& dry);

struct RoomReverbSettings {
    ReverbParams params;
    bool enabled = false;
    uint32_t blockSize = 0;
    uint32_t channelCount = 0;
    std::string filePath;
    // Kind 2: the sample set's impulse item; read by update only, never kept.
    const InterleavedSampleData* bankItem = nullptr;
    std::vector<float> wetGains;
    std::vector<float> dryGains;
};

// The room of a sound: its reverb record with the user's eight reverb values
// as record 0 ("noname"), the user's impulse file, the sample set's impulse
// item (kind 2), and the dry and wet gains of `channels` channels from the
// send levels (one per channel, the cabinet's per-channel levels; a missing
// one counts 1) and each channel's microphone pattern. Uniform levels (the
// instrument's switch) take the smallest send level everywhere. The block size
// is left to the caller. `p` must hold a reverb record.
RoomReverbSettings makeRoomReverbSettings(
    const Param& p, std::span<const float> sendLevels, const SampleSet* samples, uint32_t channels);

// One convolution realising a room impulse set; made on the control side, run
// on the audio thread (process adds nothing and allocates nothing).
class RoomConvolutionRoute {
public:
    virtual ~RoomConvolutionRoute() = default;
    // Writes the convolution of `in` into `out` (same shape).
    virtual void process(const SamplesChunk& in, SamplesChunk& out) = 0;
    virtual void reset() = 0;
};

// What the room reverb asks of a convolver: a route for an impulse set.
class RoomConvolver {
public:
    virtual ~RoomConvolver() = default;
    // Control side; null when the set cannot be realised.
    virtual std::unique_ptr<RoomConvolutionRoute> makeRoute(const ImpulseSet& set, uint32_t blockSize) = 0;
    // Control side: the reverb no longer convolves (a payload without route).
    virtual void dropRoute() {}
};

// The single-threaded convolver of dsp/fft_conv behind RoomConvolver.
std::unique_ptr<RoomConvolver> makeFftRoomConvolver();

// The engine's shared convolver behind RoomConvolver: the room's impulse set is
// the convolver's route under a key of the room's own, installed by makeRoute
// (block length B, the configuration's block unit for the tail) and removed by
// dropRoute. Both run inside the convolver's open update (beginUpdate ..
// commitUpdate), in the same hand-over transaction as the reverb's update; the
// convolver keeps a running route whose set and sizes did not change.
std::unique_ptr<RoomConvolver> makeMtRoomConvolver(MTConvolver& convolver);

// The kind-3 network: per channel, early-reflection taps and one reverb line.
struct AlgoReverbNetwork {
    struct EarlyTaps {
        DelayBuffer buffer;
        std::vector<uint32_t> delays; // samples
        std::vector<float> gains;
    };
    std::vector<float> outputGains;
    std::vector<EarlyTaps> earlyTaps;
    std::vector<ReverbLine> lines;

    // Control side: empty with a reason when the record cannot make a network.
    // Each build names its room size on standard error ("AlgoReverb: room_size=").
    static std::unique_ptr<AlgoReverbNetwork> build(const RoomParams& algo, float roomSize, float decayTime,
        float rate, uint32_t blockSize, uint32_t channels, std::string& fault);
    // The decay time of the combs: min(d (2e/42)^exponent, 12) s.
    static double t60(const RoomParams& algo, float roomSize, float decayTime);

    void reset();
    // Audio side: wet has the shape of in.
    void process(const SamplesChunk& in, SamplesChunk& wet);
};

class RoomReverb : public RtUpdatable {
public:
    static constexpr const char* kDiffuserQuality = "default";

    struct Data : Payload {
        float rate = 0.0f;
        uint32_t blockSize = 0;
        std::vector<float> wetGains, dryGains;
        AntiClicks inputDeclick, outputDeclick;
        bool keepNetwork = false;
        std::unique_ptr<AlgoReverbNetwork> network;
        std::unique_ptr<RoomConvolutionRoute> route;
        // The room's tap network ("default", one channel per channel). What it
        // is for: diffusing the wet signal. Where it goes: nowhere; no sample
        // passes it. Its lines go on with a kept room, start from silence with
        // a rebuilt one and are silenced by a reset, so that a place found for
        // it would start from lines that run on.
        Spatap diffuser;
        void merge(Payload& older) override;
    };

    // The convolver may be null when only kind 3 is used; it outlives the reverb.
    RoomReverb(RtUpdateContext* context, RoomConvolver* convolver) : RtUpdatable(context), convolver_(convolver) {}
    // Convolves on the engine's shared convolver (on the same hand-over context),
    // which outlives the reverb.
    RoomReverb(RtUpdateContext* context, MTConvolver& convolver);

    // Control side: asks `impulses` for the set of a convolved kind, then applies
    // the settings. True when a payload was placed.
    bool update(const RoomReverbSettings& settings, float rate);
    // The same with an impulse set from elsewhere (null: none).
    bool update(const RoomReverbSettings& settings, float rate, const ImpulseSet* impulseSet);

    // Audio side.
    void beginBlock();
    // Replaces `block` (channelCount channels, the settings' block size) by dry
    // plus wet.
    void process(SamplesChunk& block);

    bool resetPending = false;
    ReverbImpulseManager impulses;

private:
    std::unique_ptr<RoomConvolver> ownConvolver_;
    RoomConvolver* convolver_;
    RoomReverbSettings stored_;
    float rate_ = 0.0f;
    ImpulseSet impulse_;
    bool hasStored_ = false;
};

} // namespace kelm
