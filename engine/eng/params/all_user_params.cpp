/*
 * Implements a sound's parameter record and the lockable settings that carry it. Construction
 * fills in defaults, updateDerived replaces placeholder values once the instrument is known, and
 * the consistency check finds records that are out of range. EngineSettings guards four parts with
 * four mutexes chosen by a bit mask; the scoped locks and copyParts build on that, and a write is
 * counted before its locks are released.
 */
#include "eng/params/all_user_params.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "bas/error.h"
#include "platform/Platform.h"

namespace kelm {

float RandomDeviation::apply(XorShift128& generator, float x) const
{
    if (on == 0) return x;
    if (!KELM_CHECK(mode == 0 || mode == 1)) return x;
    // Mode 1 scales x and mode 0 shifts it. Scaling a negative x turns the bounds round, hence the
    // swap.
    float lo = mode == 1 ? low * x : low + x;
    float hi = mode == 1 ? high * x : high + x;
    if (lo > hi) std::swap(lo, hi);
    // Written as a negated test so that a NaN leaves here too, like an x outside its own bounds.
    if (!(x >= lo && x <= hi)) return x;
    constexpr double kScale = 1.0 / 4294967296.0;
    float c = x;
    for (int i = 0; i < 10; ++i) {
        const double u1 = double(generator.next()) * kScale;
        const double u2 = double(generator.next()) * kScale;
        c = float(double(lo) + u1 * double(hi - lo));
        // Rejection sampling of a triangular distribution that peaks at x and falls to zero at lo
        // and hi. With x = 10 and bounds 8 and 14, a candidate of 12 is kept with probability 1 -
        // 2/4 = 0.5. The left side is multiplied out so that x equal to lo does not divide by
        // zero.
        const bool accept = c > x ? u2 <= 1.0 - double(c - x) / double(hi - x)
                                  : double(x - lo) * u2 <= double(c - lo);
        if (accept) return c;
    }
    // About half the candidates are accepted, so ten misses happen roughly once in 1024 calls; the
    // last candidate is then used, still within bounds, which keeps the loop finite.
    return c;
}

void ReverbSettings::assign(const ReverbKey& key, const std::array<float, 8>& values)
{
    reverbOn = 1;
    reverbKey = key;
    // This order gives the eight values their meaning and must match the list in exportValues, or
    // a stored reverb comes back with its fields exchanged.
    float* dst[8] = {&mix, &roomDimensions, &resampling, &duration, &envelope, &preDelay, &earlyReflections, &tone};
    for (int i = 0; i < 8; ++i) *dst[i] = values[size_t(i)];
    reverbComment.clear();
}

void ReverbSettings::exportValues(ReverbDefinitionValues& out) const
{
    out.name = "noname";
    out.values = {mix, roomDimensions, resampling, duration, envelope, preDelay, earlyReflections, tone};
}

const char* effectTypeName(int32_t type)
{
    static const char* const kNames[] = {"None", "Tremolo", "Wah", "Chorus", "Flanger", "BitCrush", "Fuzz",
        "Delay", "Amp", "Comp", "Equ3", "Phaser", "Noise", "Air"};
    if (type >= 0 && type < int32_t(std::size(kNames))) return kNames[type];
    if (type == 99) return "Test";
    return "???";
}

void Microphone::setDefault(int n)
{
    on = 0;
    position.assign(3, 0.0f);
    azimuth = 0.0f;
    elevation = 0.0f;
    model = 0;
    proximityCompensation = 1;
    reserved = 0;
    delays.assign(5, 0.0f);
    reversePolarity.assign(5, 0);
    if (n == 0 || n == 1) {
        // Microphones 0 and 1 each get level 0 in the slot of their own number: for n = 1 the
        // levels are -60, 0, -60, -60, -60.
        levels.assign(5, -60.0f);
        levels[size_t(n)] = 0.0f;
    } else {
        levels = {-12.0f, -12.0f, -60.0f, -60.0f, -60.0f};
    }
}

bool microphonePositionPreset(int k, std::vector<float>& position, float& azimuth)
{
    static const float kPresets[5][4] = {
        {0.44f, -0.9f, 1.4f, 40.0f},
        {0.62f, -0.9f, 1.4f, -40.0f},
        {1.92f, -0.84f, 0.92f, 30.0f},
        {-0.7f, 0.38f, 0.88f, -90.0f},
        {1.54f, 0.84f, 1.76f, 90.0f},
    };
    if (!KELM_CHECK(k >= 0 && k <= 4)) return false;
    position.assign(kPresets[k], kPresets[k] + 3);
    azimuth = kPresets[k][3];
    return true;
}

void setDefaultMicrophones(AllUserParams& params)
{
    params.microphones.assign(5, Microphone());
    for (int n = 0; n < 5; ++n) {
        Microphone& m = params.microphones[size_t(n)];
        // setDefault clears position, azimuth and the on switch, so it must run before the preset
        // and the switch are applied.
        m.setDefault(n);
        microphonePositionPreset(n, m.position, m.azimuth);
        if (n < 2) m.on = 1;
    }
    params.micLevelCompensation = 1;
}

// ---------------------------------------------------------------------------

void fillUnsetFineCurves(AllUserParams& p)
{
    // Curves that have points or values are left as they are. A new curve field needs a place in
    // one of the two lists, or it stays empty.
    const auto fill = [](float neutral, std::initializer_list<InterpolatedData*> curves) {
        for (InterpolatedData* c : curves)
            if (!c->hasPoints() && c->values.empty()) c->setConstant(neutral);
    };
    HammerSettings& h = p.hammer;
    fill(1.0f, {&p.unisonFine, &p.directSoundFine, &p.impedanceFine, &p.cutoffFreqFine, &p.qFactorFine, &p.sympatheticResonanceFine, &p.duplexScaleFine, &p.characterFine, &p.pickupSymmetryFine, &p.pickupDistanceFine, &p.quadraticEffectFine, &p.stringLengthFine, &p.damperPositionFine, &p.pinchHarmonicPointFine, &p.aftertouchSensitivityFine, &p.dampingDurationFine, &h.hammerNoiseFine, &h.hardnessPianoFine, &h.hardnessMezzoFine, &h.hardnessForteFine, &h.strikePointFine});
    fill(0.0f, {&p.detune, &p.unisonBalanceFine, &p.bloomingEnergyFine, &p.bloomingInertiaFine, &p.dynamicsFine, &p.volumeFine, &p.muteFine, &p.damperNoiseFine, &p.keyReleaseNoiseFine, &p.hammerTineNoiseFine});
}

AllUserParams::AllUserParams()
{
    fillUnsetFineCurves(*this);
    setDefaultMicrophones(*this);
    tuning.setDefault();
    reverb.reset();
}

int32_t AllUserParams::consistencyCode() const
{
    if (guardStart != kGuardStart || guardEnd != kGuardEnd) return 1;
    const MicrotuningLayout& l = tuning.layout;
    // The casts turn a negative key into a huge unsigned number, so one comparison covers both
    // ends of 0 to 127.
    if ((tuning.kind != 0 && tuning.steps.empty()) || l.rootKey > 127 || l.referenceKey > 127 ||
        uint32_t(l.lowKey) > 127 || uint32_t(l.highKey) > 127)
        return 10001;
    if (hammer.profil.size() != 8) return 20001;
    if (!(soundSpeed >= 20.0f && soundSpeed <= 4000.0f)) return 105;
    if (outputMode < 1 || outputMode > 4) return 106;
    if (flags & 1u) return 107;
    return 0;
}

bool AllUserParams::checkConsistency(const char* label) const
{
    if (!label) label = "";
    const int32_t code = consistencyCode();
    if (code != 0) {
        warning("ldMM", "%s\n consistency check %d failed\n last successful at %s", label, code,
            lastSuccessfulCheck());
        return false;
    }
    setLastSuccessfulCheck(label);
    return checkGuardWord(kGuardStart, guardStart) && checkGuardWord(kGuardEnd, guardEnd);
}

bool AllUserParams::updateDerived(const InstrumentData& instrument)
{
    if (!derivePending) return KELM_CHECK(hammer.strikePoint != kDeriveStrikePoint);
    if (damperPosition == 0.0f) {
        if (instrument.hasDamperData) {
            // Splits the instrument's curve into a mean and a relative curve: with a mean of
            // 0.125, a value of 0.1 becomes 0.8. A zero mean skips the division.
            damperPosition = instrument.damperPositionCurve.mean();
            damperPositionFine = instrument.damperPositionCurve;
            if (damperPosition != 0.0f)
                for (float& v : damperPositionFine.values) v /= damperPosition;
        } else {
            damperPosition = 0.125f;
        }
    }
    if (duplexScaleResonance == -1.0f) duplexScaleResonance = instrument.modelKind == 0 ? 1.0f : 0.0f;
    if (hammer.strikePoint == kDeriveStrikePoint) {
        // 0.125 times 8 is 1, so the base value multiplied by the scaled curve gives the
        // instrument's own strike point back.
        hammer.strikePoint = 0.125f;
        hammer.strikePointFine = instrument.strikePointCurve;
        hammer.strikePointFine.scale(8.0f);
    }
    derivePending = false;
    return true;
}

// ---------------------------------------------------------------------------

EngineSettings::EngineSettings() : renderSettings_(RenderSettings::forEngineInstance()) {}

bool EngineSettings::heldByCaller(unsigned bit) const
{
    return KELM_CHECK(locks_[bit].count.load() != 0 && locks_[bit].ownerThread.load() == plat::CurrentThreadId());
}

void EngineSettings::takeBit(unsigned i)
{
    locks_[i].count.fetch_add(1);
    locks_[i].ownerThread.store(plat::CurrentThreadId());
}

void EngineSettings::lock(unsigned mask)
{
    // Ascending order keeps two threads with overlapping masks from each waiting for a part the
    // other has.
    for (unsigned i = 0; i < 4; ++i)
        if (mask & (1u << i)) {
            locks_[i].mutex.lock();
            takeBit(i);
        }
}

void EngineSettings::unlock(unsigned mask)
{
    for (unsigned i = 4; i-- > 0;)
        if (mask & (1u << i)) {
            SettingsLock& l = locks_[i];
            if (!KELM_CHECK(l.count.load() != 0)) continue;
            // The owner is cleared before the mutex is released; afterwards it could wipe out the
            // id the next holder has just stored.
            if (l.count.fetch_sub(1) == 1) l.ownerThread.store(0);
            l.mutex.unlock();
        }
}

bool EngineSettings::tryLock(unsigned mask)
{
    for (unsigned i = 0; i < 4; ++i) {
        if (!(mask & (1u << i))) continue;
        if (!locks_[i].mutex.tryLock()) {
            // Gives back just the parts taken so far: with mask 13 and a failure at part 2, mask &
            // 3 leaves part 0.
            unlock(mask & ((1u << i) - 1));
            return false;
        }
        takeBit(i);
    }
    return true;
}

namespace {
// Ends a write: counts it when it may have changed parts 0 to 2, then unlocks.
void endWrite(EngineSettings& s, unsigned mask, bool countChange)
{
    if (countChange && (mask & 7u)) s.countChange();
    s.unlock(mask);
}
} // namespace

WriteLock::~WriteLock() { endWrite(s_, mask_, countChange); }

TryWriteLock::~TryWriteLock()
{
    if (held_) endWrite(s_, mask_, countChange);
}

bool copyParts(EngineSettings& target, EngineSettings& source, unsigned mask)
{
    if (&target == &source) return true;
    ReadLock read(source, mask);
    WriteLock write(target, mask);
    for (unsigned i = 0; i < 4; ++i)
        if ((mask & (1u << i)) && !KELM_CHECK(source.holds(i) && target.holds(i))) {
            // Nothing has been copied yet, so the write lock must not report a change when it
            // ends.
            write.countChange = false;
            return false;
        }
    if (mask & kPartParams) {
        target.userParams_ = source.userParams_;
        target.renderSettings_ = source.renderSettings_;
        target.programInfo_ = source.programInfo_;
    }
    if (mask & kPartMappings) {
        target.userParamList_ = source.userParamList_;
        target.midiMappings_ = source.midiMappings_;
        target.mappingTexts_ = source.mappingTexts_;
    }
    if (mask & kPartLive) target.liveControls_ = source.liveControls_;
    if (mask & kPartProgram) target.programState_ = source.programState_;
    return true;
}

} // namespace kelm
