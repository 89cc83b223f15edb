/*
 * Builds and serves the reference table of engine parameters: per row id the machine names,
 * display names, value kind and index base, plus a map from named effect parameters to the generic
 * values of an effect slot. The constant tables below are copied into one shared registry on the
 * first acquire, and acquire and release count its users under the library mutex. The lookups take
 * no lock and hand out pointers into the registry, so a caller must hold an acquire for as long as
 * it uses them. Path text is written and read through the scored findByName, so changing a machine
 * name, a kind or a child range can change what stored text means.
 */
#include "eng/params/param_ref.h"

#include <memory>

#include "bas/error.h"
#include "bas/mutex.h"
#include "bas/string_utils.h"
#include "eng/params/param_interpolators.h"

namespace kelm {

// Null while nobody holds the registry. It is set only after every build step has succeeded and
// cleared before the object is deleted, so a reader that loads it never gets a half-built table.
std::atomic<ParamRegistry*> ParamRegistry::current_{nullptr};

namespace {

// One line of the constant table. buildTable copies the texts into the ParamRef at position id, so
// the order of the lines has no effect on the result.
struct RowSpec {
    uint16_t id;
    // Machine names are what path text is parsed from. Two rows may share one, as StrikeP and
    // StrikePFine do, provided that placement or a following index tells them apart.
    const char* shortName;
    const char* longName;
    // A ParamRefKind. Besides the type of the value it decides, through takesIndex, which of two
    // rows with the same name is meant.
    int32_t kind;
};

// Every row of the table, in id order.
constexpr RowSpec kRows[] = {
    {pid::INVALID, "INVALID", "INVALID", kParamNone},
    {pid::SRate, "SRate", "Sample Rate", kParamFloat},
    {pid::ISRate, "ISRate", "Internal Sample Rate", kParamInt},
    {pid::Poly, "Poly", "Max Polyphony", kParamInt},
    {pid::PolyC, "PolyC", "Polyphony Cpu", kParamFloat},
    {pid::MCRen, "MCRen", "Multicore Rendering", kParamSwitch},
    {pid::Pdl, "Pdl", "Pedal", kParamFloatArray},
    {pid::SustP, "SustP", "Sustain Pedal", kParamFloat},
    {pid::SoftP, "SoftP", "Soft Pedal", kParamFloat},
    {pid::SostP, "SostP", "Sostenuto Pedal", kParamFloat},
    {pid::SSosP, "SSosP", "Super Sostenuto", kParamFloat},
    {pid::HarmP, "HarmP", "Harmonic Pedal", kParamFloat},
    {pid::Rattle, "Rattle", "Rattle Pedal", kParamFloat},
    {pid::LutStp, "LutStp", "Lute Stop Pedal", kParamFloat},
    {pid::Celes, "Celes", "Celeste Pedal", kParamFloat},
    {pid::PinchH, "PinchH", "Pinch Harmonic Pedal", kParamFloat},
    {pid::Gliss, "Gliss", "Glissando Pedal", kParamFloat},
    {pid::RevSus, "RevSus", "Reversed Sustain", kParamInt},
    {pid::PBend, "PBend", "Pitch Bend", kParamFloat},
    {pid::AfTouch, "AfTouch", "Aftertouch", kParamFloat},
    {pid::Bow, "Bow", "Bow", kParamFloat},
    {pid::Volum, "Volum", "Volume", kParamFloat},
    {pid::VolumF, "VolumF", "Volume Fine", kParamCurve},
    {pid::StWidth, "StWidth", "Stereo Width", kParamFloat},
    {pid::Diap, "Diap", "Diapason", kParamFloat},
    {pid::Detune, "Detune", "Detune", kParamCurve},
    {pid::Stretch, "Stretch", "Octave Stretching", kParamFloat},
    {pid::Unis, "Unis", "Unison", kParamFloat},
    {pid::UnisF, "UnisF", "Unison Fine", kParamCurve},
    {pid::UnisB, "UnisB", "Unison Balance", kParamFloat},
    {pid::UnisBF, "UnisBF", "Unison Balance Fine", kParamCurve},
    {pid::DirSnd, "DirSnd", "Direct Sound", kParamFloat},
    {pid::DirSF, "DirSF", "Direct Sound Fine", kParamCurve},
    {pid::Cond, "Cond", "Condition", kParamFloat},
    {pid::CondS, "CondS", "Condition Seed", kParamInt},
    {pid::HardMin, "HardMin", "Hammer Hardness Piano", kParamFloat},
    {pid::HarMinF, "HarMinF", "Hammer Hardness Piano Fine", kParamCurve},
    {pid::HardMed, "HardMed", "Hammer Hardness Mezzo", kParamFloat},
    {pid::HarMedF, "HarMedF", "Hammer Hardness Mezzo Fine", kParamCurve},
    {pid::HardMax, "HardMax", "Hammer Hardness Forte", kParamFloat},
    {pid::HarMaxF, "HarMaxF", "Hammer Hardness Forte Fine", kParamCurve},
    {pid::Prof, "Prof", "Profil", kParamFloatArray},
    {pid::ProfF, "ProfF", "Profil Fine", kParamProfile},
    {pid::Hammer, "Hammer", "Hammer Noise", kParamFloat},
    {pid::HammerF, "HammerF", "Hammer Noise Fine", kParamCurve},
    {pid::StrikeP, "StrikeP", "Strike Point", kParamFloat},
    {pid::StrikePFine, "StrikeP", "Strike Point Fine", kParamCurve},
    {pid::PinchHP, "PinchHP", "Pinch Harmonic Point", kParamFloat},
    {pid::PinchHPF, "PinchHPF", "Pinch Harmonic Point Fine", kParamCurve},
    {pid::Charact, "Charact", "Character", kParamFloat},
    {pid::CharacF, "CharacF", "Character Fine", kParamCurve},
    {pid::BloomE, "BloomE", "Blooming Energy", kParamFloat},
    {pid::BloomEF, "BloomEF", "Blooming Energy Fine", kParamCurve},
    {pid::BloomI, "BloomI", "Blooming Inertia", kParamFloat},
    {pid::BloomIF, "BloomIF", "Blooming Inertia Fine", kParamCurve},
    {pid::PickS, "PickS", "Pickup Symmetry", kParamFloat},
    {pid::PickSF, "PickSF", "Pickup Symmetry Fine", kParamCurve},
    {pid::PickD, "PickD", "Pickup Distance", kParamFloat},
    {pid::PickDF, "PickDF", "Pickup Distance Fine", kParamCurve},
    {pid::ClvMicL, "ClvMicL", "Clavinet Low Mic", kParamFloat},
    {pid::ClvMicH, "ClvMicH", "Clavinet High Mic", kParamFloat},
    {pid::ClavAB, "ClavAB", "Clavinet AB", kParamSwitch},
    {pid::ClavCD, "ClavCD", "Clavinet CD", kParamSwitch},
    {pid::ClavBril, "ClavBril", "Clavinet Brilliant", kParamSwitch},
    {pid::ClavTreb, "ClavTreb", "Clavinet Treble", kParamSwitch},
    {pid::ClavMed, "ClavMed", "Clavinet Medium", kParamSwitch},
    {pid::ClavSoft, "ClavSoft", "Clavinet Soft", kParamSwitch},
    {pid::SoftLv, "SoftLv", "Soft Level", kParamFloat},
    {pid::Imped, "Imped", "Impedance", kParamFloat},
    {pid::ImpedF, "ImpedF", "Impedance Fine", kParamCurve},
    {pid::Cutoff, "Cutoff", "Cutoff Freq", kParamFloat},
    {pid::CutF, "CutF", "Cutoff Freq Fine", kParamCurve},
    {pid::QFact, "QFact", "Q Factor", kParamFloat},
    {pid::QFactF, "QFactF", "Q Factor Fine", kParamCurve},
    {pid::Length, "Length", "String Length", kParamFloat},
    {pid::LengthF, "LengthF", "Strings Length Fine", kParamCurve},
    {pid::Sympa, "Sympa", "Sympathetic Resonance", kParamFloat},
    {pid::SympaF, "SympaF", "Sympathetic Resonance Fine", kParamCurve},
    {pid::Duplex, "Duplex", "Duplex Scale Resonance", kParamFloat},
    {pid::DuplexF, "DuplexF", "Duplex Scale", kParamCurve},
    {pid::Quad, "Quad", "Quadratic Effect", kParamFloat},
    {pid::QuadF, "QuadF", "Quadratic Effect Fine", kParamCurve},
    {pid::Dyn, "Dyn", "Dynamics", kParamFloat},
    {pid::DynF, "DynF", "Dynamics Fine", kParamCurve},
    {pid::SndC, "SndC", "Sound Speed", kParamFloat},
    {pid::Lid, "Lid", "Lid Position", kParamFloat},
    {pid::ActionOn, "ActionOn", "Action Noises Switch", kParamSwitch},
    {pid::HTinNois, "HTinNois", "Hammer Tine Noise", kParamFloat},
    {pid::HTinNoisF, "HTinNoisF", "Hammer Tine Noise Fine", kParamCurve},
    {pid::AftSens, "AftSens", "Aftertouch Sensitivity", kParamFloat},
    {pid::AftSensF, "AftSensF", "Aftertouch Sensitivity Fine", kParamCurve},
    {pid::DampNois, "DampNois", "Damper Noise", kParamFloat},
    {pid::DampNoisF, "DampNoisF", "Damper Noise Fine", kParamCurve},
    {pid::DampPos, "DampPos", "Damper Position", kParamFloat},
    {pid::DampPosF, "DampPosF", "Damper Position Fine", kParamCurve},
    {pid::DampLast, "DampLast", "Last Damper", kParamFloat},
    {pid::Mute, "Mute", "Mute", kParamFloat},
    {pid::MuteF, "MuteF", "Mute Fine", kParamCurve},
    {pid::Regis, "Regis", "Harpsichord Register", kParamIntArray},
    {pid::RegisL, "RegisL", "Harpsichord Register Level", kParamFloatArray},
    {pid::RegisD, "RegisD", "Harpsichord Register Detune", kParamFloatArray},
    {pid::RegisB, "RegisB", "Harpsichord Register Buff", kParamIntArray},
    {pid::PSnd, "PSnd", "Pedal Noise", kParamFloat},
    {pid::KSnd, "KSnd", "Key Release Noise", kParamFloat},
    {pid::KSndF, "KSndF", "Key Release Noise Fine", kParamCurve},
    {pid::RDur, "RDur", "Damping Duration", kParamFloat},
    {pid::RDurF, "RDurF", "Damping Duration Fine", kParamCurve},
    {pid::Diato, "Diato", "Diatonic Mode Switch", kParamSwitch},
    {pid::KbRng, "KbRng", "Keyboard Range Switch", kParamSwitch},
    {pid::RevrbOn, "RevrbOn", "Reverb Switch", kParamSwitch},
    {pid::RevDur, "RevDur", "Reverb Duration", kParamFloat},
    {pid::RevM, "RevM", "Reverb Mix", kParamFloat},
    {pid::RevDim, "RevDim", "Room Dimensions", kParamFloat},
    {pid::RevDel, "RevDel", "Reverb Pre-delay", kParamFloat},
    {pid::RevEarl, "RevEarl", "Reverb Early Reflections", kParamFloat},
    {pid::RevTon, "RevTon", "Reverb Tone", kParamFloat},
    {pid::RevEnv, "RevEnv", "Reverb Envelope", kParamFloat},
    {pid::RevRes, "RevRes", "Reverb Resampling", kParamFloat},
    {pid::MBOn, "MBOn", "Bounce Switch", kParamSwitch},
    {pid::MBDel, "MBDel", "Bounce Delay", kParamFloat},
    {pid::MBSync, "MBSync", "Bounce Sync", kParamSwitch},
    {pid::MBSyncS, "MBSyncS", "Bounce Sync Speed", kParamInt},
    {pid::MBVelS, "MBVelS", "Bounce Velocity Sensitivity", kParamFloat},
    {pid::MBAccel, "MBAccel", "Bounce Delay Loss", kParamFloat},
    {pid::MBVelL, "MBVelL", "Bounce Velocity Loss", kParamFloat},
    {pid::MBHuma, "MBHuma", "Bounce Humanization", kParamFloat},
    {pid::Eff, "Eff", "Effect", kParamEffect},
    {pid::Trem, "Trem", "Tremolo", kParamEffect},
    {pid::Wah, "Wah", "Wah", kParamEffect},
    {pid::Chor, "Chor", "Chorus", kParamEffect},
    {pid::Flan, "Flan", "Flanger", kParamEffect},
    {pid::Pha, "Pha", "Phaser", kParamEffect},
    {pid::Nois, "Nois", "Noise", kParamEffect},
    {pid::Amp, "Amp", "Amp", kParamEffect},
    {pid::Fuzz, "Fuzz", "Fuzz", kParamEffect},
    {pid::Del, "Del", "Delay", kParamEffect},
    {pid::Comp, "Comp", "Compressor", kParamEffect},
    {pid::Equ3, "Equ3", "PEqualizer", kParamEffect},
    {pid::Switch, "Switch", "Switch", kParamSwitch},
    {pid::Sync, "Sync", "Sync Switch", kParamSwitch},
    {pid::SS, "SS", "Sync Speed", kParamInt},
    {pid::Param, "Param", "Param", kParamFloatArray},
    {pid::TremDept, "TremDept", "Tremolo Depth", kParamFloat},
    {pid::TremRate, "TremRate", "Tremolo Rate", kParamFloat},
    {pid::TremMono, "TremMono", "Tremolo Mono Switch", kParamSwitch},
    {pid::TremLfoSh, "TremLfoSh", "Tremolo Lfo Shape", kParamFloat},
    {pid::TremLfoSk, "TremLfoSk", "Tremolo Lfo Skew", kParamFloat},
    {pid::WahMix, "WahMix", "Wah Mix", kParamFloat},
    {pid::WahPedal, "WahPedal", "Wah Pedal", kParamFloat},
    {pid::WahThr, "WahThr", "Wah Threshold", kParamFloat},
    {pid::WahRate, "WahRate", "Wah Rate", kParamFloat},
    {pid::WahDep, "WahDep", "Wah Depth", kParamFloat},
    {pid::ChorMix, "ChorMix", "Chorus Mix", kParamFloat},
    {pid::ChorRate, "ChorRate", "Chorus Rate", kParamFloat},
    {pid::ChorDept, "ChorDept", "Chorus Depth", kParamFloat},
    {pid::ChorSpac, "ChorSpac", "Chorus Stereo", kParamFloat},
    {pid::FlanDel, "FlanDel", "Flanger Delay", kParamFloat},
    {pid::FlanMix, "FlanMix", "Flanger Mix", kParamFloat},
    {pid::FlanRate, "FlanRate", "Flanger Rate", kParamFloat},
    {pid::FlanDept, "FlanDept", "Flanger Depth", kParamFloat},
    {pid::FlanSpac, "FlanSpac", "Flanger Stereo", kParamFloat},
    {pid::FlanFb, "FlanFb", "Flanger Feedback", kParamFloat},
    {pid::PhaPedal, "PhaPedal", "Phaser Pedal", kParamFloat},
    {pid::PhaMix, "PhaMix", "Phaser Mix", kParamFloat},
    {pid::PhaSpr, "PhaSpr", "Phaser Spread", kParamFloat},
    {pid::PhaFb, "PhaFb", "Phaser Feedback", kParamFloat},
    {pid::PhaStg, "PhaStg", "Phaser Nb Stage", kParamFloat},
    {pid::PhaRate, "PhaRate", "Phaser Rate", kParamFloat},
    {pid::PhaInt, "PhaInt", "Phaser Intensity", kParamFloat},
    {pid::NsdB, "NsdB", "Noise dB", kParamFloat},
    {pid::NsCdB, "NsCdB", "Noise Crackle dB", kParamFloat},
    {pid::NsCDe, "NsCDe", "Noise Crackle Density", kParamFloat},
    {pid::NsDu, "NsDu", "Noise Dust", kParamFloat},
    {pid::AirL, "AirL", "Air Lows", kParamFloat},
    {pid::AirH, "AirH", "Air High", kParamFloat},
    {pid::CbMix, "CbMix", "Combo Mix", kParamFloat},
    {pid::CbDrv, "CbDrv", "Combo Drive", kParamFloat},
    {pid::CbTLow, "CbTLow", "Combo Tone Bass", kParamFloat},
    {pid::CbTMed, "CbTMed", "Combo Tone Midrange", kParamFloat},
    {pid::CbTTrb, "CbTTrb", "Combo Tone Treble", kParamFloat},
    {pid::FzMix, "FzMix", "Fuzz Mix", kParamFloat},
    {pid::FzLvl, "FzLvl", "Fuzz Level", kParamFloat},
    {pid::FzDst, "FzDst", "Fuzz Disto", kParamFloat},
    {pid::DelMix, "DelMix", "Delay Mix", kParamFloat},
    {pid::DelPol, "DelPol", "Delay Polarity", kParamSwitch},
    {pid::DelTime, "DelTime", "Delay Time", kParamFloat},
    {pid::DelFb, "DelFb", "Delay Feedback", kParamFloat},
    {pid::DelTone, "DelTone", "Delay Tone", kParamFloat},
    {pid::CompMix, "CompMix", "Compressor Mix", kParamFloat},
    {pid::CompR, "CompR", "Compressor Ratio", kParamFloat},
    {pid::CompThr, "CompThr", "Compressor Threshold", kParamFloat},
    {pid::CompKn, "CompKn", "Compressor Knee", kParamFloat},
    {pid::CompAtt, "CompAtt", "Compressor Attack", kParamFloat},
    {pid::CompRel, "CompRel", "Compressor Release", kParamFloat},
    {pid::CompGain, "CompGain", "Compressor Makeup Gain", kParamFloat},
    {pid::PEQ1F, "PEQ1F", "PEqualizer Freq 1", kParamFloat},
    {pid::PEQ1Q, "PEQ1Q", "PEqualizer Q 1", kParamFloat},
    {pid::PEQ1G, "PEQ1G", "PEqualizer Gain 1", kParamFloat},
    {pid::PEQ2F, "PEQ2F", "PEqualizer Freq 2", kParamFloat},
    {pid::PEQ2Q, "PEQ2Q", "PEqualizer Q 2", kParamFloat},
    {pid::PEQ2G, "PEQ2G", "PEqualizer Gain 2", kParamFloat},
    {pid::PEQ3F, "PEQ3F", "PEqualizer Freq 3", kParamFloat},
    {pid::PEQ3Q, "PEQ3Q", "PEqualizer Q 3", kParamFloat},
    {pid::PEQ3G, "PEQ3G", "PEqualizer Gain 3", kParamFloat},
    {pid::LimOn, "LimOn", "Limiter Switch", kParamSwitch},
    {pid::LimSharp, "LimSharp", "Limiter Sharpness", kParamFloat},
    {pid::LimThr, "LimThr", "Limiter Threshold", kParamFloat},
    {pid::LimGain, "LimGain", "Limiter Gain", kParamFloat},
    {pid::MetrSw, "MetrSw", "Metronome Switch", kParamSwitch},
    {pid::MetrBpm, "MetrBpm", "Metronome BPM", kParamFloat},
    {pid::MetrVol, "MetrVol", "Metronome Volume", kParamFloat},
    {pid::Output, "Output", "Output Mode", kParamInt},
    {pid::WallDist, "WallDist", "Wall distance", kParamFloat},
    {pid::WallRefl, "WallRefl", "Wall reflection", kParamFloat},
    {pid::Mic, "Mic", "Mic", kParamMicArray},
    {pid::MicGC, "MicGC", "Mic Level Compensation", kParamSwitch},
    {pid::MicDC, "MicDC", "Mic Delay Compensation", kParamSwitch},
    {pid::MicOn, "MicOn", "Mic Switch", kParamSwitch},
    {pid::ProxC, "ProxC", "Mic Proximity Effect Compensation", kParamSwitch},
    {pid::X, "X", "X", kParamFloat},
    {pid::Y, "Y", "Y", kParamFloat},
    {pid::Z, "Z", "Z", kParamFloat},
    {pid::Azim, "Azim", "Azimuth", kParamFloat},
    {pid::Elev, "Elev", "Elevation", kParamFloat},
    {pid::Level, "Level", "Level", kParamFloatArray},
    {pid::Delay, "Delay", "Delay", kParamFloatArray},
    {pid::RevPol, "RevPol", "Reverse Polarity", kParamIntArray},
    {pid::Head, "Head", "Head", kParamFloatArray},
    {pid::HeadDiam, "HeadDiam", "Head Diameter", kParamFloat},
    {pid::HeadAngl, "HeadAngl", "Head Angle", kParamFloat},
    {pid::Equ, "Equ", "Equalizer", kParamCurve},
    {pid::EquOn, "EquOn", "Equalizer Switch", kParamSwitch},
    {pid::Vel, "Vel", "Velocity", kParamCurve},
    {pid::OffVel, "OffVel", "Note-Off Velocity", kParamCurve},
    {pid::SusVel, "SusVel", "Sustain Velocity", kParamCurve},
    {pid::AftVel, "AftVel", "Aftertouch Velocity", kParamCurve},
    {pid::mid, "mid", "mid", kParamFloat},
    {pid::Ctrl, "Ctrl", "Ctrl", kParamCurve},
};
// Counts the lines only. With the count right, an id listed twice means another id is absent, and
// buildTable then finds that row without a short name and fails.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == pid::kRowCount);

// Rows whose indices users count from one.
constexpr uint16_t kIndexBaseOne[] = {
    pid::Pdl,
    pid::Prof,
    pid::Regis,
    pid::RegisL,
    pid::RegisD,
    pid::RegisB,
    pid::Eff,
    pid::Trem,
    pid::Wah,
    pid::Chor,
    pid::Flan,
    pid::Pha,
    pid::Nois,
    pid::Amp,
    pid::Fuzz,
    pid::Del,
    pid::Comp,
    pid::Equ3,
    pid::Param,
    pid::Mic,
    pid::Level,
    pid::Delay,
    pid::RevPol,
};

// Replaces both display names of a row at once, so an entry must give the short and the long text
// even if only one differs. Display names need not be unique, because parsing looks only at
// machine names: Volum and VolumF both show as "Volume".
struct DisplaySpec {
    uint16_t id;
    const char* displayShort;
    const char* displayLong;
};

// Display names that differ from the machine names.
constexpr DisplaySpec kDisplayNames[] = {
    {pid::LutStp, "BuffStp", "Buff Stop Pedal"},
    {pid::VolumF, "Volum", "Volume"},
    {pid::Stretch, "Octave Stretch.", "Octave Stretching"},
    {pid::Unis, "Unis", "Unison Width"},
    {pid::UnisF, "Unis", "Unison Width"},
    {pid::UnisBF, "UnisB", "Unison Balance"},
    {pid::DirSnd, "Direct Sound Duration", "Direct Sound Duration"},
    {pid::DirSF, "Direct Sound Duration", "Direct Sound Duration"},
    {pid::HardMin, "Hard. Piano", "Hammer Hard. Piano"},
    {pid::HarMinF, "Hard. Piano", "Hammer Hard. Piano"},
    {pid::HardMed, "Hard. Mezzo", "Hammer Hard. Mezzo"},
    {pid::HarMedF, "Hard. Mezzo", "Hammer Hard. Mezzo"},
    {pid::HardMax, "Hard. Forte", "Hammer Hard. Forte"},
    {pid::HarMaxF, "Hard. Forte", "Hammer Hard. Forte"},
    {pid::Prof, "Profile", "Spectrum Profile"},
    {pid::ProfF, "Profile", "Spectrum Profile"},
    {pid::HammerF, "Hammer", "Hammer Noise"},
    {pid::StrikePFine, "StrikeP", "Strike Point"},
    {pid::CharacF, "Charact", "Character"},
    {pid::PickSF, "PickS", "Pickup Symmetry"},
    {pid::PickDF, "PickD", "Pickup Distance"},
    {pid::ImpedF, "Imped", "Impedance"},
    {pid::Cutoff, "Cutoff", "Cutoff"},
    {pid::CutF, "Cutoff", "Cutoff"},
    {pid::QFactF, "QFact", "Q Factor"},
    {pid::LengthF, "Length", "String Length"},
    {pid::SympaF, "SympaRes", "Sympathetic Resonance"},
    {pid::QuadF, "Quad", "Quadratic Effect"},
    {pid::DynF, "Dyn", "Dynamics"},
    {pid::ActionOn, "Action Swicth", "Action Noises Switch"},
    {pid::HTinNoisF, "HTinNois", "Hammer Tine Noise"},
    {pid::AftSensF, "AftSens", "Aftertouch Sensitivity"},
    {pid::DampNoisF, "DampNois", "Damper Noise"},
    {pid::DampPosF, "DampPos", "Damper Position"},
    {pid::KSnd, "Key Rel. Noise", "Key Release Noise"},
    {pid::KSndF, "Key Rel. Noise", "Key Release Noise"},
    {pid::RDurF, "RDur", "Damping Duration"},
    {pid::LimSharp, "Limiter Sharp.", "Limiter Sharpness"},
    {pid::LimThr, "Limiter Thresh.", "Limiter Threshold"},
    {pid::MicGC, "Mic Level Comp.", "Mic Level Compensation"},
    {pid::MicDC, "Mic Delay Comp.", "Mic Delay Compensation"},
    {pid::X, "X", "X position"},
    {pid::Y, "Y", "Y position"},
    {pid::Z, "Z", "Z position"},
};

// Gives a row another display name for some instrument classes. A row may have several entries, as
// HardMin has one for mallet instruments and one for the harp.
struct ClassSpec {
    uint16_t id;
    // Class keys separated by semicolons, without spaces; each is matched whole against the key a
    // caller passes.
    const char* classList;
    // Stands for the short and the long display name alike, so text with a class key has no
    // shorter variant of it.
    const char* name;
};

// Display names for instrument classes.
constexpr ClassSpec kClassNames[] = {
    {pid::HardMin, "vibra;xylo;celeste", "Mallet Hardness Piano"},
    {pid::HardMin, "harp", "Plucking Brightness Piano"},
    {pid::HardMed, "vibra;xylo;celeste", "Mallet Hardness Mezzo"},
    {pid::HardMed, "harp", "Plucking Brightness Mezzo"},
    {pid::HardMax, "vibra;xylo;celeste", "Mallet Hardness Forte"},
    {pid::HardMax, "harp", "Plucking Brightness Forte"},
    {pid::Hammer, "vibra;xylo;celeste", "Mallet Noise"},
    {pid::Hammer, "harp", "Plucking Noise"},
    {pid::StrikeP, "harp", "Plucking Point"},
    {pid::Duplex, "bluethner", "Aliquot Strings"},
    {pid::DuplexF, "bluethner", "Aliquot Strings"},
    {pid::HTinNois, "electric", "Hammer Reed Noise"},
    {pid::DampNois, "clavinet", "Hammer Stickiness"},
    {pid::DampNois, "tines", "Damper Tine Noise"},
};

// Ties the row that names an effect to the effect's type number. Eff is left out on purpose of the
// lookup: it addresses a slot whatever effect is in it, and so yields type 0.
struct EffectRowSpec {
    uint16_t id;
    int32_t effectType;
};

// The type numbers do not follow the row order (Flan is 4, Pha 11, Nois 12, Amp 8), so a type
// cannot be computed from a row id and has to be looked up.
constexpr EffectRowSpec kEffectRows[] = {
    {pid::Trem, 1},
    {pid::Wah, 2},
    {pid::Chor, 3},
    {pid::Flan, 4},
    {pid::Pha, 11},
    {pid::Nois, 12},
    {pid::Amp, 8},
    {pid::Fuzz, 6},
    {pid::Del, 7},
    {pid::Comp, 9},
    {pid::Equ3, 10},
};

// Links a named parameter to its place in an effect. The pair of effectType and slot says where
// the value is held; the pair of effectType and order says where it is listed. The two differ
// often: FlanDel is held in value 5 but listed at position 1.
struct EffectParamSpec {
    uint16_t id;
    int32_t effectType;
    // The numbers need not start at 0 or be dense: WahPedal and PhaPedal use 0, while the
    // equalizer uses 1 to 3, 5 to 7 and 9 to 11. Changing one moves the parameter to another
    // stored value.
    int32_t slot;
    // Counts from zero within one effect type and must stay below 1000, because it is packed into
    // one key with the type. CompKn has -1 and so lies outside the positions 0 to 5 of its effect.
    int32_t order;
};

// Effect parameters in registration order: which generic value of an effect
// slot holds each, and its position as users see it.
constexpr EffectParamSpec kEffectParams[] = {
    {pid::TremRate, 1, 1, 0},
    {pid::TremDept, 1, 2, 1},
    {pid::TremMono, 1, 3, 2},
    {pid::TremLfoSh, 1, 4, 3},
    {pid::TremLfoSk, 1, 5, 4},
    {pid::WahMix, 2, 1, 0},
    {pid::WahPedal, 2, 0, 1},
    {pid::WahThr, 2, 4, 2},
    {pid::WahRate, 2, 2, 3},
    {pid::WahDep, 2, 3, 4},
    {pid::ChorMix, 3, 1, 0},
    {pid::ChorRate, 3, 2, 1},
    {pid::ChorDept, 3, 3, 2},
    {pid::ChorSpac, 3, 4, 3},
    {pid::FlanMix, 4, 1, 0},
    {pid::FlanDel, 4, 5, 1},
    {pid::FlanRate, 4, 2, 2},
    {pid::FlanDept, 4, 3, 3},
    {pid::FlanFb, 4, 6, 4},
    {pid::FlanSpac, 4, 4, 5},
    {pid::PhaMix, 11, 1, 0},
    {pid::PhaPedal, 11, 0, 1},
    {pid::PhaRate, 11, 2, 2},
    {pid::PhaInt, 11, 3, 3},
    {pid::PhaFb, 11, 6, 4},
    {pid::PhaSpr, 11, 4, 5},
    {pid::PhaStg, 11, 5, 6},
    {pid::NsdB, 12, 1, 0},
    {pid::NsCdB, 12, 2, 1},
    {pid::NsCDe, 12, 3, 2},
    {pid::NsDu, 12, 4, 3},
    {pid::AirL, 13, 1, 0},
    {pid::AirH, 13, 2, 1},
    {pid::CbMix, 8, 1, 0},
    {pid::CbTLow, 8, 4, 1},
    {pid::CbTMed, 8, 5, 2},
    {pid::CbTTrb, 8, 6, 3},
    {pid::CbDrv, 8, 3, 4},
    {pid::FzMix, 6, 1, 0},
    {pid::FzDst, 6, 3, 1},
    {pid::FzLvl, 6, 2, 2},
    {pid::DelMix, 7, 1, 0},
    {pid::DelTime, 7, 5, 1},
    {pid::DelFb, 7, 6, 2},
    {pid::DelTone, 7, 4, 3},
    {pid::DelPol, 7, 2, 4},
    {pid::CompMix, 9, 1, 0},
    {pid::CompR, 9, 2, 1},
    {pid::CompAtt, 9, 5, 2},
    {pid::CompRel, 9, 6, 3},
    {pid::CompThr, 9, 4, 4},
    {pid::CompGain, 9, 3, 5},
    {pid::CompKn, 9, 7, -1},
    {pid::PEQ1F, 10, 1, 0},
    {pid::PEQ1G, 10, 2, 1},
    {pid::PEQ1Q, 10, 3, 2},
    {pid::PEQ2F, 10, 5, 3},
    {pid::PEQ2G, 10, 6, 4},
    {pid::PEQ2Q, 10, 7, 5},
    {pid::PEQ3F, 10, 9, 6},
    {pid::PEQ3G, 10, 10, 7},
    {pid::PEQ3Q, 10, 11, 8},
};

// A span of row ids with both ends included. It rests on the numbering of the ids: a row inserted
// between first and last becomes a child row without any change here.
struct RowRange {
    uint16_t first;
    uint16_t last;
};

// Fields of effect slots, microphones and profile points.
constexpr RowRange kChildRows[] = {
    {pid::Switch, pid::PEQ3G},
    {pid::MicOn, pid::RevPol},
    {pid::mid, pid::Ctrl},
};

} // namespace

// ---- ParamRef --------------------------------------------------------------------

void ParamRef::set(std::string_view shortText, std::string_view longText, int32_t kindValue, int32_t base)
{
    // Display names start as copies of the machine names; buildTable replaces them later for the
    // rows listed in kDisplayNames.
    setWithDisplay(shortText, longText, shortText, longText, kindValue, base);
}

void ParamRef::setWithDisplay(std::string_view shortText, std::string_view longText, std::string_view displayShort,
    std::string_view displayLong, int32_t kindValue, int32_t base)
{
    // The row has no number until its owner assigns one. ParamRegistry::row refuses a row whose id
    // differs from its position, so buildTable must number the rows after its last call of set.
    // Class display names are not touched here.
    id = 0;
    shortName = shortText;
    longName = longText;
    displayShortName = displayShort;
    displayLongName = displayLong;
    kind = kindValue;
    indexBase = base;
}

void ParamRef::setClassDisplayName(std::string_view classList, std::string_view name)
{
    // Stores the same name once per key: "vibra;xylo;celeste" makes three entries. A later call
    // with a key already present replaces the name for that key and leaves the others.
    for (const std::string& key : split(classList, ';')) classDisplayNames[key] = std::string(name);
}

// Falls back to the long display name, never the short one, so in class display text both variants
// come out the same. The reference points into the row and lives no longer than it does.
const std::string& ParamRef::classDisplayName(const std::string& classKey) const
{
    auto it = classDisplayNames.find(classKey);
    return it == classDisplayNames.end() ? displayLongName : it->second;
}

bool ParamRef::takesIndex() const
{
    // Lists the kinds that hold several values or a record. The answer only weighs in the choice
    // between rows of the same name; it does not forbid or require an index in a path. A new
    // container kind needs its own case, since the default treats it as a single value.
    switch (kind) {
    case kParamCurve:
    case kParamProfile:
    case kParamFloatArray:
    case kParamIntArray:
    case kParamMicArray:
    case kParamEffect:
        return true;
    default:
        return false;
    }
}

// Gives 0 for every row that names no particular effect, Eff included. ParamPath::names uses that
// 0 to tell typed effect paths from all others, so no effect may be given type 0.
int32_t effectTypeOfRow(uint32_t id)
{
    for (const EffectRowSpec& e : kEffectRows)
        if (e.id == id) return e.effectType;
    return 0;
}

bool isChildRow(uint32_t id)
{
    // Tests whether a row belongs inside a container. TremRate, X and mid do; Trem and Mic, which
    // are containers themselves, do not, and neither does MicGC, which lies just before the range
    // that starts at MicOn.
    for (const RowRange& r : kChildRows)
        if (id >= r.first && id <= r.last) return true;
    return false;
}

// ---- ParamRegistry: lifecycle ------------------------------------------------------

ParamRegistry::ParamRegistry() = default;
ParamRegistry::~ParamRegistry() = default;

// Gives the caller a share in the registry, building it if there is none. Each true result must be
// matched by one release; after false there is nothing to release.
bool ParamRegistry::acquire()
{
    // Held through the build as well, so two first callers cannot both build a table, and the
    // count cannot change between finding the registry and adding to it.
    MutexLocker lock(libraryMutex());
    ParamRegistry* registry = current_.load(std::memory_order_acquire);
    if (!registry) {
        std::unique_ptr<ParamRegistry> built(new ParamRegistry());
        // A failed step destroys the partial registry on return. Nothing has been published or
        // counted by then, so a later call starts again from the beginning.
        if (!built->buildTable() || !built->buildParamInfo() || !built->buildEffectMap()) return false;
        registry = built.release();
        // The release order makes the finished tables visible to a thread that loads the pointer
        // with acquire order. The store must stay after the build steps.
        current_.store(registry, std::memory_order_release);
    }
    // Reached for a new registry and for an existing one, so the caller that built it is counted
    // too.
    ++registry->useCount_;
    return true;
}

// Gives back one share. After two acquires the first release leaves the registry in place and the
// second deletes it.
bool ParamRegistry::release()
{
    MutexLocker lock(libraryMutex());
    ParamRegistry* registry = current_.load(std::memory_order_acquire);
    // A release without a matching acquire is refused before the count is touched, so it cannot
    // drop below zero.
    if (!KELM_CHECK(registry != nullptr && registry->useCount_ > 0)) return false;
    if (--registry->useCount_ == 0) {
        // Cleared before the delete, so a thread that loads the pointer from here on gets null. A
        // thread that already has the pointer is protected only by its own acquire.
        current_.store(nullptr, std::memory_order_release);
        delete registry;
    }
    return true;
}

const ParamRegistry* ParamRegistry::instance()
{
    const ParamRegistry* registry = current();
    // The result of the check is not used for control flow: without a registry the function still
    // returns null, and callers such as parse test for it. The returned pointer is not counted as
    // a use.
    KELM_CHECK(registry != nullptr);
    return registry;
}

// ---- ParamRegistry: building ---------------------------------------------------------

bool ParamRegistry::buildTable()
{
    // Sized once with a place for each id and filled by position. Pointers to rows handed out
    // later depend on this vector not growing again.
    rows_.assign(pid::kRowCount, ParamRef());
    for (const RowSpec& r : kRows) {
        // Keeps the write below inside the vector.
        if (!KELM_CHECK(r.id < rows_.size())) return false;
        rows_[r.id].set(r.shortName, r.longName, r.kind, 0);
    }
    // Runs after the loop above, because set gives every row base 0. The base shifts numbers in
    // text only; with base 1, "Mic[1]" means index 0.
    for (uint16_t id : kIndexBaseOne) rows_[id].indexBase = 1;
    // Has to follow the calls of set, which would overwrite these texts with the machine names.
    for (const DisplaySpec& d : kDisplayNames) {
        ParamRef& row = rows_[d.id];
        row.displayShortName = d.displayShort;
        row.displayLongName = d.displayLong;
    }
    for (const ClassSpec& c : kClassNames) rows_[c.id].setClassDisplayName(c.classList, c.name);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // Numbering comes last because set resets the id to 0. From here on a row's id equals its
        // position, which row and the path functions check.
        rows_[i].id = uint32_t(i);
        // An empty name here means that no line of kRows filled this position. The build fails
        // rather than publish a row that could be matched by an empty text.
        if (!KELM_CHECK(!rows_[i].shortName.empty())) return false;
        if (!KELM_CHECK(!rows_[i].displayShortName.empty())) return false;
    }
    return true;
}

