/*
 * Exercises the paths that address engine parameters: how they are built, classified, resolved
 * against a settings record, turned into engine events, and converted to and from text. The
 * fixture holds one settings record and routes reports into a global list, so a test can check
 * both the result of a call and whether the call complained. Tests fill the record under a write
 * lock, let the lock go, and then work through the path functions, mostly from tables of cases.
 * The later tests drive the setter, which writes the same record and posts events to a recording
 * sink, so its steps build on the state and event count left by earlier ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "bas/error.h"
#include "eng/params/all_user_params.h"
#include "eng/params/param_path.h"
#include "eng/params/param_setter.h"

using kelm::EngineEvent;
using kelm::EngineSettings;
using kelm::ParamPath;
namespace pid = kelm::pid;

namespace {

// Makes an index element from a zero-based number. Elements of 4096 and above are indices and
// lower ones are ids, so I(2) is 4098.
constexpr uint16_t I(uint32_t i) { return ParamPath::index(i); }

struct Report {
    int level;
    std::string tag;
    std::string text;
};
// Global because the report hook is a plain function pointer and cannot carry a fixture. It is
// cleared in SetUp, so each test counts only its own reports.
std::vector<Report> g_reports;
void capture(int level, const char* tag, const char* text) { g_reports.push_back({level, tag, text}); }

// A live registry and a quiet, non-aborting report hook for each test.
class Paths : public ::testing::Test {
protected:
    // The registry comes first because paths are resolved and named through its rows. The previous
    // hook and abort flag are saved before being replaced, so TearDown can put them back for other
    // tests in the process. Turning abort off lets a test go on after a report and inspect it.
    void SetUp() override
    {
        ASSERT_TRUE(kelm::ParamRegistry::acquire());
        oldHook_ = kelm::setReportHook(&capture);
        oldAbort_ = kelm::abortOnError();
        kelm::setAbortOnError(false);
        g_reports.clear();
    }
    void TearDown() override
    {
        kelm::setAbortOnError(oldAbort_);
        kelm::setReportHook(oldHook_);
        kelm::ParamRegistry::release();
    }
    // Gives each value a number that tells where it came from: slot * 100 + k, so a read of 202
    // can only be element 2 of slot 2. The lock ends with the function, and callers use the path
    // functions without holding it.
    void setEffect(unsigned slot, int32_t type)
    {
        kelm::WriteLock lock(s, kelm::kPartParams);
        s.userParams().effectSlots[slot].type = type;
        for (size_t k = 0; k < 16; ++k) s.userParams().effectSlots[slot].params[k] = float(slot * 100 + k);
    }
    EngineSettings s;
    kelm::ReportFn oldHook_ = nullptr;
    bool oldAbort_ = false;
};

// Formats a path for failure messages, with indices shown zero-based after a '#', so I(1) prints
// as "#1". It stops at the first zero element, so anything stored after a gap is not shown.
std::string str(const ParamPath& p)
{
    std::string t = "[";
    for (int i = 0; i < ParamPath::kSize && p.e[size_t(i)]; ++i)
        t += (i ? "," : "") + (ParamPath::isIndex(p.e[size_t(i)]) ? "#" + std::to_string(p.e[size_t(i)] - 4096) : std::to_string(p.e[size_t(i)]));
    return t + "]";
}

} // namespace

// The kind comes from the path alone, with no settings passed in, so an effect parameter is a
// float whichever effect sits in the slot. A path that stops at a container, such as one
// microphone or one curve point without an axis, has no kind, while a curve id by itself does.
TEST_F(Paths, KindOfPath)
{
    struct Case {
        ParamPath p;
        kelm::ParamRefKind kind;
    } cases[] = {
        {{pid::Prof, I(0)}, kelm::kParamFloat},
        {{pid::Regis, I(2)}, kelm::kParamInt},
        {{pid::VolumF, I(3)}, kelm::kParamNone},
        {{pid::Mic, I(0)}, kelm::kParamNone},
        {{}, kelm::kParamNone},
        {{pid::ClavAB}, kelm::kParamSwitch},
        {{pid::Eff, I(0), pid::Param, I(0)}, kelm::kParamFloat},
        {{pid::VolumF}, kelm::kParamCurve},
        {{pid::Mic, I(1), pid::Level, I(0)}, kelm::kParamFloat},
        {{I(0)}, kelm::kParamNone},
    };
    for (const auto& c : cases) EXPECT_EQ(ParamPath::typeOf(c.p), c.kind) << str(c.p);
}

TEST_F(Paths, ResolutionReachesTheRightField)
{
    // Two tremolos with a delay between them, so that counting tremolos and counting slots give
    // different answers.
    setEffect(0, 1); // tremolo
    setEffect(1, 7); // delay
    setEffect(2, 1); // tremolo
    {
        kelm::WriteLock lock(s, kelm::kPartParams);
        auto& u = s.userParams();
        u.headPosition = {1.0f, 2.0f, 3.0f};
        u.microphones[0].position = {4.0f, 5.0f, 6.0f};
        u.microphones[1].levels = {-1.0f, -2.0f};
        u.registerLevels = {0.25f, 0.5f};
    }
    // An index after an effect name counts the slots holding that effect, not all slots. Trem with
    // I(1) is the second tremolo, found in slot 2, and its depth is element 2, hence 202. I(2)
    // asks for a third tremolo and finds none. An index after Eff is the slot itself, so Eff with
    // I(1) and DelTime reads element 5 of slot 1, which is 105.
    struct Case {
        ParamPath p;
        bool found;
        float value;
    } cases[] = {
        // second tremolo (slot 2), depth in value slot 2
        {{pid::Trem, I(1), pid::TremDept}, true, 202.0f},
        {{pid::Trem, I(2), pid::TremDept}, false, 0},
        {{pid::Eff, I(3)}, false, 0},
        {{pid::Eff}, false, 0},
        {{pid::Eff, I(1), pid::DelTime}, true, 105.0f},
        {{pid::Eff, I(1), pid::TremDept}, false, 0}, // wrong effect in the slot
        {{pid::Eff, I(0), pid::TremRate}, true, 1.0f},
        {{pid::Head, pid::Y}, true, 2.0f},
        {{pid::Mic, I(0), pid::Y}, true, 5.0f},
        {{pid::Mic, I(1), pid::Level, I(1)}, true, -2.0f},
        {{pid::Mic, I(1), pid::Level, I(2)}, false, 0},
        {{pid::Mic, I(5), pid::X}, false, 0},
        {{pid::RegisL, I(1)}, true, 0.5f},
        {{pid::Volum, pid::X}, false, 0},
    };
    for (const auto& c : cases) {
        // A value no case expects, to show that a failed read leaves the caller's variable
        // untouched.
        float v = -999.0f;
        EXPECT_EQ(ParamPath::getFloat(c.p, s, v), c.found) << str(c.p);
        EXPECT_EQ(v, c.found ? c.value : -999.0f) << str(c.p);
    }
    // Missing slots, indices past the end and names of the wrong effect are ordinary failures:
    // they return false without a report.
    EXPECT_TRUE(g_reports.empty());
}

// An axis id has no meaning without something in front of it, so this read fails with a report,
// unlike the quiet failures in the previous test.
TEST_F(Paths, IdWithoutPlaceAtTheTopWarns)
{
    float v = 0;
    EXPECT_FALSE(ParamPath::getFloat({pid::X}, s, v));
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].tag, "3GR5");
    EXPECT_NE(g_reports[0].text.find("bad id 219"), std::string::npos);
}

TEST_F(Paths, TypedAccessAndClavinetSwitches)
{
    EXPECT_TRUE(ParamPath::setInt({pid::CondS}, s, 17));
    int32_t i = 0;
    EXPECT_TRUE(ParamPath::getInt({pid::CondS}, s, i));
    EXPECT_EQ(i, 17);
    EXPECT_TRUE(ParamPath::setBool({pid::EquOn}, s, true));
    double d = 0;
    EXPECT_TRUE(ParamPath::getAsDouble({pid::EquOn}, s, d));
    EXPECT_EQ(d, 1.0);
    // Conversion to an integer drops the fraction, so -3.9 is stored as -3. Reading it back as
    // unsigned gives 2^32 - 3, which is 4294967293.
    EXPECT_TRUE(ParamPath::setFromDouble({pid::CondS}, s, -3.9));
    EXPECT_TRUE(ParamPath::getAsDouble({pid::CondS}, s, d));
    EXPECT_EQ(d, 4294967293.0); // integers read back unsigned
    // A value too large for a 32-bit integer is refused, and so is a curve, which has no single
    // number to set.
    EXPECT_FALSE(ParamPath::setFromDouble({pid::CondS}, s, 1e12));
    EXPECT_FALSE(ParamPath::setFromDouble({pid::VolumF}, s, 1.0));

    // (high, low) -> (AB, CD)
    struct Case {
        float h, l;
        bool ab, cd;
    } cases[] = {{1, 0, true, false}, {1, 1, false, true}, {1, -1, true, true},
        {-1, 1, true, true}, {0, 1, false, false}, {0.4f, -0.4f, false, false}};
    for (const auto& c : cases) {
        ParamPath::setFloat({pid::ClvMicH}, s, c.h);
        ParamPath::setFloat({pid::ClvMicL}, s, c.l);
        // Start from the opposite of the expected answer, so a getter that returned true without
        // writing its result would be caught.
        bool ab = !c.ab, cd = !c.cd;
        EXPECT_TRUE(ParamPath::getBool({pid::ClavAB}, s, ab));
        EXPECT_TRUE(ParamPath::getBool({pid::ClavCD}, s, cd));
        EXPECT_EQ(ab, c.ab) << c.h << " " << c.l;
        EXPECT_EQ(cd, c.cd) << c.h << " " << c.l;
    }
    ParamPath::setFloat({pid::ClvMicH}, s, 1.0f);
    ParamPath::setFloat({pid::ClvMicL}, s, 0.0f); // AB on
    // Setting one switch must keep the other. From (1, 0), where only AB is on, turning CD on has
    // to give both on, and the setter writes the (-1, 1) form of it.
    EXPECT_TRUE(ParamPath::setBool({pid::ClavCD}, s, true));
    float h = 0, l = 0;
    ParamPath::getFloat({pid::ClvMicH}, s, h);
    ParamPath::getFloat({pid::ClvMicL}, s, l);
    EXPECT_EQ(h, -1.0f);
    EXPECT_EQ(l, 1.0f);
    // Turning AB off from (-1, 1) leaves CD alone, which is the pair (1, 1).
    EXPECT_TRUE(ParamPath::setBool({pid::ClavAB}, s, false));
    ParamPath::getFloat({pid::ClvMicH}, s, h);
    ParamPath::getFloat({pid::ClvMicL}, s, l);
    EXPECT_EQ(h, 1.0f);
    EXPECT_EQ(l, 1.0f);
    bool b = true;
    // A switch is a leaf, so any further element after it makes the read fail.
    EXPECT_FALSE(ParamPath::getBool({pid::ClavAB, pid::X}, s, b));
}

// A curve index in a path is the id of a point, not its place in the curve. That is why the same
// path still finds the point after a move has changed the order.
TEST_F(Paths, MovingACurvePointKeepsThePointsSorted)
{
    {
        kelm::WriteLock lock(s, kelm::kPartParams);
        // Three points given as position and value pairs: (20, 1), (60, 2) and (100, 3).
        s.userParams().volumeFine = kelm::InterpolatedData(20, 1, 60, 2, 100, 3);
    }
    int32_t firstId = 0;
    {
        kelm::ReadLock lock(s, kelm::kPartParams);
        // The id is read from the record, since points get their ids from the curve itself and the
        // test should not assume a number.
        firstId = s.userParams().volumeFine.ids[0];
    }
    ParamPath x{pid::VolumF, I(uint32_t(firstId)), pid::X};
    // Moving the first point from 20 to 80 carries it past the one at 60, so positions become 60,
    // 80, 100 and its id shifts from place 0 to place 1. Its value 1 goes with it.
    EXPECT_TRUE(ParamPath::setFloat(x, s, 80.0f));
    float v = 0;
    EXPECT_TRUE(ParamPath::getFloat({pid::VolumF, I(uint32_t(firstId)), pid::Y}, s, v));
    EXPECT_EQ(v, 1.0f);
    kelm::ReadLock lock(s, kelm::kPartParams);
    const auto& c = s.userParams().volumeFine;
    EXPECT_EQ(c.positions, (std::vector<float>{60, 80, 100}));
    EXPECT_EQ(c.ids[1], firstId);
}

// The canonical form depends on the settings: a pedal slot becomes the pedal assigned to it, and
// an effect parameter takes the name that fits the effect now in the slot. Here assignment 1
// stands for SustP and 4 for SostP. A slot that does not exist gives the empty path, while a
// parameter index the effect lacks, such as I(9) on the chorus, is left as it is.
TEST_F(Paths, CanonicalForms)
{
    setEffect(0, 3); // chorus
    setEffect(1, 9); // compressor
    {
        kelm::WriteLock lock(s, kelm::kPartParams);
        s.userParams().pedalAssignment = {1, 4};
    }
    // TremDept goes through its parameter index: it is parameter I(1), and on a chorus that is
    // ChorRate. CompKn has no parameter index, so away from a compressor it becomes 4095, one
    // below the first index value 4096. In slot 1, which does hold a compressor, it keeps its
    // name.
    struct Case {
        ParamPath in, out;
    } cases[] = {
        {{pid::Pdl, I(0)}, {pid::SustP}},
        {{pid::Pdl, I(1)}, {pid::SostP}},
        {{pid::Pdl, I(2)}, {pid::Pdl, I(2)}}, // beyond the assignment: unassigned
        {{pid::Pdl, I(7)}, {pid::Pdl, I(7)}}, // no such pedal (from text)
        {{pid::Pdl}, {pid::Pdl}},
        {{pid::Volum}, {pid::Volum}},
        {{pid::Eff, I(3), pid::Param, I(0)}, {}},
        {{pid::Eff, I(0), pid::TremDept}, {pid::Eff, I(0), pid::ChorRate}},
        {{pid::Eff, I(0), pid::Param, I(1)}, {pid::Eff, I(0), pid::ChorRate}},
        {{pid::Eff, I(0), pid::Param, I(9)}, {pid::Eff, I(0), pid::Param, I(9)}},
        {{pid::Eff, I(1), pid::CompKn}, {pid::Eff, I(1), pid::CompKn}},
        {{pid::Eff, I(0), pid::CompKn}, {pid::Eff, I(0), pid::Param, 4095}},
        {{pid::Eff, I(0), pid::Switch}, {pid::Eff, I(0), pid::Switch}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParamPath::canonical(c.in, s), c.out) << str(c.in);
    float v = 0;
    // Reading does not rename on the way: the tremolo name fails on a chorus slot even though its
    // canonical form reads well. ChorRate is parameter I(1) but gives 2.0, so it is stored one
    // element further on, in element 2.
    EXPECT_FALSE(ParamPath::getFloat({pid::Eff, I(0), pid::TremDept}, s, v));
    EXPECT_TRUE(ParamPath::getFloat({pid::Eff, I(0), pid::ChorRate}, s, v));
    EXPECT_EQ(v, 2.0f);
    EXPECT_FALSE(ParamPath::getFloat({pid::Eff, I(0), pid::Param, 4095}, s, v));
    EXPECT_EQ(ParamPath::toParamIndexForm({pid::Eff, I(2), pid::CompKn}),
        (ParamPath{pid::Eff, I(2), pid::Param, 4095}));
}

TEST_F(Paths, BuildingPaths)
{
    // Six elements fill a path. One more leaves it unchanged and raises a single report.
    ParamPath full{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(full.append(7), full);
    EXPECT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(kelm::effectSlotPath(2), (ParamPath{pid::Eff, I(2)}));
    EXPECT_TRUE(kelm::effectSlotPath(3).empty());
    EXPECT_EQ(kelm::effectSlotPath(1).appendParamIndex(4), (ParamPath{pid::Eff, I(1), pid::Param, I(4)}));
    // Indexed by pedal function number, the same numbering that pedalAssignment uses. The zeros at
    // both ends stand for numbers with no pedal, which give an empty path.
    const uint16_t pedals[] = {0, pid::SustP, pid::SoftP, pid::HarmP, pid::SostP, pid::SSosP,
        pid::Rattle, pid::LutStp, pid::Celes, pid::PinchH, pid::Gliss, 0};
    for (int f = 0; f < 12; ++f) EXPECT_EQ(kelm::pedalPath(f), pedals[f] ? ParamPath{pedals[f]} : ParamPath{}) << f;
    // Generic paths name a place rather than a particular parameter, so what they mean depends on
    // the settings. A path that names the parameter itself is not generic.
    EXPECT_TRUE(ParamPath::isGeneric({pid::Pdl, I(0)}));
    EXPECT_TRUE(ParamPath::isGeneric({pid::Eff, I(0), pid::Param, I(1)}));
    EXPECT_FALSE(ParamPath::isGeneric({pid::Eff, I(0), pid::ChorRate}));
}

// Events are derived from the path alone. For the wah pedal the number repeats the index in the
// path, so Eff with I(1) gives 1 and Wah with I(0) gives 0, the latter counting wahs rather than
// slots.
TEST_F(Paths, EngineEvents)
{
    struct Case {
        ParamPath p;
        bool event;
        int32_t kind, number;
    } cases[] = {
        {{pid::SustP}, true, 3, 0}, {{pid::SoftP}, true, 4, 0}, {{pid::SostP}, true, 5, 0},
        {{pid::SSosP}, true, 6, 0}, {{pid::HarmP}, true, 7, 0}, {{pid::Rattle}, true, 8, 0},
        {{pid::LutStp}, true, 9, 0}, {{pid::Celes}, true, 10, 0}, {{pid::PinchH}, true, 11, 0},
        {{pid::Gliss}, true, 12, 0}, {{pid::PBend}, true, 13, 0}, {{pid::AfTouch}, true, 14, -1},
        {{pid::Bow}, true, 15, -1}, {{pid::Mute}, true, 17, 0}, {{pid::StrikeP}, true, 18, 0},
        {{pid::Eff, I(1), pid::WahPedal}, true, 16, 1}, {{pid::Wah, I(0), pid::WahPedal}, true, 16, 0},
        {{pid::Volum}, false, 0, 0}, {{pid::StrikePFine}, false, 0, 0},
        {{pid::SustP, 0, 0, 0, 0, 9}, true, 3, 0}, // the last element is not compared
    };
    for (const auto& c : cases) {
        EngineEvent ev;
        // A kind no case expects, to show that a path without an event leaves this field alone.
        // Time and value are filled in either way, as the last two checks require.
        ev.kind = -7;
        EXPECT_EQ(ParamPath::toEngineEvent(c.p, ev, 0.25f, 99), c.event) << str(c.p);
        EXPECT_EQ(ev.kind, c.event ? c.kind : -7) << str(c.p);
        EXPECT_EQ(ev.number, c.number) << str(c.p);
        EXPECT_EQ(ev.time, 99);
        EXPECT_EQ(ev.value, 0.25f);
    }
}

// --- text forms -----------------------------------------------------------------

TEST_F(Paths, NamesOfPaths)
{
    // The machine form keeps brackets and dots and has to parse back, so it ignores the instrument
    // class. The display form is for people: it drops the punctuation, marks a second effect of a
    // kind with "#2", and may take other wording from the class key. Most indices print from one,
    // but curve point ids print unchanged, so VolumF with I(3) is "VolumF[3]" while Mic with I(1)
    // is "Mic[2]".
    struct Case {
        ParamPath p;
        bool display;
        const char* classKey;
        const char* shortName;
        const char* longName;
    } cases[] = {
        {{pid::SustP}, false, "", "SustP", "Sustain Pedal"},
        {{pid::SustP}, true, "", "SustP", "Sustain Pedal"},
        {{pid::Eff, I(0), pid::Param, I(2)}, false, "", "Eff[1].Param[3]", "Effect[1].Param[3]"},
        {{pid::Eff, I(0), pid::Param, I(2)}, true, "", "Eff 1 Param 3", "Effect 1 Param 3"},
        {{pid::Mic, I(1), pid::Level, I(0)}, false, "", "Mic[2].Level[1]", "Mic[2].Level[1]"},
        {{pid::VolumF, I(3), pid::X}, false, "", "VolumF[3].X", "Volume Fine[3].X"},
        {{pid::Trem, I(1), pid::TremDept}, true, "", "TremDept #2", "Tremolo Depth #2"},
        {{pid::Trem, I(0), pid::Switch}, true, "", "Trem Switch", "Tremolo Switch"},
        {{pid::HardMin}, true, "harp", "Plucking Brightness Piano", "Plucking Brightness Piano"},
        {{pid::HardMin}, true, "electric", "Hammer Hard. Piano", "Hammer Hard. Piano"},
        {{pid::HardMin}, false, "harp", "HardMin", "Hammer Hardness Piano"},
        {{pid::LutStp}, false, "", "LutStp", "Lute Stop Pedal"},
        {{pid::LutStp}, true, "", "BuffStp", "Buff Stop Pedal"},
        // shared short names: the short variant falls back to what reads back
        {{pid::StrikePFine}, false, "", "Strike Point Fine", "Strike Point Fine"},
        {{pid::StrikeP}, false, "", "StrikeP", "Strike Point"},
        {{pid::Mic, I(0), pid::Delay, I(1)}, false, "", "Mic[1].Delay[2]", "Mic[1].Delay[2]"},
    };
    for (const auto& c : cases) {
        kelm::ParamNamePair n;
        ParamPath::names(c.p, n, c.display, c.classKey);
        EXPECT_EQ(n.shortName, c.shortName) << str(c.p);
        EXPECT_EQ(n.longName, c.longName) << str(c.p);
    }
    ParamPath effParam{pid::Eff, I(0), pid::Param, I(2)};
    // The limit picks between the long and the short name and does not cut text: with a limit of 0
    // the whole short name still comes back.
    EXPECT_EQ(ParamPath::textName(effParam, 0), "Eff[1].Param[3]");
    EXPECT_EQ(ParamPath::textName(effParam, 255), "Effect[1].Param[3]");
    EXPECT_EQ(ParamPath::displayName({pid::Eff, I(0), pid::Switch}, 255), "Eff 1 Switch");
    EXPECT_EQ(ParamPath::displayName({pid::Volum}, 16), "Volume");
    // "Hammer Hard. Piano" has 18 characters and does not fit in 16, so a shorter wording is used.
    EXPECT_EQ(ParamPath::displayName({pid::HardMin}, 16), "Hard. Piano");
    EXPECT_EQ(ParamPath::displayName({pid::HardMin}, 255), "Hammer Hard. Piano");
}

// Names are case sensitive, and short and long forms are both accepted. Brackets usually count
// from one, with 0 read like 1, but Head and curve ids are taken as written. One trailing dot is
// tolerated, while a leading or doubled dot is an error. StrikeP followed by a bracket means the
// curve StrikePFine, which shares the short name.
TEST_F(Paths, ParsingText)
{
    struct Case {
        const char* text;
        bool ok;
        ParamPath p;
    } cases[] = {
        {"Eff[1].Param[3]", true, {pid::Eff, I(0), pid::Param, I(2)}},
        {"Effect[1].Param[3]", true, {pid::Eff, I(0), pid::Param, I(2)}},
        {"Eff[1].Param[3]", true, {pid::Eff, I(0), pid::Param, I(2)}},
        {"Effect[1].Param[3]", true, {pid::Eff, I(0), pid::Param, I(2)}},
        {"Eff[0]", true, {pid::Eff, I(0)}},
        {"Eff[]", false, {}},
        {"Pedal[].WahPedal", false, {}},
        {"Eff[x]", false, {}},
        {"Eff[1", false, {}},
        {"Mic[2].Level[1]", true, {pid::Mic, I(1), pid::Level, I(0)}},
        {"Head[1]", true, {pid::Head, I(1)}},
        {"Pdl[1]", true, {pid::Pdl, I(0)}},
        {"Regis[2]", true, {pid::Regis, I(1)}},
        {"SustP.", true, {pid::SustP}},
        {"SustP..SoftP", false, {}},
        {"[1]", false, {}},
        {".SustP", false, {}},
        {"", false, {}},
        {"sustp", false, {}},
        {"StrikeP", true, {pid::StrikeP}},
        {"Strike Point Fine", true, {pid::StrikePFine}},
        {"StrikeP[4].X", true, {pid::StrikePFine, I(4), pid::X}},
        // inside a microphone, Delay is the microphone's own delay list
        {"Mic[1].Delay[2]", true, {pid::Mic, I(0), pid::Delay, I(1)}},
        {"Mic[1].Delay", true, {pid::Mic, I(0), pid::Delay}},
        {"Delay", true, {pid::Del}},
        {"Del[1].DelTime", true, {pid::Del, I(0), pid::DelTime}},
        {"INVALID", false, {}},
        {"SustP.INVALID", false, {}},
        {"Volume Fine[3].Y", true, {pid::VolumF, I(3), pid::Y}},
        {"Sustain Pedal", true, {pid::SustP}},
        // indices are bounded by what a path element holds
        {"VolumF[61439].X", true, {pid::VolumF, 0xFFFF, pid::X}},
        {"VolumF[61440].X", false, {}},
        {"Eff[61440]", true, {pid::Eff, 0xFFFF}},
        {"Eff[61441]", false, {}},
        {"Eff[99999999999999999999999]", false, {}},
    };
    for (const auto& c : cases) {
        // Starts with an unrelated path, so a successful parse has to replace the old content and
        // not add to it.
        ParamPath p{pid::Bow};
        EXPECT_EQ(ParamPath::parse(p, c.text), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(p, c.p) << c.text << " " << str(p);
        }
    }
    EXPECT_TRUE(g_reports.empty());
}

// Text from outside (user lists, host automation names) may name any path: no
// public call on a path that parses, or on the paths such text nearly names,
// reaches an internal error.
TEST_F(Paths, QueriesOnPathsFromTextNeverRaiseInternalErrors)
{
    // These are built directly, so they are tried whether or not any text yields them. The texts
    // below are added only if they parse.
    std::vector<ParamPath> paths = {{pid::Y}, {pid::Pdl, I(0), pid::WahPedal}, {pid::Pdl, I(0)}, {pid::X, I(2)},
        {pid::Mic}, {pid::Eff}, {pid::Eff, I(1), pid::WahPedal}};
    for (const char* text : {"Y", "X", "Z", "Pdl[1].WahPedal", "Mic[1]", "Mic[1].Level", "Eff[2].Param", "Head",
             "StrikeP[4]", "ProfF[1].Ctrl", "Regis[2]", "Wah[1].WahPedal"}) {
        ParamPath p;
        if (ParamPath::parse(p, text)) paths.push_back(p);
    }
    for (const ParamPath& p : paths) {
        SCOPED_TRACE(str(p));
        (void)ParamPath::typeOf(p);
        (void)ParamPath::isGeneric(p);
        (void)ParamPath::isOnOff(p);
        // A descriptor is asked for only when both checks hold. They are the guard callers are
        // expected to use before info.
        if (ParamPath::isScalar(p) && ParamPath::hasInfo(p)) (void)ParamPath::info(p);
        for (bool normalized : {false, true}) {
            EngineEvent ev;
            (void)ParamPath::toEngineEvent(p, ev, 0.5f, 0, normalized);
        }
        float u = 0.0f;
        (void)ParamPath::getNormalized(p, s, u);
        (void)ParamPath::canonical(p, s);
        (void)ParamPath::toParamIndexForm(p);
        kelm::ParamNamePair names;
        ParamPath::names(p, names, false);
        ParamPath::names(p, names, true);
        (void)ParamPath::textName(p, 255);
        (void)ParamPath::displayName(p, 255);
        // Failures are recorded without stopping, then the list is emptied, so each report is
        // blamed on the path that caused it.
        for (const Report& r : g_reports) ADD_FAILURE() << "report " << r.level << " " << r.tag << ": " << r.text;
        g_reports.clear();
    }
    // The wah pedal event belongs to effect slots and the wah row only.
    EngineEvent ev;
    EXPECT_FALSE(ParamPath::toEngineEvent({pid::Pdl, I(0), pid::WahPedal}, ev, 0.5f, 0, true));
    EXPECT_FALSE(ParamPath::toEngineEvent({pid::Mic, I(0), pid::WahPedal}, ev, 0.5f, 0, false));
    EXPECT_FALSE(ParamPath::isOnOff({pid::Y}));
}

// The parser limits length, not meaning: six SustP in a row parse although they address nothing,
// and a seventh fails. Brackets count as elements too, so "Mic[1].Level[1].X.Y.Z" also comes to
// seven.
TEST_F(Paths, TooManyElementsWarnsOnce)
{
    ParamPath p;
    EXPECT_FALSE(ParamPath::parse(p, "SustP.SustP.SustP.SustP.SustP.SustP.SustP"));
    EXPECT_FALSE(ParamPath::parse(p, "Mic[1].Level[1].X.Y.Z"));
    EXPECT_TRUE(ParamPath::parse(p, "SustP.SustP.SustP.SustP.SustP.SustP"));
    // One warning per process: another test in this process may have had it.
    EXPECT_LE(g_reports.size(), 1u);
    for (const auto& r : g_reports) EXPECT_EQ(r.tag, "8yrT");
}

// Every row of the table, in a place where it can stand, prints in both
// variants and parses back to the same path.
TEST_F(Paths, EveryRowRoundTripsThroughText)
{
    const auto& rows = kelm::ParamRegistry::instance()->rows();
    std::vector<ParamPath> paths;
    std::set<uint32_t> covered;
    // Records every id a path uses, so the check below can tell which table rows were tried.
    auto add = [&](ParamPath p) {
        paths.push_back(p);
        for (uint16_t x : p.e)
            if (x && !ParamPath::isIndex(x)) covered.insert(x);
    };
    // First the rows that can stand at the top of a path. Indices need not exist in any record,
    // because printing and parsing do not look at settings.
    for (const auto& row : rows) {
        uint16_t id = uint16_t(row.id);
        if (id == 0) continue;
        if (kelm::isChildRow(id)) continue;
        switch (row.kind) {
        case kelm::kParamCurve:
            add({id});
            add({id, I(3), pid::X});
            add({id, I(3), pid::Y});
            break;
        case kelm::kParamFloatArray:
        case kelm::kParamIntArray:
            add({id});
            add({id, I(1)});
            break;
        case kelm::kParamEffect:
            add({id, I(2)});
            break;
        default: add({id}); break;
        }
    }
    // Then the rows that need a parent. Their parent is chosen by id range, so this relies on the
    // effect ids and the microphone ids each staying together in the table.
    for (const auto& row : rows) {
        uint16_t id = uint16_t(row.id);
        if (!kelm::isChildRow(id)) continue;
        if (id >= pid::Switch && id <= pid::PEQ3G) {
            add({pid::Eff, I(0), id});
            if (id == pid::Param) add({pid::Eff, I(1), id, I(4)});
            // A named effect parameter is also tried under each effect row of its own type, for
            // example a tremolo parameter under Trem.
            if (const auto* e = kelm::ParamRegistry::instance()->findEffectParam(id))
                for (uint16_t r = pid::Trem; r <= pid::Equ3; ++r)
                    if (kelm::effectTypeOfRow(r) == e->effectType) add({r, I(1), id});
        } else if (id >= pid::MicOn && id <= pid::RevPol) {
            add({pid::Mic, I(1), id});
            if (row.kind == kelm::kParamFloatArray || row.kind == kelm::kParamIntArray)
                add({pid::Mic, I(4), id, I(2)});
        }
    }
    // Children that fall in neither range are placed by hand.
    add({pid::ProfF, I(0), pid::mid});
    add({pid::ProfF, I(2), pid::Ctrl, I(5), pid::Y});
    add({pid::Head, pid::Z});
    // Guards the lists above: a new table row fails here until it is given a place. It expects ids
    // to run without gaps from 1 up to the number of rows.
    for (uint32_t id = 1; id < rows.size(); ++id) EXPECT_TRUE(covered.count(id)) << "row " << id << " not tried";

    for (const ParamPath& p : paths) {
        // Limit 0 forces the short names and 255 allows the long ones.
        for (size_t limit : {size_t(0), size_t(255)}) {
            std::string text = ParamPath::textName(p, limit);
            ParamPath back;
            EXPECT_TRUE(ParamPath::parse(back, text)) << text;
            EXPECT_EQ(back, p) << text << " -> " << str(back);
        }
        // short and long names may be mixed
        kelm::ParamNamePair n;
        ParamPath::names(p, n, false);
        ParamPath back;
        EXPECT_TRUE(ParamPath::parse(back, n.shortName) && back == p) << n.shortName;
    }
    EXPECT_TRUE(g_reports.empty());
}

// --- the setter ----------------------------------------------------------------------

namespace {
// Stands in for the engine and keeps a copy of each event in the order posted.
struct FakePiano : kelm::EngineEventSink {
    std::vector<EngineEvent> events;
    void postEvent(const EngineEvent& e) override { events.push_back(e); }
};
} // namespace

// The event count is cumulative, so the later size checks also prove that rejected writes and
// plain parameters posted nothing.
TEST_F(Paths, SetterWritesAndPostsEvents)
{
    FakePiano piano;
    kelm::ParamSetter setter(piano, s);
    // The arguments after the value are the engine id, the time, whether the value is normalised,
    // and the step.
    EXPECT_TRUE(setter.setValue({pid::SustP}, 0.75f, 5, 123, false, 0.0f));
    ASSERT_EQ(piano.events.size(), 1u);
    EXPECT_EQ(piano.events[0].kind, 3);
    EXPECT_EQ(piano.events[0].engineId, 5);
    EXPECT_EQ(piano.events[0].time, 123);
    EXPECT_EQ(piano.events[0].value, 0.75f);
    float v = 0;
    ParamPath::getFloat({pid::SustP}, s, v);
    EXPECT_EQ(v, 0.75f);

    // Volum has no engine event, so it is written to the settings and the count stays at 1.
    EXPECT_TRUE(setter.setValue({pid::Volum}, -3.0f, 5, 0, false, 0.0f));
    ParamPath::getFloat({pid::Volum}, s, v);
    EXPECT_EQ(v, -3.0f);
    EXPECT_EQ(piano.events.size(), 1u);

    {
        kelm::WriteLock lock(s, kelm::kPartParams);
        s.userParams().pedalAssignment = {8}; // pedal 0 plays the celeste
        s.userParams().effectSlots[1].type = 2; // wah
    }
    // a pedal slot reaches its pedal; a direct path that is not its own
    // canonical form is ignored
    EXPECT_TRUE(setter.setValue({pid::Pdl, I(0)}, 1.0f, 5, 0, false, 0.0f));
    ASSERT_EQ(piano.events.size(), 2u);
    EXPECT_EQ(piano.events[1].kind, 10);
    EXPECT_FALSE(setter.setValue({pid::Eff, I(1), pid::TremDept}, 1.0f, 5, 0, false, 0.0f));
    EXPECT_FALSE(setter.setValue({pid::Eff, I(4), pid::Param, I(0)}, 1.0f, 5, 0, false, 0.0f));
    EXPECT_FALSE(setter.setValue({pid::Mic, I(9), pid::X}, 1.0f, 5, 0, false, 0.0f));
    EXPECT_TRUE(setter.setValue({pid::Eff, I(1), pid::WahPedal}, 0.5f, 5, 0, false, 0.0f));
    ASSERT_EQ(piano.events.size(), 3u);
    EXPECT_EQ(piano.events[2].kind, 16);
    EXPECT_EQ(piano.events[2].number, 1);
    // switches take normalised values at 0.5
    EXPECT_TRUE(setter.setValue({pid::EquOn}, 0.6f, 5, 0, true, 0.0f));
    EXPECT_EQ(setter.getNormalized({pid::EquOn}), 1.0f);
    // A path that leads nowhere reads as 0 rather than failing.
    EXPECT_EQ(setter.getNormalized({pid::Mic, I(9), pid::X}), 0.0f);
    EXPECT_EQ(piano.events.size(), 3u);
}

TEST_F(Paths, SetterAudioConfiguration)
{
    FakePiano piano;
    kelm::ParamSetter setter(piano, s);
    // The rows share one record, so their order matters. Block sizes are held between 32 and
    // 16384. The last three rates are out of range or not a number, and then the block size is
    // dropped too: 77 is not stored and the 22050 and 512 of the row before remain.
    struct Case {
        float rate;
        int32_t block;
        float storedRate;
        int32_t storedBlock;
    } cases[] = {
        {44100, 16, 44100, 32},
        {48000, 100000, 48000, 16384},
        {96000, -1, 96000, 16384},
        {22050, 512, 22050, 512},
        {1000, 77, 22050, 512},
        {1000000, 77, 22050, 512},
        {NAN, 77, 22050, 512},
    };
    for (const auto& c : cases) {
        int32_t before = s.changeCount();
        setter.setSampleRate(c.rate, c.block);
        // The count goes up by one even when the values are refused.
        EXPECT_EQ(s.changeCount(), before + 1);
        kelm::ReadLock lock(s, kelm::kPartParams);
        EXPECT_EQ(s.renderSettings().sampleRate, c.storedRate) << c.rate;
        EXPECT_EQ(s.renderSettings().maxBlockSize, c.storedBlock) << c.rate;
    }
    int32_t before = s.changeCount();
    setter.setOutputChannels(6);
    // Setting the same channel count again still counts as a change.
    setter.setOutputChannels(6);
    EXPECT_EQ(s.changeCount(), before + 2);
    kelm::ReadLock lock(s, kelm::kPartParams);
    EXPECT_EQ(s.renderSettings().outputChannels, 6);
}

TEST_F(Paths, NormalisedValues)
{
    FakePiano piano;
    kelm::ParamSetter setter(piano, s);
    // a normalised write converts through the descriptor and posts the plain value
    EXPECT_TRUE(setter.setValue({pid::SustP}, 1.0f, 2, 0, true, 0.0f));
    ASSERT_EQ(piano.events.size(), 1u);
    float stored = 0;
    ParamPath::getFloat({pid::SustP}, s, stored);
    // The event carries the plain value, so it must equal what the record holds and not the
    // normalised input.
    EXPECT_EQ(piano.events[0].value, stored);
    EXPECT_EQ(setter.getNormalized({pid::SustP}), 1.0f);
    // with a step, the event carries the value actually stored
    EXPECT_TRUE(setter.setValue({pid::PBend}, 0.3f, 2, 0, true, 0.5f));
    ASSERT_EQ(piano.events.size(), 2u);
    ParamPath::getFloat({pid::PBend}, s, stored);
    EXPECT_EQ(piano.events[1].value, stored);
    EXPECT_EQ(piano.events[1].kind, 13);
    // writing the normalised value already there changes nothing
    float u = setter.getNormalized({pid::Volum});
    int32_t before = s.changeCount();
    EXPECT_TRUE(ParamPath::setNormalized({pid::Volum}, s, u, 0.0f));
    EXPECT_EQ(s.changeCount(), before);
    // a pedal slot reads as the normalised value of its pedal
    {
        kelm::WriteLock lock(s, kelm::kPartParams);
        // Assignment 1 is SustP, still at full from the first write of this test, so the slot
        // reads 1.0.
        s.userParams().pedalAssignment = {1};
    }
    float viaSlot = -1;
    EXPECT_TRUE(ParamPath::getFloat({pid::Pdl, I(0)}, s, viaSlot));
    EXPECT_EQ(viaSlot, 1.0f);
    EXPECT_TRUE(ParamPath::isOnOff({pid::EquOn}));
    EXPECT_FALSE(ParamPath::isOnOff({pid::Volum}));
    EXPECT_TRUE(ParamPath::hasInfo({pid::Volum}));
    // A curve has no normalised value and reads as 0.
    EXPECT_EQ(setter.getNormalized({pid::VolumF}), 0.0f);
}

// The paths of the user parameter list, in list order, print in the machine
// form (limit 255, as the list stores them) and parse back to themselves.
TEST_F(Paths, UserListPathsRoundTrip)
{
    std::vector<ParamPath> paths;
    for (uint16_t id : {pid::Cond, pid::Dyn, pid::PBend, pid::Unis, pid::StWidth, pid::Hammer, pid::SustP, pid::SoftP,
             pid::SostP, pid::HarmP, pid::Rattle, pid::LutStp, pid::Celes, pid::SSosP, pid::PinchH,
             pid::Gliss})
        paths.push_back({id});
    for (uint32_t i = 0; i < 3; ++i) paths.push_back({pid::Regis, I(i)});
    for (uint16_t id : {pid::RevSus, pid::Volum, pid::Diap, pid::Stretch, pid::UnisB, pid::DirSnd, pid::HardMin,
             pid::HardMed, pid::HardMax})
        paths.push_back({id});
    for (uint32_t i = 0; i < 8; ++i) paths.push_back({pid::Prof, I(i)});
    for (uint16_t id : {pid::StrikeP, pid::PinchHP, pid::PickS, pid::PickD, pid::SoftLv, pid::Imped, pid::Cutoff,
             pid::QFact, pid::Length, pid::Sympa, pid::Duplex, pid::Quad, pid::MBOn, pid::MBDel,
             pid::MBSync, pid::MBSyncS, pid::MBVelS, pid::MBAccel, pid::MBVelL, pid::MBHuma})
        paths.push_back({id});
    // Inside this loop s is the slot number and hides the fixture's settings record.
    for (uint32_t s = 0; s < 3; ++s) {
        paths.push_back({pid::Eff, I(s), pid::Switch});
        for (uint32_t j = 0; j < 8; ++j) paths.push_back({pid::Eff, I(s), pid::Param, I(j)});
    }
    for (uint16_t id : {pid::RevrbOn, pid::RevDur, pid::RevM, pid::RevDim, pid::RevDel, pid::RevEarl, pid::RevTon,
             pid::RevEnv, pid::RevRes, pid::LimOn, pid::LimSharp, pid::LimThr, pid::LimGain, pid::DampNois,
             pid::DampPos, pid::DampLast, pid::PSnd, pid::KSnd, pid::RDur, pid::Lid, pid::Output,
             pid::MicGC, pid::MicDC})
        paths.push_back({id});
    for (uint16_t axis : {pid::X, pid::Y, pid::Z}) paths.push_back({pid::Head, axis});
    paths.push_back({pid::HeadDiam});
    paths.push_back({pid::HeadAngl});
    for (uint32_t m = 0; m < 5; ++m) {
        for (uint16_t id : {pid::MicOn, pid::X, pid::Y, pid::Z, pid::Azim, pid::Elev})
            paths.push_back({pid::Mic, I(m), id});
        for (uint32_t k = 0; k < 5; ++k) {
            paths.push_back({pid::Mic, I(m), pid::Level, I(k)});
            paths.push_back({pid::Mic, I(m), pid::Delay, I(k)});
        }
    }
    for (uint16_t id : {pid::SndC, pid::Mute, pid::ClvMicL, pid::ClvMicH, pid::EquOn, pid::HTinNois, pid::BloomE,
             pid::BloomI, pid::AfTouch, pid::WallDist, pid::CondS})
        paths.push_back({id});
    // Catches an entry lost or added by accident. The three effect slots give 3 * 9 = 27 paths and
    // the five microphones 5 * 16 = 80.
    ASSERT_EQ(paths.size(), 202u);
    // The list asks for eight parameters in each slot, so every slot needs an effect with at least
    // that many, or the reads below would fail.
    for (unsigned slot = 0; slot < 3; ++slot) setEffect(slot, 10); // nine parameters each
    {
        kelm::WriteLock lock(s, kelm::kPartParams);
        // The three Regis paths need three entries to read from.
        s.userParams().registers = {1, 0, 0}; // an instrument's three registers
    }
    for (const ParamPath& p : paths) {
        std::string text = ParamPath::textName(p, 255);
        ParamPath back;
        EXPECT_TRUE(ParamPath::parse(back, text)) << text;
        EXPECT_EQ(back, p) << text;
        // every list path addresses a value of a fresh record
        double v = 0;
        EXPECT_TRUE(ParamPath::getAsDouble(p, s, v)) << text;
    }
    EXPECT_TRUE(g_reports.empty());
}
