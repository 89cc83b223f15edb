/*
 * Checks the built-in sub-preset list from several sides. Each preset is turned into one line of
 * text and compared with a stored list, then compared with a fresh record to show that it changes
 * only its own part. Further tests match effect values with the parameter registry, the end of the
 * list with the tuning list, and names with part types. The helpers at the top serve the text form
 * and the lookup by name.
 */
#include "eng/presets/factory_presets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "eng/params/param_group.h"
#include "eng/params/param_ref.h"
#include "eng/params/tuning_presets.h"

namespace kelm {
namespace {

// Seven significant digits read back as the same float for every number of
// the tables; computed curves get six, the digits a reference in another
// language reproduces whatever its power function's last bit.
std::string num(float v, int digits = 7)
{
    // Seven digits with sign and exponent, such as -1.234567e-38, take 13 characters, so the
    // result is not cut off.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*g", digits, double(v));
    return buf;
}

std::string points(const InterpolatedData& c, int digits = 7)
{
    std::string s;
    // Values lie flat, dim of them per point: with dim 2, point 1 reads values[2] and values[3]
    // and prints as position:first,second.
    for (size_t i = 0; i < c.pointCount(); ++i) {
        if (i) s += ' ';
        s += num(c.positions[i], digits) + ":";
        for (uint32_t j = 0; j < c.dim; ++j) s += (j ? "," : "") + num(c.values[i * c.dim + j], digits);
    }
    return s;
}

std::string oneLine(std::string text)
{
    // The stored list has one line per preset, so a line break inside a tuning text must be
    // written as a backslash and an n. The step of 2 skips the pair just inserted.
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.replace(at, 1, "\\n");
    return text;
}

// One line per sub-preset: position, part type, name, and the settings its
// part carries.
std::string describe(const Preset& p)
{
    std::ostringstream o;
    o << p.bankIndex << " part " << p.partType << " \"" << p.nameOf(0) << "\"";
    const AllUserParams& v = p.params;
    switch (p.partType) {
    case kPartEqualizer: o << " on " << v.equalizerOn << " | " << points(v.equalizer); break;
    case kPartVelocity:
        o << " | vel " << points(v.velocityCurve, 6) << " | off " << points(v.noteOffVelocityCurve) << " | sus "
          << points(v.sustainVelocityCurve) << " | aft " << points(v.aftertouchVelocityCurve) << " | mode "
          << v.aftertouchKeyLimit;
        break;
    case kPartEffectSlot: {
        // An effect sub-preset keeps its settings in slot 0, whichever slot it is later applied
        // to.
        const EffectSlot& s = v.effectSlots[0];
        o << " type " << s.type << " on " << s.on << " sync " << s.sync << " speed " << s.syncSpeed << " |";
        for (float x : s.params) o << ' ' << num(x);
        break;
    }
    case kPartTuning:
        // An empty step list prints 0 as its last step, since back() must not be called on an
        // empty vector.
        o << " | \"" << oneLine(v.tuning.text) << "\" kind " << v.tuning.kind << " steps " << v.tuning.steps.size() << " last "
          << num(v.tuning.steps.empty() ? 0.0f : v.tuning.steps.back());
        break;
    default: o << " unexpected part type"; break;
    }
    return o.str();
}

std::vector<std::string> readLines(const std::string& path)
{
    // A file that cannot be opened gives an empty list, which the caller's size check then
    // catches. Blank lines and those starting with # are dropped, so indices into the result are
    // not line numbers of the file.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

// Needs the part type as well, because a name can occur once in each of two types. The result
// points into the list and is valid only as long as the list lives.
const Preset* byName(const std::vector<std::unique_ptr<Preset>>& list, const std::string& name, uint32_t part)
{
    for (const auto& p : list)
        if (p->nameOf(0) == name && p->partType == part) return p.get();
    return nullptr;
}

// The whole list against a dump checked by hand against the published tables
// (tests/data/eng/factory_subpresets.txt). The velocity points there were
// confirmed with numpy in float32: x = (i/7)**1.7, y = x**e; 25/127, 95/127
// and 10/11 likewise.
TEST(FactorySubPresets, MatchTheGoldenList)
{
    const auto list = buildFactorySubPresets();
    const auto golden = readLines(NORVAK_TEST_DATA_DIR "/eng/factory_subpresets.txt");
    ASSERT_EQ(list.size(), kFactorySubPresetCount);
    // The full text is gathered first so that a differing count prints the whole list, not just
    // two numbers.
    std::string all;
    for (const auto& p : list) all += describe(*p) + "\n";
    ASSERT_EQ(golden.size(), list.size()) << all;
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(describe(*list[i]), golden[i]) << "line " << i;
}

TEST(FactorySubPresets, HeadersAreEngineSubPresetsAtTheirOwnPositions)
{
    // Starting at 7 shows that positions count from the argument: entry 3 must report bankIndex
    // 10.
    const auto list = buildFactorySubPresets(7);
    for (size_t i = 0; i < list.size(); ++i) {
        const Preset& p = *list[i];
        SCOPED_TRACE(p.nameOf(0));
        EXPECT_EQ(p.bankIndex, 7 + i);
        EXPECT_EQ(p.kind, 0);
        EXPECT_EQ(p.copyright, makerCopyright());
        EXPECT_FALSE(p.creator.empty());
        EXPECT_TRUE(p.bankOf(0).empty());
        EXPECT_TRUE(p.fileRef.toString().empty());
        // Only the part's own settings differ from a fresh record, which keeps its empty mark.
        EXPECT_EQ(p.params.flags & 1u, 1u);
        // The first group selects what to compare, here everything; the second receives the groups
        // in which the preset differs from a default record.
        ParamGroup all, differing;
        all.set(ParamGroup::kEverything, true);
        ParamGroup::diffUserParams(all, AllUserParams(), p.params, differing);
        // The velocity part is compared as stored: all four curves and the mode.
        ParamGroup covered = p.partGroups(0);
        if (p.partType == kPartVelocity) covered.set(134, true);
        // The check runs one way only: a group that differs must belong to the part, but a group
        // of the part may well equal the default.
        for (int g = 0; g < ParamGroup::kElementaryCount; ++g)
            EXPECT_TRUE(!differing.flag(g) || covered.flag(g)) << "group " << g;
    }
}

// The positions of the effect values agree with the parameter registry's
// effect map: one parameter of each effect type, looked up by its identifier.
TEST(FactorySubPresets, EffectValuesSitWhereTheRegistryMapsThem)
{
    ASSERT_TRUE(ParamRegistry::acquire());
    const ParamRegistry& registry = *ParamRegistry::instance();
    const auto list = buildFactorySubPresets();
    struct Case {
        const char* preset;
        uint32_t param;
        float value;
    } cases[] = {
        {"Fast tremolo", pid::TremRate, 5.7f},
        {"Deep mono tremolo", pid::TremMono, 1},
        {"Pedal wah-wah", pid::WahPedal, 0.7f},
        {"Auto-wah", pid::WahThr, -15},
        {"Sweet dreams", pid::ChorRate, 2.04f},
        {"Alien serenade", pid::ChorSpac, 0.5f},
        {"Captain flanger", pid::FlanFb, 0.9f},
        {"Subtle vibrato", pid::FlanDel, 0.32f},
        {"Heavy Fuzz", pid::FzDst, 9},
        {"Heavy Fuzz", pid::FzLvl, 3},
        {"Parallel walls", pid::DelTone, -0.58f},
        {"Slapback", pid::DelTime, 160},
        {"Overdriven amp", pid::CbTTrb, -0.5f},
        {"Overdriven amp", pid::CbDrv, 20},
        {"Squashed", pid::CompKn, 5},
        {"Bang", pid::CompGain, 7},
        {"Slow phase", pid::PhaStg, 12},
        {"Slow phase", pid::PhaFb, 0.26f},
        {"Air", pid::PEQ3G, 15.2273f},
        {"Bass cut", pid::PEQ2F, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " " + std::to_string(c.param));
        const Preset* p = byName(list, c.preset, kPartEffectSlot);
        // The entry gives the effect type that owns the parameter and its index in that effect's
        // params. A value stored under a neighbouring index would therefore fail, even if the
        // preset's name and type are right.
        const EffectParamEntry* e = registry.findEffectParam(int32_t(c.param));
        ASSERT_TRUE(p && e);
        EXPECT_EQ(p->params.effectSlots[0].type, e->effectType);
        // The index is checked by at(), so an entry beyond the stored values throws instead of
        // reading past them.
        EXPECT_EQ(p->params.effectSlots[0].params.at(size_t(e->slot)), c.value);
    }
    ParamRegistry::release();
}

TEST(FactorySubPresets, TuningsAreTheTuningListInOrder)
{
    std::vector<MicrotonalTuning> tunings;
    std::vector<std::string> names;
    TuningPresets::buildList(tunings, names);
    const auto list = buildFactorySubPresets();
    ASSERT_EQ(tunings.size(), 23u);
    // The tunings are the last entries of the list, so the first one sits 23 places before its
    // end.
    const size_t first = list.size() - tunings.size();
    for (size_t i = 0; i < tunings.size(); ++i) {
        EXPECT_EQ(list[first + i]->partType, kPartTuning);
        EXPECT_EQ(list[first + i]->nameOf(0), names[i]);
        EXPECT_TRUE(list[first + i]->params.tuning == tunings[i]) << names[i];
    }
}

TEST(FactorySubPresets, SameNameInTwoPartTypesStaysTwice)
{
    const auto list = buildFactorySubPresets();
    std::set<std::pair<std::string, uint32_t>> seen;
    // insert reports false in second when the same name and part type were already seen.
    for (const auto& p : list) EXPECT_TRUE(seen.insert({p->nameOf(0), p->partType}).second) << p->nameOf(0);
    for (const char* name : {"Brilliant", "Presence", "Vintage"}) {
        EXPECT_NE(byName(list, name, kPartEqualizer), nullptr) << name;
        const Preset* eq3 = byName(list, name, kPartEffectSlot);
        ASSERT_NE(eq3, nullptr) << name;
        // Type 10 sets the effect of this name apart from the equalizer preset that shares it.
        EXPECT_EQ(eq3->params.effectSlots[0].type, 10);
    }
}

} // namespace
} // namespace kelm