bool ParamRegistry::buildEffectMap()
{
    // The first refused entry ends the build, and acquire then discards the whole registry, so a
    // partial map is not seen by anyone.
    for (const EffectParamSpec& e : kEffectParams)
        if (!addEffectParam(e.id, e.effectType, e.slot, e.order)) return false;
    return true;
}

bool ParamRegistry::addEffectParam(int32_t paramId, int32_t effectType, int32_t slot, int32_t order)
{
    // Keeps an order from running into the keys of the next type: type 3 owns 3000 to 3999, and an
    // order of 1000 would land on 4000, the first key of type 4.
    if (!KELM_CHECK(order < 1000)) return false;
    // The position the new entry will have, taken before it is added. The maps store positions
    // rather than pointers because push_back may move the entries.
    const std::size_t n = effectParams_.size();
    effectParamById_[paramId] = n;
    // PhaInt, type 11 and order 3, gets key 11003. CompKn, type 9 and order -1, gets 8999, which
    // no other entry uses since the orders of type 8 end at 4. A key used twice would keep only
    // the later entry.
    effectParamByOrder_[effectType * 1000 + order] = n;
    // The braces are filled by position and put order before effectType, unlike the parameters of
    // this function. Both are plain integers, so the compiler would not notice a swap.
    effectParams_.push_back(EffectParamEntry{paramId, order, effectType, slot});
    return true;
}

