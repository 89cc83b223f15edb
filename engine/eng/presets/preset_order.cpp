/*
 * Ranks instrument classes and whole presets for sorting. presetLess asks PresetOrder::position
 * only when two presets differ in familyKey; within one familyKey the list position plays no part
 * and the header fields decide. position remembers each answer, so a PresetOrder fits one state of
 * the instrument list and must be made anew when that list changes.
 */
#include "eng/presets/preset_order.h"

namespace kelm {

bool instrumentClassLess(int32_t a, int32_t b)
{
    if (!KELM_CHECK(a >= 0 && a < kInstrumentClassCount && b >= 0 && b < kInstrumentClassCount)) return false;
    return classOrderWeight(a) < classOrderWeight(b);
}

int PresetOrder::position(const InstrumentKey& key) const
{
    auto [it, added] = positions_.try_emplace({key.familyKey, key.name}, -1);
    // Without a locator the stored -1 stays, which counts as not listed.
    if (added && locate_) it->second = locate_(key);
    return it->second;
}

namespace {

// 0 for kind 0, 1 for kind 1, 2 for every other kind.
int kindClass(int32_t kind) { return kind == 0 ? 0 : (kind == 1 ? 1 : 2); }

} // namespace

bool presetLess(const PresetOrder& order, const Preset& l, const Preset& r)
{
    const InstrumentKey& lk = l.params.instrumentKey;
    const InstrumentKey& rk = r.params.instrumentKey;
    if (!KELM_CHECK(l.partType == kPartWhole || lk.familyKey.empty())) return false;
    if (!KELM_CHECK(r.partType == kPartWhole || rk.familyKey.empty())) return false;

    if (lk.familyKey != rk.familyKey) {
        const int lp = order.position(lk);
        const int rp = order.position(rk);
        if (lp == rp) return lk < rk; // the same entry, or neither listed
        // Here one of the two is not listed, and the listed one comes first.
        if (lp < 0 || rp < 0) return lp >= 0;
        return lp < rp;
    }
    using detail::order3;
    if (int c = order3(kindClass(l.kind), kindClass(r.kind))) return c < 0;
    if (int c = order3(int32_t(l.bankIndex), int32_t(r.bankIndex))) return c < 0;
    if (int c = order3(l.bankOf(0), r.bankOf(0))) return c < 0;
    if (int c = order3(l.nameOf(0), r.nameOf(0))) return c < 0;
    return lk.name < rk.name;
}

} // namespace kelm
