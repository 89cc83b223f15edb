#include "eng/params/instrument_roles.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <type_traits>
#include <utility>
#include <variant>

#include "eng/params/instrument_data.h"

namespace kelm {

namespace {

// Where a role's value lives.
using Target = std::variant<float*, uint32_t*, int32_t*, std::vector<float>*, InterpolatedData*>;

// Roles are reached through the const accessors, so that the accessor stays the
// one place that says which row holds a role; the instrument itself is not const.
template <class T>
T* writable(const T& v)
{
    return const_cast<T*>(&v);
}

struct Role {
    const char* name;
    size_t count; // 0: a plain role; else an indexed role with this many entries
    Target (*at)(InstrumentData& d, size_t i);
};

#define KELM_ROLE(r)                                                                               \
    {                                                                                              \
#r, 0, [](InstrumentData & d, size_t) -> Target { return writable(std::as_const(d).r()); } \
    }
#define KELM_INDEXED_ROLE(r, n)                                                                         \
    {                                                                                                   \
#r, n, [](InstrumentData & d, size_t i) -> Target { return writable(std::as_const(d).r()[i]); } \
    }

const Role kRoles[] = {
    KELM_ROLE(referenceFrequency),
    KELM_ROLE(matchedPartial),
    KELM_ROLE(velocityScale),
    KELM_ROLE(velocitySlope),
    KELM_ROLE(maxPartialFrequency),
    KELM_ROLE(impedanceSpread),
    KELM_ROLE(randomPhaseSpread),
    KELM_ROLE(detuneExponent),
    KELM_ROLE(oddPartialPhase),
    KELM_ROLE(phaseOffset),
    KELM_ROLE(impedanceQuadratureForm),
    KELM_ROLE(alignedPartialsWord),
    KELM_ROLE(pickupWord),
    KELM_ROLE(velocityCurve),
    KELM_ROLE(releaseTimeCurve),
    KELM_ROLE(baseDampingCurve),
    KELM_ROLE(referenceLevelCurve),
    KELM_ROLE(referenceSlopeCurve),
    KELM_ROLE(pickupPositionACurve),
    KELM_ROLE(pickupPositionBCurve),
    KELM_ROLE(pickupFloorCurve),
    KELM_ROLE(pickupSlopeCurve),
    KELM_ROLE(decayFloorDivisorCurve),
    KELM_ROLE(amplitudeShapeCurve),
    KELM_ROLE(inharmonicitySpreadCurve),
    KELM_ROLE(extraDecayCurve),
    KELM_ROLE(secondStringEvenPhaseCurve),
    KELM_ROLE(secondStringOddPhaseCurve),
    KELM_ROLE(equalizerCurve),
    KELM_ROLE(characterCentreCurve),
    KELM_ROLE(characterWidthCurve),
    KELM_ROLE(impedancePhaseCurve),
    KELM_ROLE(secondStringEvenDelayCurve),
    KELM_ROLE(secondStringOddDelayCurve),
    KELM_ROLE(impedancePeakPositions),
    KELM_ROLE(impedancePeakGains),
    KELM_ROLE(partialLevelOffsets),
    KELM_ROLE(stringRatios),
    KELM_ROLE(stringGains),
    KELM_ROLE(strikeCorrectionTable),
    KELM_ROLE(spectralUnitTable),
    KELM_ROLE(nominalStrikePositionCurve),
    KELM_ROLE(unisonBlendACurve),
    KELM_ROLE(unisonBlendBCurve),
    KELM_ROLE(complexACurve),
    KELM_ROLE(complexBCurve),
    {"extraSettingsCurve", 3, [](InstrumentData& d, size_t i) -> Target {
         return writable(std::as_const(d).extraSettingsCurve(i));
     }},
    KELM_INDEXED_ROLE(bankSettingsCurves, 5),
    KELM_INDEXED_ROLE(attackSettingsCurves, 4),
    KELM_INDEXED_ROLE(noteSettingsCurves, 8),
    KELM_ROLE(countPair),
    KELM_ROLE(quadValues),
    // The energy table grows to the note written.
    {"energyTable", 127, [](InstrumentData& d, size_t i) -> Target {
         auto* table = writable(std::as_const(d).energyTable());
         if (table->size() <= i) table->resize(i + 1);
         return &(*table)[i];
     }},
};

#undef KELM_ROLE
#undef KELM_INDEXED_ROLE

bool parseNumber(const std::string& text, float& out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v) || std::fabs(v) > 3.4e38) return false;
    out = float(v);
    return true;
}

