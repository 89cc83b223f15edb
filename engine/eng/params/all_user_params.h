// Everything a user can set about one sound, and the engine instance's live
// settings holder whose four parts are locked by bit mask.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "bas/mutex.h"
#include "bas/xorshift.h"
#include "eng/midi/midi_mappings.h"
#include "eng/params/instrument_data.h"
#include "eng/params/interpolated_data.h"
#include "eng/params/microtuning_layout.h"
#include "eng/params/piano_status.h"
#include "eng/params/user_param_list.h"
#include "eng/presets/preset_header.h"

namespace kelm {

struct RandomDeviation {
    int32_t on = 0;
    int32_t mode = 0; // 0 additive, 1 multiplicative
    float low = 0.0f;
    float high = 0.0f;

    // x varied at random inside its bounds, triangular around x.
    float apply(XorShift128& generator, float x) const;
    bool operator==(const RandomDeviation& o) const = default;
};

struct HammerSettings {
    float hammerNoise = 0.0f;
    float hardnessPiano = 0.0f;
    float hardnessMezzo = 0.0f;
    float hardnessForte = 0.0f;
    float softLevel = 0.0f;
    std::vector<float> profil = std::vector<float>(8, 0.0f);
    InterpolatedData hammerNoiseFine;
    InterpolatedData hardnessPianoFine;
    InterpolatedData hardnessMezzoFine;
    InterpolatedData hardnessForteFine;
    ProfilData profilFine;
    float strikePoint = 0.5f; // -100000: derive from the instrument
    InterpolatedData strikePointFine;
    RandomDeviation hammerDeviation{0, 1, 1.0f, 1.0f};
    RandomDeviation hammerNoiseDeviation{0, 1, 1.0f, 1.0f};
};

// The reference of a reverb definition: name and long name.
struct ReverbKey {
    std::string name;
    std::string longName;
    bool operator==(const ReverbKey& o) const = default;
};

// A reverb definition's exported form.
struct ReverbDefinitionValues {
    std::string name;
    std::array<float, 8> values{};
};

struct ReverbSettings {
    int32_t reverbOn = 1;
    ReverbKey reverbKey;
    // The eight reverb values, in this order.
    float mix = 0.0f;
    float roomDimensions = 10.0f;
    float resampling = 1.0f;
    float duration = 1.0f;
    float envelope = 0.0f;
    float preDelay = 0.0f;
    float earlyReflections = 0.0f;
    float tone = 0.0f;
    std::string reverbComment;

    void reset() { *this = ReverbSettings(); }
    void assign(const ReverbKey& key, const std::array<float, 8>& values);
    void exportValues(ReverbDefinitionValues& out) const;
};

struct EffectSlot {
    int32_t type = 0;
    int32_t on = 0;
    int32_t sync = 0;
    int32_t syncSpeed = 14;
    std::vector<float> params = std::vector<float>(16, 0.0f);
};

const char* effectTypeName(int32_t type);

struct Microphone {
    int32_t on = 0;
    std::vector<float> position = std::vector<float>(3, 0.0f);
    float azimuth = 0.0f;
    float elevation = 0.0f;
    int32_t model = 0;
    std::vector<float> levels; // dB per output channel
    std::vector<float> delays;
    std::vector<int32_t> reversePolarity;
    int32_t proximityCompensation = 1;
    int32_t reserved = 0;

    void setDefault(int n);
};

// Default position and azimuth of user microphone k (0..4); false for another k.
bool microphonePositionPreset(int k, std::vector<float>& position, float& azimuth);

struct InstrumentKeyPair {
    std::string familyKey;
    std::string name;
};

class AllUserParams {
public:
    static constexpr uint32_t kGuardStart = 0x12333459u;
    static constexpr uint32_t kGuardEnd = 0x06f9e434u;
    static constexpr float kDeriveStrikePoint = -100000.0f;

    AllUserParams();