// ---- ParamRegistry: lookups -----------------------------------------------------------

const ParamRef* ParamRegistry::row(uint32_t id) const
{
    // An id past the table gives null without a report, so callers that need the row check the
    // result themselves.
    if (id >= rows_.size()) return nullptr;
    const ParamRef& r = rows_[id];
    if (!KELM_CHECK(r.id == id)) return nullptr;
    return &r;
}

const ParamRef* ParamRegistry::findByName(std::string_view text) const
{
    // Exact, case-sensitive comparison with both machine names; the lowest id wins. Without
    // context "Delay" therefore gives the effect row Del, whose long name it is, and not the
    // microphone field Delay.
    for (const ParamRef& r : rows_)
        if (r.shortName == text || r.longName == text) return &r;
    return nullptr;
}

// Chooses between rows that share a name by scoring how well each fits its place. "Delay[1]" at
// the start of a path gives Del 3 points and the field Delay 1; after Mic[1] it gives Del 1 and
// Delay 3.
const ParamRef* ParamRegistry::findByName(std::string_view text, const NameContext& context) const
{
    const ParamRef* best = nullptr;
    // Starts below the lowest score, so a row that fits neither way (score 0) is still found. A
    // name in an unexpected place thus resolves as long as some row has it.
    int bestScore = -1;
    for (const ParamRef& r : rows_) {
        if (r.shortName != text && r.longName != text) continue;
        // Placement weighs more than what follows the name.
        const bool placed = isChildRow(r.id) == (context.containerRow != 0);
        const bool follows = r.takesIndex() == context.followedByIndex;
        // Placement alone (2) beats a matching index alone (1), so the four combinations have four
        // different scores.
        const int score = (placed ? 2 : 0) + (follows ? 1 : 0);
        // Strictly greater, so on equal scores the row with the lower id stays.
        if (score > bestScore) {
            best = &r;
            bestScore = score;
        }
    }
    return best;
}