bool parseList(const std::string& text, std::vector<float>& out)
{
    out.clear();
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        float v;
        if (!parseNumber(word, v)) return false;
        out.push_back(v);
    }
    return true;
}

// "a,b,c": one or more components.
bool parseComponents(const std::string& text, std::vector<float>& out)
{
    out.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        float v;
        if (!parseNumber(text.substr(start, comma - start), v)) return false;
        out.push_back(v);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

bool parseCurve(const std::string& text, InterpolatedData& out, std::string& error)
{
    std::istringstream in(text);
    std::string word;
    std::vector<float> positions, values, point;
    size_t dim = 0;
    bool constant = false;
    while (in >> word) {
        const size_t colon = word.find(':');
        float x = 0.0f;
        if (colon == std::string::npos) {
            constant = true;
        } else if (!parseNumber(word.substr(0, colon), x)) {
            error = "\"" + word + "\" has no position";
            return false;
        }
        if (!parseComponents(colon == std::string::npos ? word : word.substr(colon + 1), point)) {
            error = "\"" + word + "\" is not a curve point";
            return false;
        }
        if (dim != 0 && point.size() != dim) {
            error = "every point of a curve needs the same number of components";
            return false;
        }
        if (!positions.empty() && !(x > positions.back())) {
            error = "curve positions must ascend";
            return false;
        }
        dim = point.size();
        positions.push_back(x);
        values.insert(values.end(), point.begin(), point.end());
    }
    if (positions.empty() || (constant && positions.size() != 1)) {
        error = "a curve is one value or points \"x:v x:v ...\"";
        return false;
    }
    InterpolatedData c;
    if (constant)
        c.setConstantVector(values);
    else if (!c.setPoints(positions, values, false)) {
        error = "the points form no curve";
        return false;
    }
    out = std::move(c);
    return true;
}

bool parseWord(const std::string& text, long long lo, long long hi, long long& out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 0);
    return *end == '\0' && out >= lo && out <= hi;
}

} // namespace

std::vector<std::string> instrumentRoleNames()
{
    std::vector<std::string> names;
    for (const Role& r : kRoles) names.emplace_back(r.name);
    return names;
}

bool setInstrumentRole(InstrumentData& d, const std::string& name, const std::string& text, std::string& error)
{
    std::string base = name;
    size_t index = 0;
    bool indexed = false;
    const size_t open = name.find('[');
    if (open != std::string::npos) {
        long long i = 0;
        if (name.back() != ']' || !parseWord(name.substr(open + 1, name.size() - open - 2), 0, 1 << 20, i)) {
            error = "\"" + name + "\": an index is written role[i]";
            return false;
        }
        base = name.substr(0, open);
        index = size_t(i);
        indexed = true;
    }
    for (const Role& r : kRoles) {
        if (base != r.name) continue;
        if (indexed != (r.count != 0) || (indexed && index >= r.count)) {
            error = r.count ? "\"" + name + "\": give an index below " + std::to_string(r.count)
                            : "\"" + name + "\" takes no index";
            return false;
        }
        // Written into a copy, so that a refused text changes nothing.
        InstrumentData copy = d;
        bool ok = false;
        std::visit(
            [&](auto* target) {
                using T = std::remove_pointer_t<decltype(target)>;
                if constexpr (std::is_same_v<T, float>) {
                    ok = parseNumber(text, *target);
                    if (!ok) error = "\"" + text + "\" is not a number";
                } else if constexpr (std::is_same_v<T, uint32_t> || std::is_same_v<T, int32_t>) {
                    long long w = 0;
                    ok = parseWord(text, std::is_same_v<T, uint32_t> ? 0 : INT32_MIN,
                        std::is_same_v<T, uint32_t> ? UINT32_MAX : INT32_MAX, w);
                    if (ok) *target = T(w);
                    if (!ok) error = "\"" + text + "\" is not a whole number in range";
                } else if constexpr (std::is_same_v<T, std::vector<float>>) {
                    std::vector<float> list;
                    ok = parseList(text, list);
                    if (ok) *target = std::move(list);
                    if (!ok) error = "\"" + text + "\" is not a list of numbers";
                } else {
                    ok = parseCurve(text, *target, error);
                }
            },
            r.at(copy, index));
        if (!ok) {
            error = "\"" + name + "\": " + error;
            return false;
        }
        d = std::move(copy);
        return true;
    }
    error = "\"" + name + "\" is no instrument role";
    return false;
}

} // namespace kelm
