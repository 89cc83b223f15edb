/*
 * Looks up instruments, groups user preset folders into banks, keeps presets in order with a hash
 * index beside them, and limits how often a scan may run. A bank is named by the folder directly
 * below a root, and the same name under several roots makes one bank. The preset index maps bank,
 * name and part type to a list position, so list and index have to change together.
 */
#include "eng/presets_manager_shared.h"

#include <algorithm>
#include <ctime>
#include <functional>

#include "bas/error.h"

namespace kelm {

// ---- Instrument list ----------------------------------------------------------------

const InstrumentKey* InstrumentList::find(const InstrumentKey& key, bool useAliases) const
{
    // Exact keys are tried over the whole list first, so an alias of an earlier entry cannot hide
    // a later entry's own key. The result points at the entry's own key even after an alias match,
    // and lives only as long as that entry.
    for (const InstrumentListEntry& e : *this)
        if (e.key == key)
            return &e.key;
    if (!useAliases)
        return nullptr;
    for (const InstrumentListEntry& e : *this)
        for (const InstrumentKey& alias : e.aliases)
            if (alias == key)
                return &e.key;
    if (key.name.empty())
        return nullptr;
    // Last try without the name, by family and display name. The empty name ends the recursion
    // after this one extra round.
    return find(InstrumentKey{key.familyKey, std::string(), key.displayName}, true);
}

// ---- User banks ---------------------------------------------------------------------

std::string UserBankList::bankNameOf(const FsPath& path) const
{
    if (!KELM_CHECK(!roots.empty()) || !KELM_CHECK(path.isAbsolute()))
        return std::string();
    // With root /p/Presets, the file /p/Presets/Piano/a.fxp gives "Piano". A file directly in the
    // root, or one a level deeper as in Piano/old/a.fxp, gives an empty name.
    const FsPath folder = path.isDirectory() ? path : path.parent();
    for (const FsPath& root : roots)
        if (root.contains(folder) && folder.components().size() == root.components().size() + 1)
            return folder.componentFromEnd(0);
    return std::string();
}

void UserBankList::addFolder(const FsPath& path, bool atFront)
{
    const std::string name = bankNameOf(path);
    if (name.empty())
        return;
    for (UserBank& bank : banks) {
        if (bank.name != name)
            continue;
        // A folder already listed keeps its place, whatever atFront says.
        if (std::find(bank.folders.begin(), bank.folders.end(), path) == bank.folders.end())
            bank.folders.insert(atFront ? bank.folders.begin() : bank.folders.end(), path);
        return;
    }
    banks.push_back({name, {path}});
}

void UserBankList::removeFolder(const FsPath& path)
{
    const std::string name = bankNameOf(path);
    if (name.empty())
        return;
    auto bank = std::find_if(banks.begin(), banks.end(), [&](const UserBank& b) { return b.name == name; });
    if (bank == banks.end())
        return;
    auto& folders = bank->folders;
    folders.erase(std::remove(folders.begin(), folders.end(), path), folders.end());
    // A bank lives only as long as it has a folder, so removing the last one removes the bank.
    banks.erase(std::remove_if(banks.begin(), banks.end(), [](const UserBank& b) { return b.folders.empty(); }),
                banks.end());
}

bool UserBankList::fillUserPresetHeader(const FsPath& path, Preset& preset) const
{
    FsPath p = path;
    if (!p.isAbsolute()) {
        if (!KELM_CHECK(!roots.empty()))
            return false;
        // A relative name is read below preset folder 0 and must stay there.
        const FsPath& root = roots.front();
        p = joinFilePath(root, path.toString());
        const auto& parts = p.components();
        const bool escapes = std::any_of(parts.begin(), parts.end(),
                                         [](const std::string& c) { return c == "." || c == ".."; });
        if (escapes || !p.isValid() || !root.contains(p) || parts.size() <= root.components().size())
            return false;
    }
    preset.kind = 2;
    preset.partType = kPartWhole;
    // kind and partType are already overwritten when setFile refuses the path; the earlier
    // failures leave the preset untouched.
    if (!preset.setFile(p))
        return false;
    preset.setBank(bankNameOf(p));
    FsPath stem = p;
    // Only these two extensions are cut, so a file "Soft.v2" keeps its full name and "Soft.v2.fxp"
    // becomes "Soft.v2".
    if (hasExtension(stem, "fxp") || hasExtension(stem, "mfxp"))
        removeExtension(stem);
    preset.setName(stem.componentFromEnd(0), 0);
    return true;
}

FsPath UserBankList::userPresetPath(const std::string& bank, const std::string& name, const std::string& ext) const
{
    if (!KELM_CHECK(!roots.empty()))
        return FsPath();
    // Uses the same first root that relative names are read from. ext comes without its dot.
    return joinFilePath(joinPath(roots.front(), presetFileName(bank)), presetFileName(name) + "." + ext);
}

// ---- Preset list --------------------------------------------------------------------

size_t PresetList::KeyHash::operator()(const Key& k) const
{
    const std::hash<std::string> h;
    size_t seed = h(k.bank);
    // Mixing in the shifted seed makes the order count: with a plain xor, swapped bank and name
    // would collide, and equal ones would cancel out.
    seed ^= h(k.name) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    seed ^= size_t(k.partType) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    return seed;
}

bool PresetList::add(Entry preset)
{
    if (!KELM_CHECK(preset != nullptr))
        return false;
    auto found = index_.find(keyOf(*preset));
    if (found == index_.end()) {
        append(std::move(preset));
        return false;
    }
    // The replacement has the same triple and takes the same position, so the index stays valid.
    list_[found->second] = std::move(preset);
    return true;
}

void PresetList::append(Entry preset)
{
    if (!KELM_CHECK(preset != nullptr))
        return;
    // The index keeps the first position of a triple; appendPreset may list a
    // triple twice.
    index_.emplace(keyOf(*preset), list_.size());
    list_.push_back(std::move(preset));
}

long PresetList::find(const std::string& bank, const std::string& name, uint32_t partType) const
{
    auto found = index_.find(Key{bank, name, partType});
    return found == index_.end() ? -1 : long(found->second);
}

void PresetList::clear()
{
    list_.clear();
    index_.clear();
}

// Needed after positions in list_ shift. Walking upwards with emplace keeps the first position of
// a repeated triple, as append does.
void PresetList::rebuildIndex()
{
    index_.clear();
    for (size_t i = 0; i < list_.size(); ++i)
        index_.emplace(keyOf(*list_[i]), i);
}

// ---- Scan throttle ------------------------------------------------------------------

int64_t systemScanClock() { return int64_t(std::time(nullptr)); }

bool ScanThrottle::begin(bool force)
{
    const int64_t now = clock_();
    // A last_ of 0 counts as no scan yet. After a scan at time 100, a call at 100 + kScanInterval
    // is still refused and one a second later runs. A refused call leaves last_ alone, so frequent
    // asking does not postpone the next scan; a forced one restarts the interval.
    if (last_ != 0 && now - last_ <= kScanInterval && !force)
        return false;
    last_ = now;
    return true;
}

} // namespace kelm
