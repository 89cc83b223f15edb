// The orders in which the engine lists instruments and whole presets: the rank
// of an instrument class, the order of instrument list entries and the order of
// whole presets. Each is a strict less-than for a stable sort.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "bas/error.h"
#include "eng/params/instrument_data.h"
#include "eng/presets/presets.h"

namespace kelm {

// Number of instrument classes; classes run from 0 to kInstrumentClassCount - 1.
constexpr int32_t kInstrumentClassCount = 21;

// True when class a ranks before class b (classOrderWeight). A class outside
// 0..20 is an internal error; the answer is then false.
bool instrumentClassLess(int32_t a, int32_t b);

// The order of instrument list entries. Entry is the store's list entry; the
// members read are key, type, text6, fileRef, fromKindZero, rank, bankIndex and
// number.
template <class Entry>
bool instrumentEntryLess(const Entry& l, const Entry& r);

// What the preset order needs from the sorted instrument list: the position of
// the entry a key resolves to (aliases included), or -1 when none does.
// Positions are asked once per instrument key and remembered, so sorting many
// presets costs one list lookup per instrument, not one per comparison.
class PresetOrder {
public:
    using Locator = std::function<int(const InstrumentKey&)>;

    explicit PresetOrder(Locator locate, int mode = 3) : mode(mode), locate_(std::move(locate)) {}

    int position(const InstrumentKey& key) const;

    int mode;

private:
    Locator locate_;
    mutable std::map<std::pair<std::string, std::string>, int> positions_;
};

// The order of whole presets: instrument (by list position), kind 0, 1, then
// the others, bank index, bank, name, second key text. A preset of another
// part type that names an instrument is an internal error (answer false).
bool presetLess(const PresetOrder& order, const Preset& l, const Preset& r);

// ---------------------------------------------------------------------------

namespace detail {
// -1, 0 or 1 as a plain less-than would decide.
template <class T>
int order3(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}
} // namespace detail

template <class Entry>
bool instrumentEntryLess(const Entry& l, const Entry& r)
{
    using detail::order3;
    if (int c = order3(l.text6, r.text6)) return c < 0;
    if (!l.text6.empty())
        if (int c = order3(l.number, r.number)) return c < 0;
    if (l.type != r.type) {
        if (instrumentClassLess(int32_t(l.type), int32_t(r.type))) return true;
        if (instrumentClassLess(int32_t(r.type), int32_t(l.type))) return false;
    }
    if (int c = order3(l.number, r.number)) return c < 0;
    if (int c = order3(int32_t(l.rank), int32_t(r.rank))) return c < 0;
    if (l.fromKindZero != r.fromKindZero) return l.fromKindZero;
    if (int c = order3(l.fileRef.componentFromEnd(0), r.fileRef.componentFromEnd(0))) return c < 0;
    if (int c = order3(l.fileRef.toString(), r.fileRef.toString())) return c < 0;
    if (int c = order3(int32_t(l.bankIndex), int32_t(r.bankIndex))) return c < 0;
    return l.key < r.key;
}

} // namespace kelm
