// Model application: the manager's configuration and key rows built from the
// sound's parameter sets and the per-layer models, published in one hand-over.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include "bas/error.h"
#include "eng/params/param.h"
#include "eng/piano/model_piano.h"
#include "eng/runtime/note_voice.h"
#include "eng/runtime/rt_manager.h"

namespace kelm {

namespace {

// A sound whose sample set names an item that is not loaded cannot be played:
// its voices would read sample data that is not there. The room's impulse
// (kind 6) is not the voices': without it the room plays dry and says so.
bool samplesPresent(const RParam& p)
{
    const SampleSet* set = p.sampleSet.set();
    if (set == nullptr) return true; // a sound without samples
    for (const SampleSet::Item& item : set->items)
        if (item.data == nullptr && item.kind != 6) return false;
    return true;
}

std::vector<float> curveOf(const std::vector<float>& table)
{
    if (table.size() != MidiManager::kCurvePoints) return {};
    for (float v : table)
        if (!std::isfinite(v)) return {};
    return table;
}

// The string diffuser's time scale of each string channel (s per unit of tap
// position) when the cabinet's record lists none: lines of under a
// millisecond, apart, so that the channels' lines differ in length as well as
// in their jitter. Only a sound heard through its cabinet's rays hears the
// second one (the routes: string_set_stage.h). The quality's own 40 ms a unit
// would smear the strings' onset (docs/tap-networks.md).
constexpr float kStringNetworkTimes[] = {0.0005f, 0.00057f};

// The diffuser times the cabinet's first record lists. A list with a time the
// diffuser does not take (ModelEntryRecord::stringDiffuserTimeTaken) counts as
// none; `refused` is then that time.
std::vector<float> listedNetworkTimes(const InstrumentData& inst, std::optional<float>& refused)
{
    refused.reset();
    if (inst.modelEntries.empty()) return {};
    const std::vector<float>& times = inst.modelEntries.front().stringDiffuserTimes();
    for (float t : times)
        if (!ModelEntryRecord::stringDiffuserTimeTaken(t)) {
            refused = t;
            return {};
        }
    return times;
}

// The microphones of the cabinet (at most four): a cabinet reverb each from
// its rays, the cabinet's convolution routes, and every key's delay to each.
void addMicrophones(const PolyCabinet& cabinet, const InstrumentData& inst, ManagerConfig& c,
    const std::vector<KeySettings>& keys, std::optional<float>& refusedTime)
{
    if (cabinet.entries.empty() || cabinet.entries.front().channels.empty()) return;
    const PolyCabinet::Entry& entry = cabinet.entries.front();
    StringSetSettings& s = c.strings;
    s.microphoneCount = uint32_t(std::min<std::size_t>(entry.channels.size(), HarpAndPedals::kMaxMicrophones));
    s.multiMicrophone = s.microphoneCount > 1;
    for (uint32_t m = 0; m < s.microphoneCount; ++m) {
        const PolyCabinet::Channel& ch = entry.channels[m];
        CabinetDesign design;
        design.rate = c.internalRate;
        design.blockSize = c.blockSize;
        design.channelCount = c.channels;
        design.cabinetOn = true;
        design.fromSoundboard = entry.convolved;
        design.rows.assign(c.channels, CabinetRow{ch.rayDelays, ch.rayFeedbacks, ch.rayGains});
        s.cabinets.push_back(std::move(design));
    }
    if (!cabinet.impulses.routes.empty()) s.convolutionRoutes = &cabinet.impulses;
    c.stringsThroughBoard = entry.convolved && s.convolutionRoutes != nullptr;
    s.stringsThroughBoard = c.stringsThroughBoard;
    // The strings take the diffuser when the microphones hear the cabinet
    // through its rays, or when its record lists the diffuser's times (the
    // shipped pianos, through their boards); else several microphones hear
    // delay set 3 at the cabinet's mean delay and level of each channel.
    std::vector<float> listed = listedNetworkTimes(inst, refusedTime);
    s.sparseNetwork = !entry.convolved || !listed.empty();
    if (listed.empty())
        s.networkTimes.assign(std::begin(kStringNetworkTimes), std::end(kStringNetworkTimes));
    else
        s.networkTimes = std::move(listed);
    cabinet.averageDelays(s.spreadDelays);
    for (float& t : s.spreadDelays)
        if (!(t >= 0.0f && t < 1.0f)) t = 0.0f;
    cabinet.channelLevels(s.channelValues);
    c.microphoneDelays.resize(keys.size());
    std::vector<float> delays;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (!cabinet.noteDelays(keys[k].note, delays)) delays.clear();
        // Delays the lines cannot hold (or not yet computed) count as none.
        for (float& t : delays)
            if (!(t >= 0.0f && t < 1.0f)) t = 0.0f;
        delays.resize(s.microphoneCount, 0.0f);
        c.microphoneDelays[k] = delays;
    }
}

// The sound's room: its reverb record with the user's reverb values, sent from
// each channel at the cabinet's level for it (1 without a cabinet). A sound
// whose reverb is switched off still passes the room's dry gains.
void addRoomReverb(const RParam& p, const PolyCabinet& cabinet, ManagerConfig& c)
{
    if (p.reverb == nullptr) return;
    std::vector<float> levels;
    if (!cabinet.entries.empty() && !cabinet.entries.front().channels.empty()) cabinet.channelLevels(levels);
    c.roomReverb = true;
    c.room = makeRoomReverbSettings(p, levels, p.sampleSet.set(), c.channels);
}

// The dampers' and the sustain pedal's noises. An instrument that synthesises
// its damper noise gets the whoosh at the user's damper-noise level and no
// sampled pedal noises (their recordings are then not needed); otherwise the
// press and release recordings play at the user's pedal-noise level (the
// instrument's own level lives in the items' gains), on a model level taken
// at a soft touch. A sound with samples whose instrument plays pedal noises
// but lacks them plays without (the stage reports it).
void addNoises(const RParam& p, const ModelShared& shared, ManagerConfig& c)
{
    StringSetSettings& s = c.strings;
    const AllUserParams& user = p.userParams();
    const InstrumentData& inst = p.instrumentData();
    const bool on = user.actionNoisesOn != 0;
    DamperWooshSettings& w = s.damperNoise;
    w.synthesized = inst.synthesizedDamperNoise != 0;
    w.level = damperNoiseLevel(user.damperNoise, on, inst.damperNoiseGain);
    w.equalizer = inst.damperNoiseEqualizer;
    w.sampleRate = c.internalRate;
    w.blockLength = uint32_t(std::max<int32_t>(p.renderSettings().blockSize, 1));
    s.pedalNoiseTime = inst.pedalNoiseDuration;
    const SampleSet* set = p.sampleSet.set();
    if (set == nullptr) return;
    s.requirePedalNoises = !w.synthesized && inst.pedalNoisesOptional() == 0;
    s.pedalDownNoise = set->findItem(3, 0);
    s.pedalUpNoise = set->findItem(4, 0);
    const float m = shared.velocityLevel(shared.dynamicsSetting, 0.251968503f);
    s.pedalDownLevel = HarpAndPedals::pedalNoiseLevel(user.pedalNoise, on, 1.0f, m);
    s.pedalUpLevel = s.pedalDownLevel;
}

// The user microphones' output mode: one mix channel per microphone of the
// sound's channel list; without a monitored microphone the mixer delays each
// microphone and spreads it over the host's outputs with the levels, delays and
// polarities of its record.
void addUserMicrophones(const RParam& p, ManagerConfig& c)
{
    const AllUserParams& u = p.userParams();
    if (u.outputMode != 3 || p.channelMapReady == 0 || p.channelMap.empty()) return;
    const uint32_t microphones =
        uint32_t(std::min<std::size_t>(p.channelMap.size(), Mixer::kMaxOutputChannels));
    const int32_t hostChannels = p.renderSettings().outputChannels;
    c.channels = microphones;
    c.outputChannels = hostChannels > 0 ? uint32_t(std::min<int32_t>(hostChannels, Mixer::kMaxOutputChannels)) : 2;
    c.mixer.microphoneMode = p.noSoloMic();
    c.mixer.microphones.clear();
    if (!c.mixer.microphoneMode) return;
    for (uint32_t i = 0; i < microphones; ++i) {
        const Microphone& record = u.microphones[p.channelMap[i]];
        MixerSettings::Microphone m;
        m.levelsDb = record.levels;
        m.delays = record.delays;
        m.reversePolarity.assign(record.reversePolarity.size(), false);
        for (std::size_t j = 0; j < record.reversePolarity.size(); ++j)
            m.reversePolarity[j] = record.reversePolarity[j] != 0;
        c.mixer.microphones.push_back(std::move(m));
    }
}

// The head output mode's geometry (the board's extent from the first cabinet
// record and the two ears) and the instrument's head differences.
void addHead(const RParam& p, ManagerConfig& c)
{
    HeadFilterSettings& h = c.head;
    h.headMode = p.isBinaural();
    const SampleSet* set = p.sampleSet.set();
    c.headImpulses = set != nullptr && set->findItem(10, 0) != nullptr;
    if (!h.headMode) return;
    const HeadSettings& head = p.instrumentData().head;
    h.headAngle = head.headAngle;
    h.levelScale = head.levelScale;
    h.shelfScale = head.shelfScale;
    h.shelfFrequency = head.shelfFrequency;
    h.angleWarp = head.angleWarp;
    const std::array<float, 3> extent = p.cabinetDimensions(0);
    h.cabinetWidth = extent[0];
    h.cabinetLength = extent[1];
    const std::vector<float> ear0 = p.micPosition(0), ear1 = p.micPosition(1);
    if (ear0.size() < 2 || ear1.size() < 2) return;
    h.mic0x = ear0[0], h.mic0y = ear0[1];
    h.mic1x = ear1[0], h.mic1y = ear1[1];
}

} // namespace

