/*
 * Answers preset and instrument lookups from tables that assign rebuilds as a whole. The preset
 * and instrument pointers returned refer to the catalog's own copies, so the next assign
 * invalidates them. wholeMatchNames_ and the positions in wholeByFamily_ both count along the list
 * of whole presets and are valid only together with it. For a sound stored without values,
 * matchStoredPreset asks findClosestPreset first and falls back on defaultPreset, the head of the
 * sorted list that defaultPresets makes.
 */
#include "eng/presets/preset_catalog.h"

#include <algorithm>
#include <functional>

#include "bas/error.h"
#include "bas/string_utils.h"
#include "eng/presets/preset_order.h"

namespace kelm {
namespace {

// The model word that the names of the engine's electric-piano sounds start
// with; a query that starts with it is compared without it.
constexpr char kElectricModelWord[] = "elpia";
constexpr size_t kElectricModelWordLength = sizeof kElectricModelWord - 1;

// Closest-preset scores: 1 the instrument's first preset, 2 one with the same
// second key text, 20 - d a creation name at edit distance d, 20 exact.
constexpr int kScoreSameVariant = 2;
constexpr int kScoreExact = 20;

} // namespace

size_t PresetCatalog::NameKeyHash::operator()(const NameKey& k) const
{
    const size_t a = std::hash<std::string>()(k.bank);
    return a ^ (std::hash<std::string>()(k.name) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}

std::string PresetCatalog::normalizedName(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    // "E Piano 2" becomes "epiano2", and a name written wholly in non-ASCII letters becomes empty,
    // which findClosestPreset then leaves out of the name comparison.
    for (unsigned char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c >= 33 && c <= 126) out.push_back(char(c));
    }
    return out;
}

void PresetCatalog::assign(const PresetList& presets, const InstrumentList& instruments,
    const std::vector<std::pair<std::string, std::string>>& reverbNames)
{
    presetsByPart_.clear();
    indexByPart_.clear();
    wholeMatchNames_.clear();
    wholeByFamily_.clear();
    for (const auto& p : presets) {
        const int32_t part = int32_t(p->partType);
        PresetVector& v = presetsByPart_[part];
        const size_t at = v.size();
        v.push_back(std::make_unique<Preset>(*p));
        // at is the position before the push, and try_emplace keeps an existing entry, so of two
        // presets with the same bank and name the earlier one stays findable.
        indexByPart_[part].try_emplace(NameKey{p->bankOf(0), p->nameOf(0)}, at);
        if (p->partType == kPartWhole) {
            wholeMatchNames_.push_back(normalizedName(p->matchName));
            wholeByFamily_[p->params.instrumentKey.familyKey].push_back(at);
        }
    }
    instruments_ = instruments;
    reverbNames_ = reverbNames;
}

const PresetCatalog::PresetVector* PresetCatalog::vectorOf(uint32_t partType) const
{
    auto it = presetsByPart_.find(int32_t(partType));
    return it == presetsByPart_.end() ? nullptr : &it->second;
}

std::vector<const Preset*> PresetCatalog::defaultPresets(size_t max) const
{
    std::vector<const Preset*> taken;
    const PresetVector* whole = vectorOf(kPartWhole);
    if (!whole || max == 0) return taken;

    InstrumentList sorted = instruments_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const InstrumentListEntry& a, const InstrumentListEntry& b) {
        if (a.fromKindZero != b.fromKindZero) return a.fromKindZero;
        return instrumentEntryLess(a, b);
    });
    // Gets the position by comparing addresses, since find returns a pointer to a key inside
    // sorted. The lambda holds sorted by reference, so sorted must not change while order is in
    // use.
    const PresetOrder order([&sorted](const InstrumentKey& key) {
        const InstrumentKey* found = sorted.find(key, true);
        for (size_t i = 0; found && i < sorted.size(); ++i)
            if (&sorted[i].key == found) return int(i);
        return -1;
    });

    std::vector<const Preset*> presets;
    presets.reserve(whole->size());
    for (const auto& p : *whole) presets.push_back(p.get());
    std::stable_sort(presets.begin(), presets.end(),
        [&order](const Preset* a, const Preset* b) { return presetLess(order, *a, *b); });

    // Counts on the sort having put presets of one familyKey side by side: it takes the first of a
    // run and skips the rest, so A A B C C with max 2 gives the first A and B. The for header has
    // no increment because the inner while advances i.
    for (size_t i = 0; i < presets.size() && taken.size() < max;) {
        const Preset* p = presets[i];
        taken.push_back(p);
        const std::string& family = p->params.instrumentKey.familyKey;
        while (++i < presets.size() && presets[i]->params.instrumentKey.familyKey == family) {
        }
    }
    return taken;
}

