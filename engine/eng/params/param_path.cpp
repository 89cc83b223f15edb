/*
 * Turns a parameter path, a zero-ended run of ids and index elements, into the address of a
 * settings field and reads or writes it as a plain, boolean, double or normalised value. resolve
 * calls walk step by step from the settings object; the type tag of each location picks the next
 * step and finally the cast in the typed accessors. Kinds and mappings come from the registry, not
 * from the settings. canonical first rewrites pedal slots and effect parameters given by order, so
 * what such a path reaches changes with the pedal assignment and the effect types.
 */
#include "eng/params/param_path.h"

#include <cmath>

#include "bas/error.h"
#include "eng/params/all_user_params.h"
#include "eng/params/param_interpolators.h"

namespace kelm {

namespace {

constexpr unsigned kLockValues = kPartParams | kPartLive; // record and live controls
// Enough for canonical, which reads just the pedal assignment and the effect types and no live
// control.
constexpr unsigned kLockParams = kPartParams;

// May be null, so callers test the pointer before use and treat a missing registry as an unknown
// parameter.
const ParamRegistry* registry() { return ParamRegistry::instance(); }

// The overload is picked by the field's own type, so the tag always agrees with the pointer that
// the getters and setters later cast. On/off fields are tagged as the int or float that stores
// them, never as kParamSwitch.
ParamLocation at(float& f) { return {&f, kParamFloat}; }
ParamLocation at(int32_t& i) { return {&i, kParamInt}; }
ParamLocation at(InterpolatedData& c) { return {&c, kParamCurve}; }
ParamLocation at(ProfilData& p) { return {&p, kParamProfile}; }
ParamLocation at(std::vector<float>& v) { return {&v, kParamFloatArray}; }
ParamLocation at(std::vector<int32_t>& v) { return {&v, kParamIntArray}; }
ParamLocation at(std::vector<Microphone>& v) { return {&v, kParamMicArray}; }
// A null address is how a step reports failure; resolve stops on it and the accessors return
// false.
ParamLocation nothing() { return {nullptr, kParamNone}; }

// An element below kIndexElement would wrap round to a huge number, so callers test isIndex first.
uint32_t indexOf(uint16_t x) { return uint32_t(x) - kIndexElement; }

// The effect slot n-th among those holding the effect type (counted from 0).
EffectSlot* nthSlotOfType(AllUserParams& u, int32_t type, uint32_t n)
{
    // The && keeps n from counting down on slots of another type. With slot types 5, 7, 5 and a
    // request for type 5, n = 1: the first slot takes n to 0, the second is passed over and the
    // third is returned.
    for (auto& slot : u.effectSlots)
        if (slot.type == type && n-- == 0) return &slot;
    return nullptr;
}

// Maps the first id of a path to its field. walk has already moved pos past that id; effect rows
// take one more element, the slot index, and advance pos themselves. The references reach into the
// settings object, so the caller must hold its lock for as long as it uses the result.
ParamLocation rootStep(EngineSettings& s, uint16_t id, const ParamPath& p, int& pos)
{
    AllUserParams& u = s.userParams();
    RenderSettings& r = s.renderSettings();
    LiveControls& l = s.liveControls();
    HammerSettings& h = u.hammer;
    using namespace pid;
    switch (id) {
    case SRate: return at(r.sampleRate);
    case ISRate: return at(r.internalSampleRate);
    case Poly: return at(r.maxPolyphony);
    case PolyC: return at(r.polyphonyCpu);
    case MCRen: return at(r.multicoreRendering);
    case SustP: return at(l.sustainPedal);
    case SoftP: return at(l.softPedal);
    case SostP: return at(l.sostenutoPedal);
    case SSosP: return at(l.superSostenuto);
    case HarmP: return at(l.harmonicPedal);
    case Rattle: return at(l.rattlePedal);
    case LutStp: return at(l.luteStopPedal);
    case Celes: return at(l.celestePedal);
    case PinchH: return at(l.pinchHarmonicPedal);
    case Gliss: return at(l.glissandoPedal);
    case RevSus: return at(u.reversedSustain);
    case PBend: return at(l.pitchBend);
    case AfTouch: return at(l.aftertouch);
    case Bow: return at(l.bow);
    case Volum: return at(u.volume);
    case VolumF: return at(u.volumeFine);
    case StWidth: return at(u.stereoWidth);
    case Diap: return at(u.tuning.layout.referenceFrequency);
    case Detune: return at(u.detune);
    case Stretch: return at(u.octaveStretching);
    case Unis: return at(u.unison);
    case UnisF: return at(u.unisonFine);
    case UnisB: return at(u.unisonBalance);
    case UnisBF: return at(u.unisonBalanceFine);
    case DirSnd: return at(u.directSound);
    case DirSF: return at(u.directSoundFine);
    case Cond: return at(u.condition);
    case CondS: return at(u.conditionSeed);
    case HardMin: return at(h.hardnessPiano);
    case HarMinF: return at(h.hardnessPianoFine);
    case HardMed: return at(h.hardnessMezzo);
    case HarMedF: return at(h.hardnessMezzoFine);
    case HardMax: return at(h.hardnessForte);
    case HarMaxF: return at(h.hardnessForteFine);
    case Prof: return at(h.profil);
    case ProfF: return at(h.profilFine);
    case Hammer: return at(h.hammerNoise);
    case HammerF: return at(h.hammerNoiseFine);
    case StrikeP: return at(h.strikePoint);
    case StrikePFine: return at(h.strikePointFine);
    case PinchHP: return at(u.pinchHarmonicPoint);
    case PinchHPF: return at(u.pinchHarmonicPointFine);
    case Charact: return at(u.character);
    case CharacF: return at(u.characterFine);
    case BloomE: return at(u.bloomingEnergy);
    case BloomEF: return at(u.bloomingEnergyFine);
    case BloomI: return at(u.bloomingInertia);
    case BloomIF: return at(u.bloomingInertiaFine);
    case PickS: return at(u.pickupSymmetry);
    case PickSF: return at(u.pickupSymmetryFine);
    case PickD: return at(u.pickupDistance);
    case PickDF: return at(u.pickupDistanceFine);
    case ClvMicL: return at(u.clavinetLowMic);
    case ClvMicH: return at(u.clavinetHighMic);
    // The null address sends getBool and setBool to deriveClavinetSwitches, because these two
    // switches have no field of their own and are read from the two microphone values.
    case ClavAB:
    case ClavCD: return nothing(); // derived, see deriveClavinetSwitches
    case ClavBril: return at(u.clavinetBrilliant);
    case ClavTreb: return at(u.clavinetTreble);
    case ClavMed: return at(u.clavinetMedium);
    case ClavSoft: return at(u.clavinetSoft);
    case SoftLv: return at(h.softLevel);
    case Imped: return at(u.impedance);
    case ImpedF: return at(u.impedanceFine);
    case Cutoff: return at(u.cutoffFreq);
    case CutF: return at(u.cutoffFreqFine);
    case QFact: return at(u.qFactor);
    case QFactF: return at(u.qFactorFine);
    case Length: return at(u.stringLength);
    case LengthF: return at(u.stringLengthFine);
    case Sympa: return at(u.sympatheticResonance);
    case SympaF: return at(u.sympatheticResonanceFine);
    case Duplex: return at(u.duplexScaleResonance);
    case DuplexF: return at(u.duplexScaleFine);
    case Quad: return at(u.quadraticEffect);
    case QuadF: return at(u.quadraticEffectFine);
    case Dyn: return at(u.dynamics);
    case DynF: return at(u.dynamicsFine);
    case SndC: return at(u.soundSpeed);
    case Lid: return at(u.lidPosition);
    case ActionOn: return at(u.actionNoisesOn);
    case HTinNois: return at(u.hammerTineNoise);
    case HTinNoisF: return at(u.hammerTineNoiseFine);
    case AftSens: return at(u.aftertouchSensitivity);
    case AftSensF: return at(u.aftertouchSensitivityFine);
    case DampNois: return at(u.damperNoise);
    case DampNoisF: return at(u.damperNoiseFine);
    case DampPos: return at(u.damperPosition);
    case DampPosF: return at(u.damperPositionFine);
    case DampLast: return at(u.lastDamper);
    case Mute: return at(u.mute);
    case MuteF: return at(u.muteFine);
    case Regis: return at(u.registers);
    case RegisL: return at(u.registerLevels);
    case RegisD: return at(u.registerDetunes);
    case RegisB: return at(u.registerBuffs);
    case PSnd: return at(u.pedalNoise);
    case KSnd: return at(u.keyReleaseNoise);
    case KSndF: return at(u.keyReleaseNoiseFine);
    case RDur: return at(u.dampingDuration);
    case RDurF: return at(u.dampingDurationFine);
    case Diato: return at(u.diatonicMode);
    case KbRng: return at(u.keyboardRange);
    case RevrbOn: return at(u.reverb.reverbOn);
    case RevDur: return at(u.reverb.duration);
    case RevM: return at(u.reverb.mix);
    case RevDim: return at(u.reverb.roomDimensions);
    case RevDel: return at(u.reverb.preDelay);
    case RevEarl: return at(u.reverb.earlyReflections);
    case RevTon: return at(u.reverb.tone);
    case RevEnv: return at(u.reverb.envelope);
    case RevRes: return at(u.reverb.resampling);
    case MBOn: return at(u.bounceOn);
    case MBDel: return at(u.bounceDelay);
    case MBSync: return at(u.bounceSync);
    case MBSyncS: return at(u.bounceSyncSpeed);
    case MBVelS: return at(u.bounceVelocitySensitivity);
    case MBAccel: return at(u.bounceDelayLoss);
    case MBVelL: return at(u.bounceVelocityLoss);
    case MBHuma: return at(u.bounceHumanization);
    case LimOn: return at(u.limiterOn);
    case LimSharp: return at(u.limiterSharpness);
    case LimThr: return at(u.limiterThreshold);
    case LimGain: return at(u.limiterGain);
    case MetrSw: return at(r.metronomeOn);
    case MetrBpm: return at(r.metronomeBpm);
    case MetrVol: return at(r.metronomeVolume);
    case Output: return at(u.outputMode);
    case WallDist: return at(u.wallDistance);
    case WallRefl: return at(u.wallReflection);
    case Mic: return at(u.microphones);
    case MicGC: return at(u.micLevelCompensation);
    case MicDC: return at(u.micDelayCompensation);
    case Head: return at(u.headPosition);
    case HeadDiam: return at(u.headDiameter);
    case HeadAngl: return at(u.headAngle);
    case Equ: return at(u.equalizer);
    case EquOn: return at(u.equalizerOn);
    case Vel: return at(u.velocityCurve);
    case OffVel: return at(u.noteOffVelocityCurve);
    case SusVel: return at(u.sustainVelocityCurve);
    case AftVel: return at(u.aftertouchVelocityCurve);
    default: break;
    }
    // Under Eff the index is the slot's own position in effectSlots, whatever effect it holds.
    if (id == Eff) {
        if (pos >= ParamPath::kSize || !ParamPath::isIndex(p.e[size_t(pos)])) return nothing();
        uint32_t i = indexOf(p.e[size_t(pos++)]);
        if (i >= u.effectSlots.size()) return nothing();
        return {&u.effectSlots[i], kParamEffect};
    }
    // Under the row of one effect type the index counts just the slots holding that type, so the
    // same path can move to another slot when the effect types change, and leads nowhere when too
    // few slots hold it.
    if (int32_t type = effectTypeOfRow(id); type != 0) {
        if (pos >= ParamPath::kSize || !ParamPath::isIndex(p.e[size_t(pos)])) return nothing();
        EffectSlot* slot = nthSlotOfType(u, type, indexOf(p.e[size_t(pos++)]));
        return slot ? ParamLocation{slot, kParamEffect} : nothing();
    }
    warning("3GR5", "bad id %d", int(id));
    return nothing();
}

// Finds a field inside one effect slot. Switch, Sync and SS are fixed fields; Param plus an index
// looks the parameter up by its order within the slot's current type; other ids are looked up
// directly in the registry.
ParamLocation effectStep(EffectSlot& slot, uint16_t x, const ParamPath& p, int& pos)
{
    const ParamRegistry* reg = registry();
    if (!reg) return nothing();
    const EffectParamEntry* entry = nullptr;
    switch (x) {
    case pid::Switch: return at(slot.on);
    case pid::Sync: return at(slot.sync);
    case pid::SS: return at(slot.syncSpeed);
    case pid::Param:
        if (pos >= ParamPath::kSize || !ParamPath::isIndex(p.e[size_t(pos)])) return nothing();
        entry = reg->findEffectParamByOrder(slot.type, int32_t(indexOf(p.e[size_t(pos++)])));
        break;
    default: entry = reg->findEffectParam(x); break;
    }
    // A lookup by id knows nothing of the slot, so the entry may belong to another effect type.
    // Without the type test its slot number would address an unrelated value in params; the range
    // tests cover entries with a negative or too large slot number.
    if (!entry || entry->effectType != slot.type || entry->slot < 0 || size_t(entry->slot) >= slot.params.size())
        return nothing();
    return at(slot.params[size_t(entry->slot)]);
}

// Resolves the whole path; `parentCurve` is set when the value sits in a curve.
ParamLocation resolve(const ParamPath& p, EngineSettings& s, InterpolatedData** parentCurve = nullptr)
{
    // Type 0 marks the root, which walk passes to rootStep. An empty path leaves this location as
    // it is, and the typed accessors then refuse it because type 0 matches none of the kinds they
    // accept.
    ParamLocation loc{&s, 0};
    int pos = 0;
    InterpolatedData* curve = nullptr;
    // Ends because walk consumes at least one element per call. Elements left over after a scalar
    // make walk return nothing, so a path that is too long fails instead of resolving to its
    // beginning.
    while (pos < ParamPath::kSize && p.e[size_t(pos)] != 0 && loc.address) {
        // Remembers the curve that the coming step leaves from. For [Vel, point, X] the first pass
        // sets null and the second sets the velocity curve; for [Vel] alone it stays null, since
        // the value is then the curve itself.
        curve = loc.type == kParamCurve ? static_cast<InterpolatedData*>(loc.address) : nullptr;
        loc = ParamPath::walk(p, pos, loc);
    }
    if (!loc.address) loc.type = kParamNone;
    if (parentCurve) *parentCurve = loc.address ? curve : nullptr;
    return loc;
}

// Pedal slots and generic effect parameters read and write normalised values.
bool isGenericForm(const ParamPath& p)
{
    // getFloat and setFloat use this to decide whether to go through canonical. The zero at
    // element 4 means the path ends right after the parameter index; a pedal slot counts whatever
    // follows it.
    return p.e[0] == pid::Pdl || (p.e[0] == pid::Eff && p.e[2] == pid::Param && p.e[4] == 0);
}

bool exactly(const ParamPath& p, uint16_t id) { return p == ParamPath{id}; }

} // namespace

// Elements beyond kSize are reported and dropped, leaving a cut-off path.
ParamPath::ParamPath(std::initializer_list<uint16_t> elements)
{
    size_t i = 0;
    for (uint16_t x : elements) {
        if (!KELM_CHECK(i < size_t(kSize))) break;
        e[i++] = x;
    }
}

int ParamPath::length() const
{
    int n = 0;
    while (n < kSize && e[size_t(n)] != 0) ++n;
    return n;
}

// A full path is reported and returned unchanged, so the caller cannot tell from the result that
// the element was left out.
ParamPath ParamPath::append(uint16_t element) const
{
    ParamPath r = *this;
    int n = length();
    if (!KELM_CHECK(n < kSize)) return r;
    r.e[size_t(n)] = element;
    return r;
}

// Checks room for both elements up front, so a path never gains Param without its index.
ParamPath ParamPath::appendParamIndex(uint32_t k) const
{
    if (!KELM_CHECK(length() + 2 <= kSize && k <= kMaxIndex)) return *this;
    return append(pid::Param).append(index(k));
}

// Gives an empty path for a slot number above 2, which callers test with empty().
ParamPath effectSlotPath(uint32_t slot)
{
    return slot <= 2 ? ParamPath{pid::Eff, ParamPath::index(slot)} : ParamPath{};
}

// Functions are numbered from 1 and the table from 0, so function 3 gives HarmP. 0 and numbers
// outside 1 to 10 give an empty path, which canonical takes as a slot with no pedal assigned.
ParamPath pedalPath(int32_t function)
{
    static constexpr uint16_t kPedals[] = {pid::SustP, pid::SoftP, pid::HarmP, pid::SostP, pid::SSosP,
        pid::Rattle, pid::LutStp, pid::Celes, pid::PinchH, pid::Gliss};
    if (function < 1 || function > 10) return {};
    return ParamPath{kPedals[function - 1]};
}

// Finds the kind from the last element and the registry alone, without looking at the settings. It
// can therefore name a kind for an array element or effect slot that does not exist at the moment;
// the accessors find that out when they resolve the path.
ParamRefKind ParamPath::typeOf(const ParamPath& p)
{
    const ParamRegistry* reg = registry();
    if (!reg) return kParamNone;
    int last = 0;
    while (last + 1 < kSize && p.e[size_t(last + 1)] != 0) ++last;
    uint16_t x = p.e[size_t(last)];
    if (!isIndex(x)) {
        // Paths read from outside may name ids beyond the table: nothing.
        const ParamRef* row = reg->row(x);
        return row ? ParamRefKind(row->kind) : kParamNone;
    }
    // A final index takes its kind from the array id just before it: after a float array it is a
    // float, after an int array an int. An index that comes first, or follows another index, has
    // no array to belong to.
    if (last == 0 || isIndex(p.e[size_t(last - 1)])) return kParamNone;
    const ParamRef* row = reg->row(p.e[size_t(last - 1)]);
    if (!row) return kParamNone;
    if (row->kind == kParamFloatArray) return kParamFloat;
    if (row->kind == kParamIntArray) return kParamInt;
    return kParamNone;
}

bool ParamPath::isScalar(const ParamPath& p)
{
    ParamRefKind k = typeOf(p);
    return k == kParamFloat || k == kParamInt || k == kParamSwitch;
}

bool ParamPath::isGeneric(const ParamPath& p)
{
    // Stricter than isGenericForm for effects: the sixth element has to be zero too.
    return p.e[0] == pid::Pdl || (p.e[0] == pid::Eff && p.e[2] == pid::Param && p.e[4] == 0 && p.e[5] == 0);
}

// Takes one step from cur and moves pos past what it used, even when the step fails. Curve and
// profile steps use two elements, the point or entry and then its field, so they also need pos to
// be inside the path after the first.
ParamLocation ParamPath::walk(const ParamPath& p, int& pos, ParamLocation cur)
{
    if (pos < 0 || pos >= kSize || !cur.address) return nothing();
    uint16_t x = p.e[size_t(pos++)];
    switch (cur.type) {
    case 0: return rootStep(*static_cast<EngineSettings*>(cur.address), x, p, pos);
    case kParamCurve: {
        auto& c = *static_cast<InterpolatedData*>(cur.address);
        if (!isIndex(x) || pos >= kSize) return nothing();
        // The index names a point by its id, not by its place in the curve; indexOfId finds the
        // current place and gives a negative number when there is no such point.
        int i = c.indexOfId(int(indexOf(x)));
        uint16_t field = p.e[size_t(pos++)];
        if (i < 0) return nothing();
        if (field == pid::X) return at(c.positionRef(size_t(i)));
        // A point's value is one number only in a one-component curve.
        if (field == pid::Y && c.dim == 1) return at(c.valueRef(size_t(i), 0));
        return nothing();
    }
    case kParamProfile: {
        auto& prof = *static_cast<ProfilData*>(cur.address);
        if (!isIndex(x) || pos >= kSize || indexOf(x) >= prof.size()) return nothing();
        ProfileEntry& entry = prof[indexOf(x)];
        uint16_t field = p.e[size_t(pos++)];
        if (field == pid::mid) return at(entry.mid);
        if (field == pid::Ctrl) return at(entry.ctrl);
        return nothing();
    }
    case kParamFloatArray: {
        auto& v = *static_cast<std::vector<float>*>(cur.address);
        // Arrays can be addressed by index or by the ids X, Y and Z, which stand for elements 0, 1
        // and 2. This relies on those ids being consecutive. Other elements become SIZE_MAX and
        // fail the size test below.
        size_t i = isIndex(x) ? indexOf(x) : (x >= pid::X && x <= pid::Z) ? size_t(x - pid::X)
                                                                          : SIZE_MAX;
        return i < v.size() ? at(v[i]) : nothing();
    }
    case kParamIntArray: {
        auto& v = *static_cast<std::vector<int32_t>*>(cur.address);
        return isIndex(x) && indexOf(x) < v.size() ? at(v[indexOf(x)]) : nothing();
    }
    case kParamMicArray: {
        auto& v = *static_cast<std::vector<Microphone>*>(cur.address);
        if (!isIndex(x) || indexOf(x) >= v.size()) return nothing();
        return {&v[indexOf(x)], kParamMicrophone};
    }
    case kParamMicrophone: {
        auto& m = *static_cast<Microphone*>(cur.address);
        // The X, Y and Z cases index position without a test of their own, so its size has to be
        // established here.
        if (!KELM_CHECK(m.position.size() == 3)) return nothing();
        switch (x) {
        case pid::MicOn: return at(m.on);
        case pid::ProxC: return at(m.proximityCompensation);
        case pid::X: return at(m.position[0]);
        case pid::Y: return at(m.position[1]);
        case pid::Z: return at(m.position[2]);
        case pid::Azim: return at(m.azimuth);
        case pid::Elev: return at(m.elevation);
        case pid::Level: return at(m.levels);
        case pid::Delay: return at(m.delays);
        case pid::RevPol: return at(m.reversePolarity);
        default: return nothing();
        }
    }
    case kParamEffect: return effectStep(*static_cast<EffectSlot*>(cur.address), x, p, pos);
    default: return nothing();
    }
}

// --- typed access -------------------------------------------------------------

bool ParamPath::getFloat(const ParamPath& p, EngineSettings& s, float& out)
{
    // Held until return because the resolved address points into the settings. canonical and
    // getNormalized lock again while this is held, so the lock must allow nesting on one thread.
    ReadLock lock(s, kLockValues);
    if (isGenericForm(p)) {
        // canonical has to give a different path for the normalised route to apply. If it returns
        // the same one, as for a pedal slot without a function, the code falls through to resolve.
        ParamPath c = canonical(p, s);
        if (c != p) return getNormalized(c, s, out);
    }
    ParamLocation loc = resolve(p, s);
    if (!loc.address) return false;
    if (!KELM_CHECK(loc.type == kParamFloat)) return false;
    out = *static_cast<float*>(loc.address);
    return true;
}

bool ParamPath::getInt(const ParamPath& p, EngineSettings& s, int32_t& out)
{
    ReadLock lock(s, kLockValues);
    ParamLocation loc = resolve(p, s);
    if (!loc.address) return false;
    if (!KELM_CHECK(loc.type == kParamInt)) return false;
    out = *static_cast<int32_t*>(loc.address);
    return true;
}

// Accepts int and float storage, with any value other than zero counting as on. The clavinet
// switches are recognised only as a path of that single id.
bool ParamPath::getBool(const ParamPath& p, EngineSettings& s, bool& out)
{
    ReadLock lock(s, kLockValues);
    ParamLocation loc = resolve(p, s);
    if (!loc.address) {
        if (exactly(p, pid::ClavAB) || exactly(p, pid::ClavCD)) {
            deriveClavinetSwitches(s, p.e[0] == pid::ClavAB, false, out);
            return true;
        }
        return false;
    }
    if (loc.type == kParamInt) {
        out = *static_cast<int32_t*>(loc.address) != 0;
        return true;
    }
    if (!KELM_CHECK(loc.type == kParamFloat)) return false;
    out = *static_cast<float*>(loc.address) != 0.0f;
    return true;
}

// v is a plain value for a direct path but a normalised one for a pedal slot or an effect
// parameter given by order, which goes through setNormalized with step 0.
bool ParamPath::setFloat(const ParamPath& p, EngineSettings& s, float v)
{
    WriteLock lock(s, kLockValues);
    if (isGenericForm(p)) {
        ParamPath c = canonical(p, s);
        if (c != p) return setNormalized(c, s, v, 0.0f);
    }
    InterpolatedData* curve = nullptr;
    ParamLocation loc = resolve(p, s, &curve);
    if (!loc.address) return false;
    if (!KELM_CHECK(loc.type == kParamFloat)) return false;
    *static_cast<float*>(loc.address) = v;
    // A new position may carry the point past its neighbours, so the order is restored under the
    // same lock. loc.address must not be used after this, as it may then hold another point's
    // value.
    if (curve) curve->sortByPosition();
    return true;
}

bool ParamPath::setInt(const ParamPath& p, EngineSettings& s, int32_t v)
{
    WriteLock lock(s, kLockValues);
    ParamLocation loc = resolve(p, s);
    if (!loc.address) return false;
    if (!KELM_CHECK(loc.type == kParamInt)) return false;
    *static_cast<int32_t*>(loc.address) = v;
    return true;
}

// The write lock spans the whole clavinet update, which reads both microphone values and writes
// both back, so other threads do not see one changed without the other.
bool ParamPath::setBool(const ParamPath& p, EngineSettings& s, bool v)
{
    WriteLock lock(s, kLockValues);
    ParamLocation loc = resolve(p, s);
    if (!loc.address) {
        if (exactly(p, pid::ClavAB) || exactly(p, pid::ClavCD)) {
            deriveClavinetSwitches(s, p.e[0] == pid::ClavAB, true, v);
            return true;
        }
        return false;
    }
    if (loc.type == kParamInt) {
        *static_cast<int32_t*>(loc.address) = v ? 1 : 0;
        return true;
    }
    if (!KELM_CHECK(loc.type == kParamFloat)) return false;
    *static_cast<float*>(loc.address) = v ? 1.0f : 0.0f;
    return true;
}

bool ParamPath::getAsDouble(const ParamPath& p, EngineSettings& s, double& out)
{
    switch (typeOf(p)) {
    case kParamSwitch: {
        bool b = false;
        bool ok = getBool(p, s, b);
        out = ok && b ? 1.0 : 0.0;
        return ok;
    }
    case kParamInt: {
        int32_t i = 0;
        bool ok = getInt(p, s, i);
        // The bits are read as unsigned: a stored -1 comes out as 4294967295. getNormalized reads
        // integers the same way.
        out = ok ? double(uint32_t(i)) : 0.0;
        return ok;
    }
    case kParamFloat: {
        float f = 0.0f;
        bool ok = getFloat(p, s, f);
        out = ok ? double(f) : 0.0;
        return ok;
    }
    default: return false;
    }
}

bool ParamPath::setFromDouble(const ParamPath& p, EngineSettings& s, double v)
{
    switch (typeOf(p)) {
    case kParamSwitch: return setBool(p, s, v >= 0.5);
    case kParamInt: {
        // Truncated toward zero; values beyond the integer range are refused.
        if (!(std::fabs(v) < 2147483648.0)) return false;
        // The test above is written as a negated comparison so that NaN is refused as well, since
        // casting NaN or an out-of-range number to int32_t is undefined. 1.9 becomes 1 and -1.9
        // becomes -1.
        return setInt(p, s, int32_t(v));
    }
    case kParamFloat: return setFloat(p, s, float(v));
    default: return false;
    }
}

// --- normalised values ---------------------------------------------------------

const ParamInfo* ParamPath::info(const ParamPath& p)
{
    const ParamRegistry* reg = registry();
    // A non-scalar path or a missing mapping is reported here as an error, so code handling paths
    // of unknown origin asks isScalar and hasInfo beforehand.
    if (!reg || !KELM_CHECK(isScalar(p))) return nullptr;
    const ParamInfo* i = reg->infoFor(p.e);
    if (!KELM_CHECK(i && i->mapping)) return nullptr;
    return i;
}

bool ParamPath::hasInfo(const ParamPath& p)
{
    const ParamRegistry* reg = registry();
    return reg && reg->infoFor(p.e) != nullptr;
}

bool ParamPath::isOnOff(const ParamPath& p)
{
    if (typeOf(p) == kParamSwitch) return true;
    // Paths from text may name anything: only a scalar with a descriptor is asked.
    if (!isScalar(p) || !hasInfo(p)) return false;
    const ParamRegistry* reg = registry();
    const ParamInfo* i = info(p);
    // Compares addresses, not contents: a parameter counts as on/off when the registry gives it
    // the very descriptor stored at index 0.
    return i && reg && i == reg->info(0);
}

// Leaves out untouched on failure. u is clamped, so 1.2 gives the same plain value as 1.
static bool toPlainValue(const ParamPath& p, float u, float& out)
{
    if (!ParamPath::isScalar(p) || !ParamPath::hasInfo(p)) return false;
    const ParamInfo* i = ParamPath::info(p);
    if (!i) return false;
    out = toValueChecked(*i->mapping, u, true);
    return true;
}

bool ParamPath::getNormalized(const ParamPath& p, EngineSettings& s, float& out)
{
    // Set first so that each failing return below leaves 0.
    out = 0.0f;
    ParamPath c = canonical(p, s);
    // The recursion ends once canonical returns its argument unchanged. An empty result means an
    // effect slot outside 0 to 2.
    if (c != p) return !c.empty() && getNormalized(c, s, out);
    switch (typeOf(p)) {
    case kParamSwitch: {
        bool b = false;
        if (!getBool(p, s, b)) return false;
        out = b ? 1.0f : 0.0f;
        return true;
    }
    case kParamInt: {
        int32_t v = 0;
        const ParamInfo* i = hasInfo(p) ? info(p) : nullptr;
        if (!i || !getInt(p, s, v)) return false;
        // float holds whole numbers exactly up to 16777216; larger integers may be rounded before
        // they are mapped.
        out = toNormalizedChecked(*i->mapping, float(uint32_t(v)), true);
        return true;
    }
    case kParamFloat: {
        float v = 0.0f;
        const ParamInfo* i = hasInfo(p) ? info(p) : nullptr;
        if (!i || !getFloat(p, s, v)) return false;
        out = toNormalizedChecked(*i->mapping, v, true);
        return true;
    }
    default: return false;
    }
}

// Writes through the parameter's mapping. Switches turn on from 0.5 upwards, integers ignore step,
// and floats use it to choose a round value.
bool ParamPath::setNormalized(const ParamPath& p, EngineSettings& s, float u, float step)
{
    ParamPath c = canonical(p, s);
    if (c != p) return !c.empty() && setNormalized(c, s, u, step);
    switch (typeOf(p)) {
    case kParamSwitch: return setBool(p, s, u >= 0.5f);
    case kParamInt: {
        const ParamInfo* i = hasInfo(p) ? info(p) : nullptr;
        if (!i) return false;
        // The fraction is dropped, not rounded: a mapped value of 3.9 stores 3. The range test
        // that follows also refuses NaN before the cast.
        float v = std::trunc(toValueChecked(*i->mapping, u, true));
        if (!(std::fabs(v) < 2147483648.0f)) return false;
        return setInt(p, s, int32_t(v));
    }
    case kParamFloat: {
        const ParamInfo* i = hasInfo(p) ? info(p) : nullptr;
        float now = 0.0f;
        if (!i || !getNormalized(p, s, now)) return false;
        // Skips the write when the stored value already maps to u. Otherwise sending back a
        // position just read could replace the stored number with a rounder one from the same
        // step.
        if (now == u) return true;
        return setFloat(p, s, toValueStepped(*i->mapping, u, step, true));
    }
    default: return false;
    }
}

// --- clavinet switches ----------------------------------------------------------

void deriveClavinetSwitches(EngineSettings& s, bool which, bool write, bool& value)
{
    // Reduces each microphone value to -1, 0 or 1; exactly 0.5 or -0.5 counts as 0. `which` picks
    // AB when true and CD when false, and `value` is the output when reading and the input when
    // writing.
    auto quantise = [](float x) { return x < -0.5f ? -1 : (x > 0.5f ? 1 : 0); };
    float hf = 0.0f, lf = 0.0f;
    ParamPath::getFloat(ParamPath{pid::ClvMicH}, s, hf);
    ParamPath::getFloat(ParamPath{pid::ClvMicL}, s, lf);
    int h = quantise(hf), l = quantise(lf);
    bool ab = false, cd = false;
    // High and low values of (1, 0) mean AB, (1, 1) means CD, and (1, -1) or (-1, 1) means both.
    // Other pairs mean neither.
    if (h == 1 && l == 0)
        ab = true;
    else if (h == 1 && l == 1)
        cd = true;
    else if ((h == 1 && l == -1) || (h == -1 && l == 1))
        ab = cd = true;
    if (!write) {
        value = which ? ab : cd;
        return;
    }
    (which ? ab : cd) = value;
    // The pair for neither switch, (0, 1), matches no case of the decoding above and so reads back
    // as both off. The other switch keeps its state: from (1, 1), CD alone, turning AB on gives
    // both and stores (-1, 1).
    float nh = 0.0f, nl = 1.0f;
    if (ab && !cd)
        nh = 1.0f, nl = 0.0f;
    else if (!ab && cd)
        nh = 1.0f, nl = 1.0f;
    else if (ab && cd)
        nh = -1.0f, nl = 1.0f;
    ParamPath::setFloat(ParamPath{pid::ClvMicH}, s, nh);
    ParamPath::setFloat(ParamPath{pid::ClvMicL}, s, nl);
}

// --- generic paths ----------------------------------------------------------------

ParamPath ParamPath::toParamIndexForm(const ParamPath& p)
{
    // Rewrites [Eff, slot, id] as [Eff, slot, Param, order]; elements after the third are not
    // carried over. Paths outside Eff, and ids without a registry entry, come back unchanged,
    // while a slot that is no index or lies above 2 gives an empty path.
    if (p.e[0] != pid::Eff) return p;
    if (!isIndex(p.e[1]) || indexOf(p.e[1]) > 2) return {};
    const ParamRegistry* reg = registry();
    const EffectParamEntry* entry = reg ? reg->findEffectParam(p.e[2]) : nullptr;
    if (!entry) return p;
    // An order of -1 (a parameter without a display position) is stored
    // as the element just below the first index.
    ParamPath r = effectSlotPath(indexOf(p.e[1]));
    r.e[2] = pid::Param;
    r.e[3] = uint16_t(int32_t(kIndexElement) + entry->order);
    return r;
}

// Gives the direct path to what a pedal slot or effect parameter refers to at this moment. The
// answer holds only until the pedal assignment or effect type changes, so work it out anew for
// each access instead of storing it.
ParamPath ParamPath::canonical(const ParamPath& p, EngineSettings& s)
{
    if (p.e[0] == pid::Pdl) {
        // A pedal slot without a valid index (from text) addresses nothing.
        if (!isIndex(p.e[1]) || indexOf(p.e[1]) > 3) return p;
        int32_t function = 0;
        {
            // The lock covers just the copy of the function number; the path is built from that
            // copy after release.
            ReadLock lock(s, kLockParams);
            const auto& assignment = s.userParams().pedalAssignment;
            size_t i = indexOf(p.e[1]);
            if (i < assignment.size()) function = assignment[i];
        }
        ParamPath direct = pedalPath(function);
        return direct.empty() ? p : direct;
    }
    if (p.e[0] != pid::Eff) return p;
    if (!isIndex(p.e[1]) || indexOf(p.e[1]) > 2) return {};
    // Going through the order form means that an id of another effect type is translated to the
    // parameter with the same order in the slot's current type. Ids with no entry pass through and
    // are returned below.
    ParamPath t = toParamIndexForm(p);
    if (t.e[0] != pid::Eff || t.e[2] != pid::Param || t.e[4] != 0) return t;
    const ParamRegistry* reg = registry();
    if (!reg) return t;
    int32_t type = 0;
    {
        ReadLock lock(s, kLockParams);
        // The index was checked to be at most 2 but not against the container, so effectSlots must
        // hold at least three slots.
        type = s.userParams().effectSlots[indexOf(t.e[1])].type;
    }
    // Signed arithmetic restores an order of -1 from the element just below the first index;
    // unsigned subtraction would wrap.
    const EffectParamEntry* entry = reg->findEffectParamByOrder(type, int32_t(t.e[3]) - int32_t(kIndexElement));
    if (!entry) return t;
    return effectSlotPath(indexOf(t.e[1])).append(uint16_t(entry->paramId));
}

// --- events -------------------------------------------------------------------------

bool ParamPath::toEngineEvent(const ParamPath& p, EngineEvent& ev, float value, int32_t time, bool normalized)
{
    // Takes no settings, so it cannot look up pedal slots or effect parameters given by order;
    // such paths match nothing and return false unless the caller passes them through canonical
    // first.
    struct Row {
        uint16_t id;
        int32_t kind;
        int32_t number;
    };
    static constexpr Row kRows[] = {
        {pid::SustP, EngineEvent::kSustainPedal, 0},
        {pid::SoftP, EngineEvent::kSoftPedal, 0},
        {pid::SostP, EngineEvent::kSostenutoPedal, 0},
        {pid::SSosP, EngineEvent::kSuperSostenuto, 0},
        {pid::HarmP, EngineEvent::kHarmonicPedal, 0},
        {pid::Rattle, EngineEvent::kRattlePedal, 0},
        {pid::LutStp, EngineEvent::kLuteStopPedal, 0},
        {pid::Celes, EngineEvent::kCelestePedal, 0},
        {pid::PinchH, EngineEvent::kPinchHarmonicPedal, 0},
        {pid::Gliss, EngineEvent::kGlissandoPedal, 0},
        {pid::PBend, EngineEvent::kPitchBend, 0},
        {pid::AfTouch, EngineEvent::kAftertouch, -1},
        {pid::Bow, EngineEvent::kBow, -1},
        {pid::Mute, EngineEvent::kMute, 0},
        {pid::StrikeP, EngineEvent::kStrikePoint, 0},
    };
    // These fields are filled before the path is recognised, so on a false return ev has been
    // partly overwritten and its kind is left as it was.
    ev.engineId = 0;
    ev.number = 0;
    ev.time = time;
    ev.value = value;
    // Converts the value only once a path has matched. A normalised value needs a scalar path with
    // a descriptor; without one the whole call fails rather than sending the normalised number as
    // a plain one.
    auto plain = [&] { return !normalized || toPlainValue(p, value, ev.value); };
    auto sameFirstFive = [&](const ParamPath& q) {
        // The zeros after the id are compared too, so [SustP] matches but a longer path starting
        // with SustP does not.
        for (size_t i = 0; i < 5; ++i)
            if (p.e[i] != q.e[i]) return false;
        return true;
    };
    for (const Row& r : kRows) {
        if (sameFirstFive(ParamPath{r.id})) {
            if (!plain()) return false;
            ev.kind = r.kind;
            ev.number = r.number;
            return true;
        }
    }
    // The wah pedal of an effect slot, or of the wah effect row: [Eff or Wah, i, WahPedal].
    const bool effectRow = p.e[0] == pid::Eff || p.e[0] == pid::Wah;
    // The event's number carries the index from the path, so the second element must be an index,
    // and the path has to end at WahPedal.
    if (effectRow && p.e[2] == pid::WahPedal && p.e[3] == 0 && p.e[4] == 0 && isIndex(p.e[1])) {
        if (!plain()) return false;
        ev.kind = EngineEvent::kWahPedal;
        ev.number = int32_t(indexOf(p.e[1]));
        return true;
    }
    return false;
}

} // namespace kelm