    uint32_t guardStart = kGuardStart;
    InstrumentKey instrumentKey;
    uint32_t flags = 1; // bit 0: holds no sound yet
    MicrotonalTuning tuning;
    int32_t keyboardRange = 0;
    InterpolatedData detune;
    int32_t diatonicMode = 0;
    float octaveStretching = 0.0f;
    float unison = 0.0f;
    float unisonBalance = 0.0f;
    float directSound = 0.0f;
    InterpolatedData unisonFine;
    InterpolatedData unisonBalanceFine;
    InterpolatedData directSoundFine;
    float impedance = 0.0f;
    float cutoffFreq = 0.0f;
    float qFactor = 0.0f;
    InterpolatedData impedanceFine;
    InterpolatedData cutoffFreqFine;
    InterpolatedData qFactorFine;
    float clavinetLowMic = 0.0f;
    float clavinetHighMic = 0.0f;
    float sympatheticResonance = 0.0f;
    InterpolatedData sympatheticResonanceFine;
    InterpolatedData duplexScaleFine;
    float bloomingEnergy = 0.0f;
    float bloomingInertia = 0.0f;
    InterpolatedData bloomingEnergyFine;
    InterpolatedData bloomingInertiaFine;
    RandomDeviation bloomingEnergyDeviation;
    RandomDeviation bloomingInertiaDeviation;
    float character = 0.0f;
    InterpolatedData characterFine;
    float pickupSymmetry = 0.0f;
    InterpolatedData pickupSymmetryFine;
    float pickupDistance = 0.0f;
    InterpolatedData pickupDistanceFine;
    HammerSettings hammer;
    float dynamics = 0.0f;
    InterpolatedData dynamicsFine;
    float quadraticEffect = 0.0f;
    InterpolatedData quadraticEffectFine;
    InterpolatedData equalizer;
    int32_t equalizerOn = 0;
    InterpolatedData velocityCurve;
    InterpolatedData noteOffVelocityCurve;
    InterpolatedData sustainVelocityCurve;
    InterpolatedData aftertouchVelocityCurve;
    int32_t reversedSustain = 0;
    float stringLength = 0.0f;
    InterpolatedData stringLengthFine;
    float referenceLength = 0.0f;
    ReverbSettings reverb;
    float soundSpeed = 340.0f;
    float duplexScaleResonance = 0.0f; // -1: derive from the instrument
    float lidPosition = 0.0f;
    float volume = -10.457575f;
    InterpolatedData volumeFine;
    float stereoWidth = 0.0f;
    uint32_t levelOffsetIndex = 0;
    int32_t userImpulseSwitch = 0;
    std::string userImpulseFile;
    int32_t actionNoisesOn = 0;
    float damperNoise = 0.0f;
    InterpolatedData damperNoiseFine;
    float damperPosition = 0.0f; // 0: derive from the instrument
    InterpolatedData damperPositionFine;
    float lastDamper = 0.0f; // -1: the instrument's own last damper
    float mute = 0.0f;
    InterpolatedData muteFine;
    int32_t noteSwitch = 0;
    float pinchHarmonicPoint = 0.0f;
    InterpolatedData pinchHarmonicPointFine;
    float pedalNoise = 0.0f;
    float keyReleaseNoise = 0.0f;
    InterpolatedData keyReleaseNoiseFine;
    RandomDeviation keyReleaseNoiseDeviation;
    float hammerTineNoise = 0.0f;
    InterpolatedData hammerTineNoiseFine;
    float aftertouchSensitivity = 0.0f;
    InterpolatedData aftertouchSensitivityFine;
    int32_t aftertouchKeyLimit = 0;
    float dampingDuration = 1.0f;
    InterpolatedData dampingDurationFine;
    float condition = 0.0f;
    int32_t conditionSeed = 0;
    int32_t bounceOn = 0;
    float bounceDelay = 0.0f;
    int32_t bounceSync = 0;
    int32_t bounceSyncSpeed = 0;
    float bounceVelocitySensitivity = 0.0f;
    float bounceDelayLoss = 0.0f;
    float bounceVelocityLoss = 0.0f;
    float bounceHumanization = 0.0f;
    std::vector<int32_t> pedalAssignment{2, 3, 4, 1}; // four entries
    // Three entries each, as every stored record reads back.
    std::vector<int32_t> registers{1, 0, 0};
    std::vector<float> registerLevels{0.0f, 0.0f, 0.0f};
    std::vector<float> registerDetunes{0.0f, 0.0f, 0.0f};
    std::vector<int32_t> registerBuffs{1, 1, 1};
    int32_t clavinetBrilliant = 0;
    int32_t clavinetTreble = 0;
    int32_t clavinetMedium = 0;
    int32_t clavinetSoft = 0;
    std::array<EffectSlot, 3> effectSlots;
    int32_t limiterOn = 0;
    float limiterSharpness = 0.0f;
    float limiterGain = 0.0f;
    float limiterThreshold = 0.0f;
    int32_t outputMode = 1; // 1 stereo pair, 2 mono, 3 user microphones, 4 binaural head
    std::vector<Microphone> microphones;
    int32_t micLevelCompensation = 1;
    int32_t micDelayCompensation = 0;
    std::vector<float> headPosition{0.44f, -0.9f, 1.4f};
    float headDiameter = 17.0f; // centimetres
    float headAngle = 0.0f; // degrees
    float wallDistance = 0.1f;
    float wallReflection = 0.0f; // dB
    std::vector<InstrumentKeyPair> extraInstrumentKeys;
    std::vector<float> splitKeys{36.0f, 60.0f, 84.0f};
    bool derivePending = false;
    uint32_t reserved = 0;
    uint32_t guardEnd = kGuardEnd;

