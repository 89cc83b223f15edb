// The parameter vocabulary of the engine: one row per parameter id with its
// machine names, display names, kind of value and index numbering, held in a
// process-wide registry together with the value descriptors and the map from
// effect parameters to the generic value slots of an effect slot.
//
// The registry is built by the first acquire() and destroyed by the last
// release(); in between it never changes and is read without locks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelm {

class ParamInfo;

// What sort of value a row names.
enum ParamRefKind : int32_t {
    kParamFloat = 1,
    kParamInt = 2,
    kParamSwitch = 3, // stored as an integer, read and written as on/off
    kParamCurve = 4, // per-note curve (InterpolatedData)
    kParamProfile = 5, // list of profile points ("mid" and "Ctrl")
    kParamFloatArray = 6, // floats addressed by index
    kParamIntArray = 7, // integers addressed by index (used as switches)
    kParamMicArray = 8, // microphones addressed by index
    kParamMicrophone = 9, // one microphone of kParamMicArray; no row has it
    kParamEffect = 10, // effect slot
    kParamNone = 11, // addresses nothing (row 0 only)
};

// Parameter ids, named after the rows' short names. Row 46 shares its short
// name with row 45 and is named StrikePFine here.
namespace pid {
enum : uint16_t {
    INVALID = 0,
    SRate = 1,
    ISRate = 2,
    Poly = 3,
    PolyC = 4,
    MCRen = 5,
    Pdl = 6,
    SustP = 7,
    SoftP = 8,
    SostP = 9,
    SSosP = 10,
    HarmP = 11,
    Rattle = 12,
    LutStp = 13,
    Celes = 14,
    PinchH = 15,
    Gliss = 16,
    RevSus = 17,
    PBend = 18,
    AfTouch = 19,
    Bow = 20,
    Volum = 21,
    VolumF = 22,
    StWidth = 23,
    Diap = 24,
    Detune = 25,
    Stretch = 26,
    Unis = 27,
    UnisF = 28,
    UnisB = 29,
    UnisBF = 30,
    DirSnd = 31,
    DirSF = 32,
    Cond = 33,
    CondS = 34,
    HardMin = 35,
    HarMinF = 36,
    HardMed = 37,
    HarMedF = 38,
    HardMax = 39,
    HarMaxF = 40,
    Prof = 41,
    ProfF = 42,
    Hammer = 43,
    HammerF = 44,
    StrikeP = 45,
    StrikePFine = 46,
    PinchHP = 47,
    PinchHPF = 48,
    Charact = 49,
    CharacF = 50,
    BloomE = 51,
    BloomEF = 52,
    BloomI = 53,
    BloomIF = 54,
    PickS = 55,
    PickSF = 56,
    PickD = 57,
    PickDF = 58,
    ClvMicL = 59,
    ClvMicH = 60,
    ClavAB = 61,
    ClavCD = 62,
    ClavBril = 63,
    ClavTreb = 64,
    ClavMed = 65,
    ClavSoft = 66,
    SoftLv = 67,
    Imped = 68,
    ImpedF = 69,
    Cutoff = 70,
    CutF = 71,
    QFact = 72,
    QFactF = 73,
    Length = 74,
    LengthF = 75,
    Sympa = 76,
    SympaF = 77,
    Duplex = 78,
    DuplexF = 79,
    Quad = 80,
    QuadF = 81,
    Dyn = 82,
    DynF = 83,
    SndC = 84,
    Lid = 85,
    ActionOn = 86,
    HTinNois = 87,
    HTinNoisF = 88,
    AftSens = 89,
    AftSensF = 90,
    DampNois = 91,
    DampNoisF = 92,
    DampPos = 93,
    DampPosF = 94,
    DampLast = 95,
    Mute = 96,
    MuteF = 97,
    Regis = 98,
    RegisL = 99,
    RegisD = 100,
    RegisB = 101,
    PSnd = 102,
    KSnd = 103,
    KSndF = 104,
    RDur = 105,
    RDurF = 106,
    Diato = 107,
    KbRng = 108,
    RevrbOn = 109,
    RevDur = 110,
    RevM = 111,
    RevDim = 112,
    RevDel = 113,
    RevEarl = 114,
    RevTon = 115,
    RevEnv = 116,
    RevRes = 117,
    MBOn = 118,
    MBDel = 119,
    MBSync = 120,
    MBSyncS = 121,
    MBVelS = 122,
    MBAccel = 123,
    MBVelL = 124,
    MBHuma = 125,
    Eff = 126,
    Trem = 127,
    Wah = 128,
    Chor = 129,
    Flan = 130,
    Pha = 131,
    Nois = 132,
    Amp = 133,
    Fuzz = 134,
    Del = 135,
    Comp = 136,
    Equ3 = 137,
    Switch = 138,
    Sync = 139,
    SS = 140,
    Param = 141,
    TremDept = 142,
    TremRate = 143,
    TremMono = 144,
    TremLfoSh = 145,
    TremLfoSk = 146,
    WahMix = 147,
    WahPedal = 148,
    WahThr = 149,
    WahRate = 150,
    WahDep = 151,
    ChorMix = 152,
    ChorRate = 153,
    ChorDept = 154,
    ChorSpac = 155,
    FlanDel = 156,
    FlanMix = 157,
    FlanRate = 158,
    FlanDept = 159,
    FlanSpac = 160,
    FlanFb = 161,
    PhaPedal = 162,
    PhaMix = 163,
    PhaSpr = 164,
    PhaFb = 165,
    PhaStg = 166,
    PhaRate = 167,
    PhaInt = 168,
    NsdB = 169,
    NsCdB = 170,
    NsCDe = 171,
    NsDu = 172,
    AirL = 173,
    AirH = 174,
    CbMix = 175,
    CbDrv = 176,
    CbTLow = 177,
    CbTMed = 178,
    CbTTrb = 179,
    FzMix = 180,
    FzLvl = 181,
    FzDst = 182,
    DelMix = 183,
    DelPol = 184,
    DelTime = 185,
    DelFb = 186,
    DelTone = 187,
    CompMix = 188,
    CompR = 189,
    CompThr = 190,
    CompKn = 191,
    CompAtt = 192,
    CompRel = 193,
    CompGain = 194,
    PEQ1F = 195,
    PEQ1Q = 196,
    PEQ1G = 197,
    PEQ2F = 198,
    PEQ2Q = 199,
    PEQ2G = 200,
    PEQ3F = 201,
    PEQ3Q = 202,
    PEQ3G = 203,
    LimOn = 204,
    LimSharp = 205,
    LimThr = 206,
    LimGain = 207,
    MetrSw = 208,
    MetrBpm = 209,
    MetrVol = 210,
    Output = 211,
    WallDist = 212,
    WallRefl = 213,
    Mic = 214,
    MicGC = 215,
    MicDC = 216,
    MicOn = 217,
    ProxC = 218,
    X = 219,
    Y = 220,
    Z = 221,
    Azim = 222,
    Elev = 223,
    Level = 224,
    Delay = 225,
    RevPol = 226,
    Head = 227,
    HeadDiam = 228,
    HeadAngl = 229,
    Equ = 230,
    EquOn = 231,
    Vel = 232,
    OffVel = 233,
    SusVel = 234,
    AftVel = 235,
    mid = 236,
    Ctrl = 237,
};
constexpr uint32_t kRowCount = 238;
} // namespace pid

