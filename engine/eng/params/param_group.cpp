/*
 * Resolves a group number to the elementary flags behind it, and sets, counts or combines those
 * flags. Setting and counting both go through visit(), which calls back directly for a number
 * below 116 and otherwise walks a fixed table of unions, descending again where a member is itself
 * a union. The table is read-only after its first use, so the flags are the only state that
 * changes.
 */
#include "eng/params/param_group.h"

#include <initializer_list>
#include <vector>

#include "bas/error.h"

namespace kelm {

namespace {

// Members of the composite groups 117..145; a member at or above 117 is a
// composite itself. The ranges are written out by helpers below.
struct Composite {
    std::vector<int> members;
};

std::vector<int> range(int first, int last)
{
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
}

std::vector<int> join(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

std::vector<int> allExcept(std::initializer_list<int> left)
{
    std::vector<int> v;
    for (int i = 0; i < ParamGroup::kElementaryCount; ++i) {
        bool skip = false;
        for (int l : left) skip = skip || l == i;
        if (!skip) v.push_back(i);
    }
    return v;
}

const std::vector<Composite>& composites()
{
    // Built on the first call and kept. A group sits at its number minus 117, so 117 is entry 0
    // and 145 is entry 28.
    static const std::vector<Composite> table = [] {
        std::vector<Composite> t(ParamGroup::kLastComposite - ParamGroup::kFirstComposite + 1);
        auto at = [&](int g) -> std::vector<int>& { return t[size_t(g - ParamGroup::kFirstComposite)].members; };
        at(117) = {61, 62};
        at(118) = {28, 29, 30};
        at(119) = {1, 2, 3, 4, 6, 7, 8, 9, 10};
        at(120) = {1, 2, 3};
        at(121) = join({range(16, 25), {118, 64}});
        at(122) = {12, 13, 14, 15, 26, 27, 33, 41, 53, 58, 67};
        at(123) = {54, 56, 84, 124, 92, 93};
        at(124) = range(85, 91);
        at(125) = {11, 31, 55, 63, 127, 95};
        at(126) = range(42, 50);
        at(127) = range(80, 83);
        at(128) = {71, 74, 77};
        at(129) = {72, 75, 78};
        at(130) = {73, 76, 79};
        at(131) = {32, 57, 59, 60, 117, 65, 66, 68, 69};
        at(132) = {128, 129, 130};
        at(133) = {126, 127, 132};
        at(134) = {35, 36, 37, 38};
        at(135) = {94, 111};
        at(136) = range(0, 97);
        at(137) = range(98, 107);
        at(138) = {136, 137};
        at(139) = {28, 55, 61, 74, 75, 76, 108};
        at(140) = join({{0, 1, 11, 19, 31}, range(34, 38), {40}, range(42, 50), range(55, 58), {61, 63, 65, 66},
            range(70, 84), {97, 109, 110, 115}});
        at(141) = allExcept({113});
        at(142) = allExcept({108, 113});
        at(143) = {109, 110};
        at(144) = range(0, 115);
        // With no members, set() succeeds without touching a flag and count() gives {0, 0}, so
        // allSet() is true and anySet() false.
        at(145) = {};
        return t;
    }();
    return table;
}

} // namespace

bool ParamGroup::valid(int group)
{
    return (group >= 0 && group < kElementaryCount) || (group >= kFirstComposite && group <= kLastComposite);
}

template <class F>
bool ParamGroup::visit(int group, F&& f)
{
    // 116 lies between the two ranges and is refused like a negative number.
    if (!KELM_CHECK(valid(group))) return false;
    if (group < kElementaryCount) {
        f(group);
        return true;
    }
    // Group 133 leads to 132, then 128, then 71, 74 and 77. A union must not contain itself,
    // directly or through another, or this would not end; an elementary group reached twice would
    // be counted twice.
    for (int m : composites()[size_t(group - kFirstComposite)].members) visit(m, f);
    return true;
}

bool ParamGroup::set(int group, bool value)
{
    return visit(group, [&](int i) { flags_[size_t(i)] = value ? 1 : 0; });
}

ParamGroup::Count ParamGroup::count(int group) const
{
    Count c;
    visit(group, [&](int i) { (flags_[size_t(i)] ? c.set : c.unset)++; });
    return c;
}

ParamGroup& ParamGroup::intersect(const ParamGroup& o)
{
    // Results are written as 0 or 1 because operator== compares the stored bytes.
    for (size_t i = 0; i < flags_.size(); ++i) flags_[i] = (flags_[i] && o.flags_[i]) ? 1 : 0;
    return *this;
}

ParamGroup& ParamGroup::unite(const ParamGroup& o)
{
    for (size_t i = 0; i < flags_.size(); ++i) flags_[i] = (flags_[i] || o.flags_[i]) ? 1 : 0;
    return *this;
}

} // namespace kelm