    // 0 when the record is valid, else the code of the first failing test.
    int32_t consistencyCode() const;
    // False (reported as the warning "ldMM", nothing ends) for an invalid
    // record; a damaged guard word is the fatal error "1322".
    bool checkConsistency(const char* label) const;
    // Fills the derive-from-the-instrument fields; false when the record asks
    // for a derivation it was not marked for.
    bool updateDerived(const InstrumentData& instrument);
};

void setDefaultMicrophones(AllUserParams& params);

// Gives every per-note fine curve that holds neither points nor values (a sound
// that never set it) the constant that leaves its user value as it is: 1 for a
// curve that scales the value, 0 for one added to it. A fresh record and every
// record the reader finishes pass through it, so no lookup meets an empty curve.
void fillUnsetFineCurves(AllUserParams& params);

// ---------------------------------------------------------------------------

struct RenderInfo {
    int32_t beats = 4, unit = 4, a = 4, b = 4;
    double tempo = 120.0;
    double position = 0.0;
    uint8_t flag = 0;
    bool operator==(const RenderInfo& o) const = default;
};

struct ProgramState {
    std::string programName;
    int32_t programNumber = -1;
    RenderInfo transport;
    uint8_t updateRequested = 0;
    uint8_t updateRunning = 0;
    uint8_t modelReady = 0;
    // The piano's status: the audio side's last publication and the model in use.
    PianoStatus live;
};

struct LiveControls {
    int32_t leading = 0;
    float sustainPedal = 0.0f;
    float softPedal = 0.0f;
    float sostenutoPedal = 0.0f;
    float superSostenuto = 0.0f;
    float harmonicPedal = 0.0f;
    float rattlePedal = 0.0f;
    float celestePedal = 0.0f;
    float luteStopPedal = 0.0f;
    float pitchBend = 0.0f;
    float aftertouch = 0.0f;
    float bow = 0.0f;
    float pinchHarmonicPedal = 0.0f;
    float glissandoPedal = 0.0f;
    int32_t trailing = 0;
};

struct SettingsLock {
    std::atomic<uint32_t> count{0};
    std::atomic<uint32_t> ownerThread{0};
    Mutex mutex;
};

enum SettingsPart : unsigned {
    kPartParams = 1, // userParams, renderSettings, programInfo
    kPartMappings = 2, // userParamList, midiMappings, mappingTexts
    kPartLive = 4, // liveControls
    kPartProgram = 8, // programState
};

class EngineSettings {
public:
    // Render settings as an engine instance starts with them.
    EngineSettings();
    EngineSettings(const EngineSettings&) = delete;
    EngineSettings& operator=(const EngineSettings&) = delete;