const EffectParamEntry* ParamRegistry::findEffectParam(int32_t paramId) const
{
    auto it = effectParamById_.find(paramId);
    // The end test must come first, since the check reads through the iterator. A parameter that
    // belongs to no effect gives null quietly; only a position outside the vector fails the check.
    if (it == effectParamById_.end() || !KELM_CHECK(it->second < effectParams_.size())) return nullptr;
    return &effectParams_[it->second];
}

const EffectParamEntry* ParamRegistry::findEffectParamByOrder(int32_t effectType, int32_t order) const
{
    // The types and orders come from stored sounds: keys outside 32 bits match nothing.
    const int64_t key = int64_t(effectType) * 1000 + order;
    // Worked out in 64 bits because the product can pass the 32-bit range: type 3000000 gives
    // 3000000000, above 2147483647, and returns null. After this test the narrowing below loses
    // nothing.
    if (key < INT32_MIN || key > INT32_MAX) return nullptr;
    auto it = effectParamByOrder_.find(int32_t(key));
    if (it == effectParamByOrder_.end() || !KELM_CHECK(it->second < effectParams_.size())) return nullptr;
    // Points into the registry's own vector, so it is valid only while the caller holds an
    // acquire.
    return &effectParams_[it->second];
}

} // namespace kelm
