/*
 * Builds the fixed list of user-editable parameters and compares its entries. build empties the
 * list and calls add for one path after another in an order written out in the code; add asks
 * ParamPath for the names and derives the identifier through userParamIdentifier. An entry's
 * position is its index, so the order of the calls is part of the data.
 */
#include "eng/params/user_param_list.h"

#include <initializer_list>

#include "bas/error.h"
#include "bas/string_utils.h"

namespace kelm {

bool UserParamEntry::operator==(const UserParamEntry& o) const
{
    return index == o.index && path == o.path && displayName == o.displayName && textName == o.textName &&
        primaryFlag == o.primaryFlag && groupLabel == o.groupLabel && secondaryFlag == o.secondaryFlag;
}

std::string userParamIdentifier(std::string_view displayName)
{
    std::string id;
    for (char c : displayName) {
        // The signed cast makes bytes from 0x80 up negative, so they take the separator branch
        // along with spaces and dots. "Mic. On" gives "mic_on": the dot adds '_' and the space
        // finds it already there. A leading separator also leaves one '_'.
        if (static_cast<signed char>(c) > 0x20 && c != '.') {
            id += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        } else if (id.empty() || id.back() != '_') {
            id += '_';
        }
    }
    return id;
}

void UserParamList::add(const ParamPath& path, std::string_view groupLabel)
{
    UserParamEntry e;
    e.index = int32_t(entries_.size());
    e.path = path;
    e.displayName = ParamPath::displayName(path, 255);
    e.shortDisplayName = ParamPath::displayName(path, 16);
    e.textName = ParamPath::textName(path, 255);
    e.identifier = userParamIdentifier(e.displayName);
    e.groupLabel = groupLabel;
    entries_.push_back(std::move(e));
}

bool UserParamList::build()
{
    entries_.clear();
    // The list is cleared before this check, so a missing registry leaves it empty and not stale.
    if (!KELM_CHECK(ParamRegistry::current() != nullptr)) return false;
    using namespace pid;
    const auto idx = ParamPath::index;
    const auto rows = [this](std::string_view label, std::initializer_list<uint16_t> ids) {
        for (uint16_t id : ids) add(ParamPath{id}, label);
    };

    // The list in its fixed order; the indices are stable numbers.
    rows("Instrument Condition", {Cond});
    rows("", {Dyn, PBend, Unis});
    rows("Output", {StWidth});
    rows("", {Hammer});
    rows("Pedals", {SustP, SoftP, SostP, HarmP, Rattle, LutStp, Celes, SSosP, PinchH, Gliss});
    for (uint32_t i = 0; i < 3; ++i) add(ParamPath{Regis, idx(i)}, "Pedals");
    rows("Pedals", {RevSus});
    rows("", {Volum, Diap, Stretch, UnisB, DirSnd, HardMin, HardMed, HardMax});
    for (uint32_t i = 0; i < 8; ++i) add(ParamPath{Prof, idx(i)}, "");
    rows("", {StrikeP, PinchHP, PickS, PickD, SoftLv, Imped, Cutoff, QFact, Length, Sympa, Duplex, Quad});
    rows("Mallet bounce", {MBOn, MBDel, MBSync, MBSyncS, MBVelS, MBAccel, MBVelL, MBHuma});
    for (uint32_t s = 0; s < 3; ++s) {
        const std::string label = strFormat("Effect %u", s + 1);
        add(ParamPath{Eff, idx(s), Switch}, label);
        for (uint32_t j = 0; j < 8; ++j) add(ParamPath{Eff, idx(s), pid::Param, idx(j)}, label);
    }
    rows("Reverb", {RevrbOn, RevDur, RevM, RevDim, RevDel, RevEarl, RevTon, RevEnv, RevRes});
    rows("Limiter", {LimOn, LimSharp, LimThr, LimGain});
    rows("", {DampNois, DampPos, DampLast, PSnd, KSnd, RDur});
    rows("Output", {Lid, Output, MicGC, MicDC});
    for (uint16_t axis : {X, Y, Z}) add(ParamPath{Head, axis}, "Output");
    rows("Output", {HeadDiam, HeadAngl});
    // Each microphone adds 6 fields and 5 pairs of level and delay, 16 entries, which makes 80 for
    // the five.
    for (uint32_t m = 0; m < 5; ++m) {
        for (uint16_t field : {MicOn, X, Y, Z, Azim, Elev}) add(ParamPath{Mic, idx(m), field}, "Output");
        for (uint32_t k = 0; k < 5; ++k) {
            add(ParamPath{Mic, idx(m), Level, idx(k)}, "Output");
            add(ParamPath{Mic, idx(m), Delay, idx(k)}, "Output");
        }
    }
    rows("Output", {SndC});
    rows("", {Mute, ClvMicL, ClvMicH, EquOn, HTinNois, BloomE, BloomI, AfTouch});
    rows("Output", {WallDist});
    // Stands at the end although its group opens the list: placed up there, it would shift the
    // index of every entry after it.
    rows("Instrument Condition", {CondS});

    for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i].index = int32_t(i);
    // A wrong count is reported and returned as false, but the entries stay in the list. A new row
    // needs kEntryCount raised with it.
    return KELM_CHECK(entries_.size() == kEntryCount);
}

} // namespace kelm