    // The parts, each reachable only by the thread that holds its lock bit
    // (an internal error otherwise).
    AllUserParams& userParams() { return checked(0, userParams_); }
    RenderSettings& renderSettings() { return checked(0, renderSettings_); }
    PresetHeader& programInfo() { return checked(0, programInfo_); }
    MidiMappingSet& midiMappings() { return checked(1, midiMappings_); }
    // The text pairs of the sound's own mappings, kept beside the set; the
    // synchroniser merges them into the set when they were edited.
    std::vector<MidiMappingText>& mappingTexts() { return checked(1, mappingTexts_); }
    UserParamList& userParamList() { return checked(1, userParamList_); }
    LiveControls& liveControls() { return checked(2, liveControls_); }
    ProgramState& programState() { return checked(3, programState_); }

    // Takes the parts in ascending bit order (waits); releases in descending order.
    void lock(unsigned mask);
    void unlock(unsigned mask);
    // Never waits: takes every part of the mask or none (false).
    bool tryLock(unsigned mask);
    bool holds(unsigned bit) const { return locks_[bit].count.load() != 0; }
    uint32_t lockCount(unsigned bit) const { return locks_[bit].count.load(); }
    uint32_t ownerThread(unsigned bit) const { return locks_[bit].ownerThread.load(); }
    int32_t changeCount() const { return changeCounter_.load(); }
    void countChange() { changeCounter_.fetch_add(1); }

private:
    friend bool copyParts(EngineSettings& target, EngineSettings& source, unsigned mask);
    void takeBit(unsigned i);
    bool heldByCaller(unsigned bit) const;
    template <class T>
    T& checked(unsigned bit, T& part)
    {
        heldByCaller(bit);
        return part;
    }

    AllUserParams userParams_;
    RenderSettings renderSettings_;
    MidiMappingSet midiMappings_;
    std::vector<MidiMappingText> mappingTexts_;
    UserParamList userParamList_;
    LiveControls liveControls_;
    ProgramState programState_;
    PresetHeader programInfo_;
    std::array<SettingsLock, 4> locks_;
    std::atomic<int32_t> changeCounter_{0};
};

class ReadLock {
public:
    ReadLock(EngineSettings& s, unsigned mask) : s_(s), mask_(mask) { s_.lock(mask_); }
    ~ReadLock() { s_.unlock(mask_); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    EngineSettings& s_;
    unsigned mask_;
};

class WriteLock {
public:
    WriteLock(EngineSettings& s, unsigned mask) : s_(s), mask_(mask) { s_.lock(mask_); }
    ~WriteLock();
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    bool countChange = true;

private:
    EngineSettings& s_;
    unsigned mask_;
};

// For the audio thread: takes the parts only when they are free at once.
class TryWriteLock {
public:
    TryWriteLock(EngineSettings& s, unsigned mask) : s_(s), mask_(mask), held_(s.tryLock(mask)) {}
    ~TryWriteLock();
    TryWriteLock(const TryWriteLock&) = delete;
    TryWriteLock& operator=(const TryWriteLock&) = delete;
    bool held() const { return held_; }
    bool countChange = true;

private:
    EngineSettings& s_;
    unsigned mask_;
    bool held_;
};

// Copies the parts of the mask from source to target under their locks.
bool copyParts(EngineSettings& target, EngineSettings& source, unsigned mask);

} // namespace kelm