bool MidiManager::applyModel(const MultiRParam& params, const std::vector<ModelPiano*>& models, bool reset)
{
    if (params.sets.empty() || models.empty()) {
        warning("mdAp", "No parameter set or no model to apply; the previous model keeps playing");
        return false;
    }
    for (const ModelPiano* m : models)
        if (m == nullptr || m->notes.empty()) {
            warning("mdAp", "A layer has no model; the previous model keeps playing");
            return false;
        }
    for (std::size_t i = 0; i < models.size(); ++i) {
        const RParam& p = params.sets[std::min(i, params.sets.size() - 1)];
        if (!samplesPresent(p)) {
            warning("mdSm", "The sample data of layer %zu is missing; the previous model keeps playing", i);
            return false;
        }
    }
    const RParam& P = params.sets.front();
    const RenderSettings& render = P.renderSettings();
    const AllUserParams& user = P.userParams();
    const InstrumentData& inst = P.instrumentData();
    const ModelPiano& first = *models.front();

    ManagerConfig c;
    c.hostRate = render.sampleRate;
    c.internalRate = P.internalRenderRate();
    const unsigned k = nearestRatio(double(render.sampleRate) / double(c.internalRate));
    c.ratioHost = ratioNumerator(k);
    c.ratioInternal = ratioDenominator(k);
    c.blockSize = uint32_t(std::max<int32_t>(first.shared.bankBlockLength, 8));
    if (c.blockSize > SynthGenerator::kMaxBlock) {
        warning("mdAp", "Internal blocks of %u frames are longer than the voices render; the previous model keeps playing",
            c.blockSize);
        return false;
    }
    c.channels = 2;
    c.outputGainDb = user.volume;
    c.volumeDb = user.volume;
    if (user.levelOffsetIndex < inst.levelOffsets.size()) c.outputGainDb += inst.levelOffsets[user.levelOffsetIndex];
    c.polyLimit = std::max<int32_t>(render.maxPolyphony, 1);
    c.cpuLimit = render.polyphonyCpu == 0.0f ? 1.0f : render.polyphonyCpu;
    c.muteLevel = user.mute;
    // The render settings' overload switch: an engine instance of the plug-in
    // has it off (the host decides what an overrun costs), so a sustained
    // overrun there never stops every voice.
    c.overloadPanic = render.renderFlagA != 0;
    // From this key up aftertouch acts on the sounding notes; above 127 on all
    // of them (129: on the key the channel holds).
    c.aftertouchSplit = user.aftertouchKeyLimit;
    // The switch stored with the user impulse: every note-on starts bowed.
    c.bowedStart = user.userImpulseSwitch != 0;
    c.multicore = render.multicoreRendering;
    c.curves[0] = curveOf(P.noteOnVelocityTable);
    c.curves[1] = curveOf(P.noteOffVelocityTable);
    c.curves[2] = curveOf(P.sustainPedalTable);
    c.curves[3] = curveOf(P.aftertouchTable);
    c.keyMap = first.keyMap;
    c.lowestNote = first.notes.front().note;
    c.diatonic = user.diatonicMode != 0;
    c.clock.tempo = render.metronomeBpm;
    c.clock.beatsPerBar = render.meterBeats;
    c.clock.beatUnit = render.meterUnit;
    c.metronome.on = render.metronomeOn != 0;
    c.metronome.volumeDb = render.metronomeVolume;
    c.metronome.accent = render.metronomeFlag != 0;

    c.outputStage = true;
    c.mixer.wrap = P.isMono();
    addUserMicrophones(P, c);
    c.limiter.on = user.limiterOn != 0;
    c.limiter.sharpness = user.limiterSharpness;
    c.limiter.thresholdDb = user.limiterThreshold;
    c.limiter.gainDb = user.limiterGain;
    // The clavinet kind with tone switches.
    c.clavinetPreset = ClavinetEqualizer::presetIndex(inst.modelKind == 3 && inst.pickupWord() != 0,
        user.clavinetBrilliant != 0, user.clavinetTreble != 0, user.clavinetMedium != 0, user.clavinetSoft != 0);

    MalletBounceSettings& b = c.noteStart.bounce;
    b.on = user.bounceOn != 0;
    b.baseDelayMs = user.bounceDelay;
    b.velocitySensitivity = user.bounceVelocitySensitivity;
    b.delayLoss = user.bounceDelayLoss;
    b.velocityLoss = user.bounceVelocityLoss;
    b.humanisation = user.bounceHumanization;
    b.sync = SyncSpeed(user.bounceSync != 0 ? user.bounceSyncSpeed : 0);

    // The layers and the user's enables of them (the register switches), one
    // per layer; with none enabled layer 0 starts at velocity 0.
    c.noteStart.layerCount = uint32_t(std::min<std::size_t>(models.size(), NoteStartSettings::kMaxLayers));
    c.noteStart.layerEnables.assign(user.registers.begin(), user.registers.end());
    c.noteStart.layerEnables.resize(c.noteStart.layerCount, 0);

    std::vector<KeySettings> keys(first.notes.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const NoteModel& n = first.notes[i];
        keys[i].note = n.note;
        keys[i].hasDamper = n.hasDamper;
        keys[i].strikeValue = n.nominalStrikePosition;
    }

    auto played = std::make_shared<LayerModels>();
    played->generation = ++modelGeneration_;
    for (const ModelPiano* m : models) played->layers.push_back(m->clone());

    // The string set of the first layer, with the pedals over it.
    const DuplexModel& duplex = played->layers.front()->duplex;
    if (duplex.noteResonators.size() == keys.size() && duplex.sampleRate > 0.0f) {
        c.stringStage = true;
        c.stringModel = std::shared_ptr<const DuplexModel>(played, &duplex);
        StringSetSettings& s = c.strings;
        s.kind4 = inst.modelKind == 4;
        s.sustainRest = curveOf(P.sustainPedalTable).empty() ? 0.0f : P.sustainPedalTable.front();
        s.stringsActive = std::any_of(first.notes.begin(), first.notes.end(), [](const NoteModel& n) {
            return n.sympatheticSendA != 0.0f || n.sympatheticSendB != 0.0f || n.duplexSend != 0.0f;
        });
        std::optional<float> refused;
        addMicrophones(played->layers.front()->cabinet, inst, c, keys, refused);
        if (refused && !refusedNetworkTimeReported_)
            warning("mdDf",
                "The cabinet lists the string diffuser time %g s, which is not above 0 and at most %g s; its strings "
                "play as if it listed none",
                double(*refused), double(ModelEntryRecord::kMaxStringDiffuserTime));
        refusedNetworkTimeReported_ = refused.has_value();
        // The sound's channel gains; in the user microphones' mode the mixer
        // places every microphone in time, so the strings reach the
        // microphones without the stage's own output delays.
        s.spreadGains = P.channelGains();
        s.undelayedFeed = c.mixer.microphoneMode;
        addNoises(P, first.shared, c);
    }
    const PolyCabinet& cabinet = played->layers.front()->cabinet;
    addRoomReverb(P, cabinet, c);
    // The effect slots, once the sound's render channels are known, with the
    // cabinet's mean delay of each channel.
    const bool anyEffect = std::any_of(
        user.effectSlots.begin(), user.effectSlots.end(), [](const EffectSlot& e) { return e.type != 0; });
    if (anyEffect && P.channelMapReady != 0) {
        c.effects = &P;
        cabinet.averageDelays(c.effectChannelValues);
        c.effectChannelValues.resize(P.channelMap.size(), 0.0f);
    }
    addHead(P, c);
    // The user microphones' output mode names the solo channel and the monitored
    // microphone; other modes name neither.
    c.soloChannel = uint32_t(std::max<int32_t>(P.userMicChannels(), 0));
    c.monitorMicrophone = uint32_t(std::max<int32_t>(P.soloMicChannel(), 0));
    c.models = std::move(played);
    c.resetVoices = reset;
    return applyConfig(c, &keys);
}

} // namespace kelm