// Path elements at or above this value are indices (element - kIndexElement).
constexpr uint32_t kIndexElement = 4096;

// One row of the reference table.
struct ParamRef {
    uint32_t id = 0;
    std::string shortName;
    std::string longName;
    std::string displayShortName;
    std::string displayLongName;
    std::map<std::string, std::string> classDisplayNames; // class key -> name
    int32_t kind = 0;
    int32_t indexBase = 0; // number shown for index 0 in text forms (0 or 1)

    // Building: machine names, display names equal to them, kind, index base.
    void set(std::string_view shortText, std::string_view longText, int32_t kindValue, int32_t base);
    void setWithDisplay(std::string_view shortText, std::string_view longText, std::string_view displayShort,
        std::string_view displayLong, int32_t kindValue, int32_t base);
    // Stores the name under every class key of a ';'-separated list.
    void setClassDisplayName(std::string_view classList, std::string_view name);

    // The class's own display name, else displayLongName.
    const std::string& classDisplayName(const std::string& classKey) const;

    // Rows that take an index element after them (curves, profile, arrays,
    // microphone list, effect rows).
    bool takesIndex() const;
};

// One effect parameter: which generic value of an effect slot holds it.
struct EffectParamEntry {
    int32_t paramId = 0;
    int32_t order = 0; // position among its effect's parameters; -1 for none
    int32_t effectType = 0; // effect type of the slot (numbering of EffectSlot::type)
    int32_t slot = 0; // index into the effect slot's value list
};

