/*
 * Turns instrument references into keys that can be compared, checks instrument records before use
 * and supplies defaults and small numeric lookups. Text from stored sounds passes through
 * InstrumentKey::normalize, which cleans it and, for file names, renames and prefixes it;
 * mapLegacyKey and setPicturePath both rely on that step, since the tables and matches() compare
 * exact strings. The label of the last passed check lives in one process-wide atomic, which
 * checkConsistency quotes when a later check fails.
 */
#include "eng/params/instrument_data.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>

#include "bas/error.h"

namespace kelm {

namespace {

// Holds the pointer, not a copy of the text, so a label must outlive its use here; string literals
// do.
std::atomic<const char*> g_lastSuccessfulCheck{""};

// Instrument-catalogue tables. They stay empty until the catalogue of renamed
// and legacy instruments is supplied; the algorithms that read them are complete.
struct NamePair {
    // Compared after cleaning but before ".txt" is removed, so an entry must be lower case,
    // without spaces or slashes, and keep its extension.
    const char* from;
    const char* to;
};
struct LegacyKeyRow {
    const char* oldFamily;
    const char* oldName; // "*" matches any name
    const char* newFamily;
    const char* newName; // "*" keeps the name
};
struct LegacyModelName {
    // Compared after cleaning and after ".txt" is removed, unlike the file name table above.
    const char* oldName;
    const char* family;
    const char* name;
    const char* displayName;
};
struct PictureRow {
    const char* familyKey;
    const char* file;
    int32_t classId;
};

// A row whose first pointer is null is skipped by each loop over these tables. In any other row
// the remaining strings must be set, because they are used without a test.
constexpr NamePair kLegacyFileNames[] = {{nullptr, nullptr}};
constexpr LegacyModelName kLegacyModelNames[] = {{nullptr, nullptr, nullptr, nullptr}};
constexpr const char* kFamilyPrefixes[] = {nullptr};
constexpr LegacyKeyRow kLegacyKeys[] = {{nullptr, nullptr, nullptr, nullptr}};
constexpr PictureRow kPictures[] = {{nullptr, nullptr, 0}};

constexpr const char* kKeyPrefix = "svl2$";

// Drops control characters, spaces and slashes and lowers ASCII capitals, so "My Piano/A" becomes
// "mypianoa". The unsigned comparison keeps bytes from 128 up, which a signed char would make
// negative and drop.
void cleanKeyText(std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < '!' || c == '/') continue;
        out.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
    s.swap(out);
}

bool endsWith(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

} // namespace

const char* lastSuccessfulCheck() { return g_lastSuccessfulCheck.load(); }
void setLastSuccessfulCheck(const char* label) { g_lastSuccessfulCheck.store(label ? label : ""); }

// ---------------------------------------------------------------------------

bool InstrumentKey::matches(const InstrumentInfo& info) const
{
    return familyKey == info.familyKey && name == info.name;
}

// Only a family key ending in ".txt" goes through all steps: "My Piano.TXT" is cleaned to
// "mypiano.txt", cut to "mypiano" and, if no table row applies, ends as "svl2$mypiano". Other keys
// are cleaned, tried against the file name table and left there.
void InstrumentKey::normalize()
{
    cleanKeyText(familyKey);
    cleanKeyText(name);
    for (const NamePair& row : kLegacyFileNames)
        if (row.from && familyKey == row.from) {
            familyKey = row.to;
            break;
        }
    // At least five characters means something remains once the extension is cut.
    if (familyKey.size() < 5 || !endsWith(familyKey, ".txt")) return;
    familyKey.resize(familyKey.size() - 4);
    for (const LegacyModelName& row : kLegacyModelNames)
        if (row.oldName && familyKey == row.oldName) {
            familyKey = row.family;
            name = row.name;
            displayName = row.displayName;
            break;
        }
    for (const char* prefix : kFamilyPrefixes) {
        if (!prefix) continue;
        const size_t n = std::strlen(prefix);
        if (familyKey.compare(0, n, prefix) == 0) {
            name = familyKey.substr(n);
            familyKey = prefix;
        }
    }
    familyKey = kKeyPrefix + familyKey;
}

bool InstrumentKey::mapLegacyKey()
{
    // The scan continues after a match and later rows see the rewritten key, so row order matters:
    // a row A to B followed by B to C takes A to C in one pass.
    bool matched = false;
    for (const LegacyKeyRow& row : kLegacyKeys) {
        if (!row.oldFamily) continue;
        if (familyKey != row.oldFamily) continue;
        if (std::strcmp(row.oldName, "*") != 0 && name != row.oldName) continue;
        familyKey = row.newFamily;
        if (std::strcmp(row.newName, "*") != 0) name = row.newName;
        matched = true;
    }
    if (matched) normalize();
    return matched;
}

int classOrderWeight(int32_t classId)
{
    // Rank of each class 0..20; the lowest sorts first, every rank differs.
    static constexpr int kRanks[] = {100, 200, 300, 400, 500, 603, 700, 505, 401, 601, 501,
        502, 510, 511, 520, 522, 602, 399, 600, 503, 1};
    // Unknown classes sort after all known ones, whose highest rank is 700.
    if (classId < 0 || classId >= int32_t(std::size(kRanks))) return 1000000;
    return kRanks[classId];
}

InstrumentKey InstrumentInfo::key() const
{
    return {familyKey, name, displayVariant.empty() ? displayName : displayName + "/" + displayVariant};
}

void InstrumentInfo::reset()
{
    classId = 0;
    familyKey = "??";
    version = "1.0";
    for (std::string* s : {&name, &text1, &text2, &displayName, &displayVariant, &text5, &description,
             &picturePath, &text6})
        s->clear();
    registerKeys.clear();
    registerCounter = 0;
}

void InstrumentInfo::setPicturePath()
{
    // The normalized family and name are written back even when a picture is already set; classId
    // changes only together with a newly found picture.
    InstrumentKey k = key();
    k.normalize();
    familyKey = k.familyKey;
    name = k.name;
    if (!picturePath.empty()) return;
    for (const PictureRow& row : kPictures)
        if (row.familyKey && k.familyKey == row.familyKey) {
            picturePath = std::string("instr_pic/") + row.file;
            classId = row.classId;
            break;
        }
}

// ---------------------------------------------------------------------------

CabinetRecord::CabinetRecord()
{
    const float a[] = {0.0f, 0.5f, 1.0f};
    lidLevelCurve.setPoints({0.0f, 0.5f, 1.0f}, {1.8f, 1.3f, 1.0f}, false);
    constantA.setConstant3(1.0f / 2940.0f, 1.0f / 2940.0f, 1.0f / 2940.0f);
    constantB.setConstant3(0.001f, 0.001f, 0.001f);
    const std::vector<float> pos(a, a + 3);
    lidCurveA.setPoints(pos, {6, 6, 4, 5, 5, 4, 4, 4, 4}, false);
    lidCurveB.setPoints(pos, {0.5f, 0.5f, 0.4f, 0.3f, 0.3f, 0.4f, 0.1f, 0.1f, 0.4f}, false);
    lidCurveC.setPoints(pos, {0.4f, 0.4f, 1.0f, 0.8f, 0.8f, 1.0f, 1.0f, 1.0f, 1.0f}, false);
    // Computed once at construction; a later change of pairA does not reach pairC.
    pairC = {1.0f, pairA[0] / pairA[1]};
    zeroCurve.setConstant(0.0f);
}

InstrumentData::InstrumentData()
{
    velocityResponse.setLine(0.0f, 0.0f, 1.0f, 1.0f);
    sustainResponse.setLine(0.0f, 0.0f, 1.0f, 1.0f);
    strikePointCurve.setConstant(0.125f);
}

// Codes 1 to 8 are the table rows in order, and 9 is the string count test. The first failure is
// reported and ends the check, so the guard words are compared only when all ranges hold. A NaN
// fails its row, since comparisons with it are false.
bool InstrumentData::checkConsistency(const char* label) const
{
    if (!KELM_CHECK(label != nullptr)) return false;
    const struct {
        bool ok;
    } checks[] = {
        {rate1 > 22000.0f && rate1 < 200000.0f},
        {rate2 > 1000.0f && rate2 < 200000.0f},
        {rate3 > 0.0f && rate3 < 200000.0f},
        {value1 > 0.0f && value1 < 1000.0f},
        {value2 > 0.0f && value2 < 10.0f},
        {value3 >= -50.0f && value3 < 50.0f},
        {value4 > 0.0f && value4 < 1000.0f},
        {!stringsPerKey.empty() && stringsPerKey.size() <= 99999},
        {false}, // filled below
    };
    int failed = 0;
    for (int i = 0; i < 8 && failed == 0; ++i)
        if (!checks[i].ok) failed = i + 1;
    if (failed == 0) {
        // Only the largest count is tested, so single keys may have zero strings as long as one
        // has between 1 and 31.
        uint32_t largest = 0;
        for (uint32_t s : stringsPerKey) largest = std::max(largest, s);
        if (largest < 1 || largest > 31) failed = 9;
    }
    if (failed != 0) {
        warning("iu90", "%s\n consistency check %d %s failed\n last successful at %s", label, failed, "",
            lastSuccessfulCheck());
        return false;
    }
    return checkGuardWord(kGuardStart, guardStart) && checkGuardWord(kGuardEnd, guardEnd);
}

void InstrumentData::buildKeyList()
{
    // An existing list is kept, so neither the sample lists nor the fixed sets below replace it.
    if (!playableKeys.empty()) return;
    // Entry i belongs to key i + 1: a filled list at index 20 makes key 21 playable.
    for (size_t i = 0; i < sampleLists.size(); ++i)
        if (!sampleLists[i].empty()) playableKeys.push_back(uint32_t(i + 1));
    // These two families have fixed keys that replace whatever the sample lists gave.
    if (info.familyKey == "b1") {
        playableKeys = {53, 72, 84, 101};
    } else if (info.familyKey == "cl1") {
        playableKeys.clear();
        for (uint32_t k = 29; k <= 88; ++k) playableKeys.push_back(k);
    }
}

// ---------------------------------------------------------------------------

namespace {
const int kRatios[kRateRatioCount][2] = {{1, 1}, {3, 2}, {2, 1}, {3, 1}, {4, 1}, {5, 1}};
}

int ratioNumerator(unsigned k)
{
    // An index out of range gives 1 here and in ratioDenominator, so the pair still forms the
    // valid ratio 1:1.
    if (!KELM_CHECK(k < kRateRatioCount)) return 1;
    return kRatios[k][0];
}

int ratioDenominator(unsigned k)
{
    if (!KELM_CHECK(k < kRateRatioCount)) return 1;
    return kRatios[k][1];
}

unsigned nearestRatio(double x)
{
    unsigned best = 0;
    // The cap of 10 makes any x of 15 or more fall back to index 0, as even 5:1 is then no closer
    // than 10.
    double bestDistance = std::min(std::fabs(x - 1.0), 10.0);
    for (unsigned k = 1; k < kRateRatioCount; ++k) {
        const double d = std::fabs(x - double(kRatios[k][0]) / double(kRatios[k][1]));
        // The strict comparison lets the earlier row win a tie: 2.5 lies 0.5 from both 2:1 and 3:1
        // and gives index 2.
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    return best;
}

RenderSettings RenderSettings::forEngineInstance()
{
    // Fields not set below keep the defaults of RenderSettings.
    RenderSettings r;
    r.maxPolyphony = 48;
    r.blockSize = 64;
    r.sampleRate = 44100.0f;
    r.maxBlockSize = 256;
    r.multicoreRendering = 0;
    r.renderFlagA = 0;
    return r;
}

} // namespace kelm