const Preset* PresetCatalog::defaultPreset() const
{
    const std::vector<const Preset*> v = defaultPresets(1);
    if (!v.empty()) return v.front();
    // The flag lives as long as the catalog and assign does not clear it, so the warning comes
    // once even if a later assign again brings no whole preset.
    if (!reportedNoDefault_) {
        reportedNoDefault_ = true;
        warning("fue7", "No default preset!");
    }
    return nullptr;
}

const Preset* PresetCatalog::presetAt(size_t index, uint32_t partType) const
{
    const PresetVector* v = vectorOf(partType);
    if (!KELM_CHECK(v != nullptr && index < v->size())) return nullptr;
    return (*v)[index].get();
}

size_t PresetCatalog::presetCount(uint32_t partType) const
{
    const PresetVector* v = vectorOf(partType);
    return v ? v->size() : 0;
}

const Preset* PresetCatalog::findPreset(const std::string& bank, const std::string& name, uint32_t partType,
    long* index) const
{
    // Set before any return, so a caller sees -1 whichever lookup fails.
    if (index) *index = -1;
    const PresetVector* v = vectorOf(partType);
    auto part = indexByPart_.find(int32_t(partType));
    if (!v || part == indexByPart_.end()) return nullptr;
    auto it = part->second.find(NameKey{bank, name});
    if (it == part->second.end()) return nullptr;
    if (index) *index = long(it->second);
    return (*v)[it->second].get();
}

const InstrumentKey* PresetCatalog::findInstrument(const InstrumentKey& key, bool useAliases) const
{
    return instruments_.find(key, useAliases);
}

std::pair<std::string, std::string> PresetCatalog::firstReverbName() const
{
    return reverbNames_.empty() ? std::pair<std::string, std::string>() : reverbNames_.front();
}

const Preset* PresetCatalog::matchStoredPreset(const PresetHeader& preset, const AllUserParams& settings) const
{
    if ((settings.flags & 1u) == 0) return nullptr;
    bool exact = false;
    const Preset* r = findClosestPreset(preset.matchName, settings, exact);
    if (!r) r = defaultPreset();
    // The stored preset picked here has to carry values itself; with bit 0 set it would need such
    // a lookup too.
    if (r && !KELM_CHECK((r->params.flags & 1u) == 0)) return nullptr;
    return r;
}

const Preset* PresetCatalog::findClosestPreset(const std::string& name, const AllUserParams& settings,
    bool& exact) const
{
    KELM_CHECK(editDistance("aaa", "") == 3);
    KELM_CHECK(editDistance("aaa", "aa") == 1);
    KELM_CHECK(editDistance("aaa", "bbb") == 3);

    std::string q = normalizedName(name);
    if (q.compare(0, kElectricModelWordLength, kElectricModelWord) == 0) q.erase(0, kElectricModelWordLength);
    exact = false;

    const InstrumentKey* k = findInstrument(settings.instrumentKey, true);
    const PresetVector* whole = vectorOf(kPartWhole);
    if (!k || !whole) return nullptr;
    auto family = wholeByFamily_.find(k->familyKey);
    if (family == wholeByFamily_.end()) return nullptr;

    // Taken from the settings' own key and not from k, which may be the entry an alias led to.
    const std::string& variant = settings.instrumentKey.name;
    const Preset* best = nullptr;
    int score = 0;
    for (size_t i : family->second) {
        const Preset* h = (*whole)[i].get();
        if (h->kind != 0 && h->kind != 1) continue;
        const bool sameVariant = h->params.instrumentKey.name == variant;
        // The first usable preset becomes best whatever its name, so a family that has one gives a
        // result. A same-variant preset replaces it only while no name has matched.
        if (score == 0) {
            best = h;
            score = sameVariant ? kScoreSameVariant : 1;
        } else if (score < kScoreSameVariant && sameVariant) {
            best = h;
            score = kScoreSameVariant;
        }
        const std::string& c = wholeMatchNames_[i];
        if (!c.empty() && !q.empty()) {
            const int d = editDistance(c, q);
            const int shorter = int(std::min(c.size(), q.size()));
            // Three edits are accepted at any length, more only when below a third of the shorter
            // name: with 15 letters, 15 / 3 is 5, so d = 4 passes and scores 16. The strict score
            // comparison keeps the earlier preset on a tie, and between long names a d of 18 or
            // more cannot beat a same-variant score of 2.
            if ((d < shorter / 3 || d < 4) && score < kScoreExact - d) {
                best = h;
                score = kScoreExact - d;
            }
        }
        if (score == kScoreExact) {
            exact = true;
            break;
        }
    }
    if (best && !KELM_CHECK(!best->params.derivePending)) return nullptr;
    return best;
}

} // namespace kelm