// The effect type a row 127..137 stands for; 0 for every other id (row 126,
// "any effect", included).
int32_t effectTypeOfRow(uint32_t id);

// Rows that only occur below a container row inside a path: the fields of an
// effect slot (Switch to PEQ3G), of a microphone (MicOn to RevPol, the axes X,
// Y and Z among them) and of a profile point (mid, Ctrl).
bool isChildRow(uint32_t id);

// Where a name stands in a text path; lets the lookup tell apart rows that
// share a name.
struct NameContext {
    uint32_t containerRow = 0; // row read before the name; 0 at the start of a path
    bool followedByIndex = false; // a "[n]" comes right after the name
};

class ParamRegistry {
public:
    static constexpr std::size_t kDescriptorCount = 135;

    // Makes sure the registry exists and counts one more holder. False when it
    // could not be built (reported).
    static bool acquire();
    // Counts one holder less and destroys the registry with the last one.
    // Without a registry or holder: internal error, refused.
    static bool release();
    // The registry; null (with an internal error) while none exists.
    static const ParamRegistry* instance();
    // The registry or null, without a report.
    static const ParamRegistry* current() { return current_.load(std::memory_order_acquire); }

    std::size_t rowCount() const { return rows_.size(); }
    const std::vector<ParamRef>& rows() const { return rows_; }
    // The row of an id; null for an id outside the table (the caller decides
    // whether that is an error).
    const ParamRef* row(uint32_t id) const;

    // The first row in id order whose short or long name equals the text
    // exactly (short name tested first); null when none.
    const ParamRef* findByName(std::string_view text) const;
    // The same, but among rows sharing the name prefers the one that fits
    // where the name stands: a container's field after a container row, a
    // top-level row at the start; an indexable row before "[n]", a plain value
    // otherwise. Ties go to the lowest id.
    const ParamRef* findByName(std::string_view text, const NameContext& context) const;

    const std::vector<EffectParamEntry>& effectParams() const { return effectParams_; }
    const EffectParamEntry* findEffectParam(int32_t paramId) const;
    const EffectParamEntry* findEffectParamByOrder(int32_t effectType, int32_t order) const;

    int32_t useCount() const { return useCount_; }

    // Value descriptors; descriptor 0 is the one shared by every switch.
    const std::vector<std::unique_ptr<ParamInfo>>& infos() const { return infos_; }
    // Descriptor n; null for n outside the table.
    const ParamInfo* info(std::size_t n) const;
    // The descriptor of a path's value (up to six elements, zero-terminated);
    // null for paths without one.
    const ParamInfo* infoFor(std::span<const uint16_t> path) const;

    ~ParamRegistry();

private:
    ParamRegistry();
    ParamRegistry(const ParamRegistry&) = delete;
    ParamRegistry& operator=(const ParamRegistry&) = delete;

    bool buildTable();
    bool buildParamInfo();
    bool buildEffectMap();
    bool addEffectParam(int32_t paramId, int32_t effectType, int32_t slot, int32_t order);

    std::vector<ParamRef> rows_;
    std::vector<std::unique_ptr<ParamInfo>> infos_;
    std::vector<int16_t> infoIndex_; // descriptor numbers by (role, row); -1 for none
    int32_t useCount_ = 0;
    std::vector<EffectParamEntry> effectParams_;
    std::map<int32_t, std::size_t> effectParamById_;
    std::map<int32_t, std::size_t> effectParamByOrder_;

    static std::atomic<ParamRegistry*> current_;
};

} // namespace kelm
