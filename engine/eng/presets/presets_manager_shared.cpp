/*
 * Holds the process-wide store of presets, instruments and reverbs, created by the first singleton
 * call and destroyed by the last release. Default banks, add-on files and user preset files feed
 * it; two folder scanners report changes, and the loaders add or remove presets. Changes that
 * views must see raise generation_, and refresh then rebuilds the lists derived from presets and
 * banks. Methods take lock_ again while their callers hold it, so the mutex has to allow re-entry,
 * and where both are needed the library mutex comes before lock_.
 */
#include "eng/presets/presets_manager_shared.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>

#include "bas/error.h"
#include "bas/ustream.h"
#include "eng/presets/factory_presets.h"
#include "eng/presets/preset_order.h"
#include "eng/presets/user_folders.h"
#include "eng/storage/samples_manager.h"
#include "eng/storage/ustream_provider.h"

namespace kelm {

// ---- Instrument list ----------------------------------------------------------------

const InstrumentKey* InstrumentList::find(const InstrumentKey& key, bool useAliases) const
{
    // Exact matches are tried over the whole list before aliases, so an alias never hides an
    // instrument that is really present. The result points into the list and is good only until
    // the list is rebuilt.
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
    // The last attempt drops the name and keeps the other two fields. The nested call has an empty
    // name, so it stops at the test above and the recursion goes one level deep.
    return find(InstrumentKey{key.familyKey, std::string(), key.displayName}, true);
}

// ---- User banks ---------------------------------------------------------------------

std::string UserBankList::bankNameOf(const FsPath& path) const
{
    if (!KELM_CHECK(!roots.empty()) || !KELM_CHECK(path.isAbsolute()))
        return std::string();
    // A bank is a folder exactly one level below a root. With root /u/presets, both
    // /u/presets/Jazz and a file in it give "Jazz", while a file directly in the root or in
    // /u/presets/Jazz/Old gives an empty name.
    const FsPath folder = path.isDirectory() ? path : path.parent();
    for (const FsPath& root : roots)
        if (root.contains(folder) && folder.components().size() == root.components().size() + 1)
            return folder.componentFromEnd(0);
    return std::string();
}

// Folders of the same name under different roots form one bank with several folders. A folder
// already listed is not added twice, and a path that yields no bank name is ignored.
void UserBankList::addFolder(const FsPath& path, bool atFront)
{
    const std::string name = bankNameOf(path);
    if (name.empty())
        return;
    for (UserBank& bank : banks) {
        if (bank.name != name)
            continue;
        if (std::find(bank.folders.begin(), bank.folders.end(), path) == bank.folders.end())
            bank.folders.insert(atFront ? bank.folders.begin() : bank.folders.end(), path);
        return;
    }
    banks.push_back({name, {path}});
}

// The bank is found by the name in the path, so this works after the folder has vanished from
// disk. The bank itself goes when its last folder does.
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
        if (!root.isAbsolute())
            return false;
        p = joinFilePath(root, path.toString());
        const auto& parts = p.components();
        const bool escapes = std::any_of(parts.begin(), parts.end(),
            [](const std::string& c) { return c == "." || c == ".."; });
        // The size test also refuses a path that resolves to the root itself, since a preset has
        // to lie below it.
        if (escapes || !p.isValid() || !root.contains(p) || parts.size() <= root.components().size())
            return false;
    }
    // kind is set before setFile, whose extension test applies only to kind 2.
    preset.kind = 2;
    preset.partType = kPartWhole;
    if (!preset.setFile(p))
        return false;
    preset.setBank(bankNameOf(p));
    // Bank and name come from the path: Jazz/Soft.fxp below a root gives bank "Jazz" and name
    // "Soft".
    FsPath stem = p;
    if (hasExtension(stem, "fxp") || hasExtension(stem, "mfxp"))
        removeExtension(stem);
    preset.setName(stem.componentFromEnd(0), 0);
    return true;
}

FsPath UserBankList::userPresetPath(const std::string& bank, const std::string& name, const std::string& ext) const
{
    // Preset folder 0 is empty when the user's data folder is disabled.
    if (!KELM_CHECK(!roots.empty()) || !roots.front().isAbsolute())
        return FsPath();
    // Bank and name are cleaned separately, so a slash in either cannot add a folder level: bank
    // "A/B" with name "x?" and ext "fxp" gives A_B/x_.fxp.
    return joinFilePath(joinPath(roots.front(), presetFileName(bank)), presetFileName(name) + "." + ext);
}

// ---- Preset list --------------------------------------------------------------------

size_t PresetList::KeyHash::operator()(const Key& k) const
{
    // Mixing in shifted copies of the seed makes the order of the fields count, so bank "A" with
    // name "B" will usually hash apart from bank "B" with name "A".
    const std::hash<std::string> h;
    size_t seed = h(k.bank);
    seed ^= h(k.name) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    seed ^= size_t(k.partType) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    return seed;
}

// A preset with the same bank, name and part type is replaced at its old position, which keeps the
// index valid without a rebuild. The result is true for a replacement and false for a new entry or
// a null one.
bool PresetList::add(Entry preset)
{
    if (!KELM_CHECK(preset != nullptr))
        return false;
    auto found = index_.find(keyOf(*preset));
    if (found == index_.end()) {
        append(std::move(preset));
        return false;
    }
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

// Gives the first position of the triple, or -1 when it is absent.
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

void PresetList::rebuildIndex()
{
    // Positions shift when entries leave the list, so the index is made afresh. emplace ignores a
    // key already present, which again keeps the first position of a repeated triple.
    index_.clear();
    for (size_t i = 0; i < list_.size(); ++i)
        index_.emplace(keyOf(*list_[i]), i);
}

// ---- Scan throttle ------------------------------------------------------------------

int64_t systemScanClock() { return int64_t(std::time(nullptr)); }

// last_ equal to 0 means no scan yet, so the first call passes. With last_ at 100 and an interval
// of 5, a call at 105 is refused and one at 106 passes. A forced call also moves last_, which
// delays the next unforced one.
bool ScanThrottle::begin(bool force)
{
    const int64_t now = clock_();
    if (last_ != 0 && now - last_ <= interval_ && !force)
        return false;
    last_ = now;
    return true;
}

// ---- The store ----------------------------------------------------------------------

namespace {

// The process-wide store; read and written under the library mutex.
PresetsManagerSharedData* theStore = nullptr;

} // namespace

// Each call adds a user and needs one matching release, as the PresetsManager constructor and
// destructor provide.
PresetsManagerSharedData* PresetsManagerSharedData::singleton()
{
    // Counting under the library mutex too keeps a last release on another
    // thread from destroying the store between its lookup and the count.
    MutexLocker library(libraryMutex());
    if (!theStore)
        theStore = new PresetsManagerSharedData();
    MutexLocker hold(theStore->lock_);
    ++theStore->users_;
    return theStore;
}

void PresetsManagerSharedData::release()
{
    MutexLocker library(libraryMutex());
    if (!KELM_CHECK(users_ > 0) || !KELM_CHECK(this == theStore))
        return;
    bool last = false;
    {
        // The inner block ends the hold on lock_ before the store is deleted, because the mutex is
        // a member of the object being destroyed.
        MutexLocker hold(lock_);
        last = --users_ == 0;
    }
    if (last) {
        theStore = nullptr;
        delete this;
    }
}

// Adds no user, so the pointer is good only while someone else's count keeps the store alive. It
// is null when no store exists.
PresetsManagerSharedData* PresetsManagerSharedData::current()
{
    MutexLocker library(libraryMutex());
    return theStore;
}

PresetsManagerSharedData::PresetsManagerSharedData()
{
    UserFolderManager* folders = UserFolderManager::acquire();
    if (KELM_CHECK(folders != nullptr))
        folders->changed.connect(this, &PresetsManagerSharedData::onFoldersChanged);
}

PresetsManagerSharedData::~PresetsManagerSharedData()
{
    // Disconnecting comes first, so that a folder change cannot call into members that are already
    // being torn down. The release below pairs with the acquire in the constructor.
    disconnectAll();
    presets_.clear();
    UserFolderManager::release();
}

void PresetsManagerSharedData::setPresetRoots()
{
    // The user's folder goes in first, because userPresetPath and relative names in
    // fillUserPresetHeader work with roots.front(). Both callers hold lock_.
    userBanks_.roots.clear();
    if (UserFolderManager* folders = UserFolderManager::instance())
        for (int base : {UserFolderManager::kUserBase, UserFolderManager::kCommonBase})
            userBanks_.roots.push_back(folders->presetsFolder(base));
}

void PresetsManagerSharedData::initialise()
{
    MutexLocker hold(lock_);
    // Every new view calls this, but the loading happens once per store.
    if (initialised_)
        return;
    // Banks come first, since buildInstrumentList needs both the presets and the bank instruments
    // they refer to. appendPreset leaves generation_ alone, so the whole setup counts as one
    // change at the end.
    banks_.loadDefaults();
    for (auto& preset : buildFactorySubPresets(uint32_t(presets_.size())))
        appendPreset(std::move(preset));
    buildInstrumentList();
    collectReverbNames();
    setPresetRoots();
    initialised_ = true;
    throttle_.reset();
    ++generation_;
}

// ---- Loading ------------------------------------------------------------------------

BankFileRecord PresetsManagerSharedData::loadBank(std::unique_ptr<UStreamProvider> provider, int32_t origin)
{
    MutexLocker hold(lock_);
    if (!KELM_CHECK(provider != nullptr))
        return BankFileRecord();
    // The name is taken here because the provider is moved away further down. The path identifies
    // the bank, so loading the same file again updates its record instead of adding another.
    const FsPath file(provider->name, true);
    auto found = std::find_if(bankFiles_.begin(), bankFiles_.end(),
        [&](const BankFileRecord& r) { return r.fileRef == file; });
    // A known file asked for with another origin is reported, and its existing record is returned
    // without loading.
    if (found != bankFiles_.end() && !KELM_CHECK(found->origin == origin))
        return *found;
    // An index is kept because push_back may move the records and invalidate the iterator. For a
    // new file found is end(), so the index equals the old size, exactly where push_back puts the
    // record.
    size_t index = size_t(found - bankFiles_.begin());
    if (found == bankFiles_.end()) {
        BankFileRecord record;
        record.origin = origin;
        record.fileRef = file;
        bankFiles_.push_back(record);
    }
    std::vector<std::unique_ptr<Preset>> fresh;
    BankHeader header{bankFiles_[index].title, bankFiles_[index].date, bankFiles_[index].number};
    BankLoadError error;
    banks_.loadBank(std::move(provider), fresh, header, error);
    BankFileRecord& record = bankFiles_[index];
    record.title = header.title;
    record.date = header.date;
    record.number = header.number;
    record.state = error.code;
    // Presets delivered before an error are added as well; the record's state tells how the load
    // ended. generation_ moves even if there were none, so views copy again.
    for (auto& preset : fresh)
        addPreset(std::move(preset));
    ++generation_;
    return record;
}

BankFileRecord PresetsManagerSharedData::loadAddonFile(const FsPath& path)
{
    auto provider = std::make_unique<UStreamProviderForFileData>(path.toString());
    // Held across both steps, so no other thread sees the new presets with the old instrument
    // list.
    MutexLocker hold(lock_);
    BankFileRecord record = loadBank(std::move(provider), 0);
    refresh();
    return record;
}

BankFileRecord PresetsManagerSharedData::loadMemoryBank(const void* data, uint64_t size)
{
    auto provider = std::make_unique<UStreamProviderForMemData>(data, size);
    MutexLocker hold(lock_);
    BankFileRecord record = loadBank(std::move(provider), 0);
    refresh();
    return record;
}

bool PresetsManagerSharedData::loadUserPresetFile(const FsPath& path)
{
    MutexLocker hold(lock_);
    const std::string text = path.toString();
    CFileUStream stream(false);
    std::string error;
    // The file is read into a fresh preset that joins the store only after full success, so a
    // half-read file never replaces a stored one.
    auto preset = std::make_unique<Preset>();
    if (!stream.open(text, "rb")) {
        error = stream.hasError() ? stream.errorText() : "cannot open the file";
    } else {
        preset->reset(2, kPartWhole);
        // Fills in the file reference, which readFxp requires. From here on an empty error text is
        // what counts as success.
        if (!userBanks_.fillUserPresetHeader(path, *preset))
            error = "not a user preset file";
        else
            preset->readFxp(stream, error);
    }
    stream.close();
    if (!error.empty()) {
        // Whatever the store holds stays as it is; the file is tried again when
        // the scanner sees it change.
        warning("uprf", "User preset \"%s\" skipped: %s", text.c_str(), error.c_str());
        return false;
    }
    addPreset(std::move(preset));
    return true;
}

// ---- Folders ------------------------------------------------------------------------

void PresetsManagerSharedData::rescan(bool force)
{
    MutexLocker hold(lock_);
    if (!throttle_.begin(force))
        return;
    scanBoth();
}

void PresetsManagerSharedData::scanBoth()
{
    // Comparing generations shows whether the pass changed anything, so the derived lists are
    // rebuilt once at the end and not for each user preset file.
    const int32_t before = generation_;
    scanAddons();
    scanUserPresets();
    if (generation_ != before)
        refresh();
}

namespace {

// Starts a pass of a scanner over one subfolder of both base folders (the
// all-users one first); a disabled base folder (empty path) is not watched.
// False when there is no user folder manager.
bool startPass(FolderScanner& scanner, FsPath (UserFolderManager::*subfolder)(int) const, int depth)
{
    scanner.resetReported();
    UserFolderManager* folders = UserFolderManager::instance();
    if (!folders)
        return false;
    // PresetList::add replaces an entry of the same bank, name and part, so when files are
    // reported in this order a user's preset takes the place of an all-users one.
    for (int base : {UserFolderManager::kCommonBase, UserFolderManager::kUserBase}) {
        const FsPath folder = (folders->*subfolder)(base);
        if (!folder.isEmpty() && folder.isAbsolute())
            scanner.addRoot(folder, depth);
    }
    return true;
}

} // namespace

void PresetsManagerSharedData::scanAddons()
{
    MutexLocker hold(lock_);
    if (!startPass(addonScanner_, &UserFolderManager::addonsFolder, 1))
        return;
    FolderScanner::Change change;
    while (addonScanner_.nextChange(change)) {
        // Only entries directly in the add-on folder count. A changed svl file is loaded again
        // under its existing record, and a vanished one takes all its presets along.
        if (change.depth != 1)
            continue;
        if (change.state == FolderScanner::Gone)
            removePresetsOfFile(change.path);
        else if (!change.path.isDirectory() && hasExtension(change.path, "svl"))
            loadAddonFile(change.path);
    }
}

void PresetsManagerSharedData::scanUserPresets()
{
    MutexLocker hold(lock_);
    if (!startPass(presetScanner_, &UserFolderManager::presetsFolder, 2))
        return;
    FolderScanner::Change change;
    while (presetScanner_.nextChange(change)) {
        const bool folder = change.path.isDirectory();
        // The expected layout is a bank folder at depth 1 with preset files at depth 2: Jazz
        // updates the bank list and Jazz/Soft.fxp is loaded. A preset file lying directly in the
        // root is passed over.
        if (change.state == FolderScanner::Gone) {
            if (!folder)
                removePresetsOfFile(change.path);
            else if (change.depth == 1)
                userBanks_.removeFolder(change.path);
        } else if (folder) {
            if (change.depth == 1)
                userBanks_.addFolder(change.path, false);
        } else if (change.depth == 2 && (hasExtension(change.path, "fxp") || hasExtension(change.path, "mfxp"))) {
            loadUserPresetFile(change.path);
        }
    }
}

void PresetsManagerSharedData::onFoldersChanged()
{
    MutexLocker hold(lock_);
    // The scanners forget what they have seen, so files in the new folders are all reported as
    // new. Presets of kind 2 are dropped, while those from banks stay.
    addonScanner_.clear();
    presetScanner_.clear();
    userBanks_.banks.clear();
    setPresetRoots();
    // Dropping kind 2 presets needs no refresh by itself, because buildInstrumentList passes over
    // them.
    if (presets_.removeIf([](const Preset& p) { return p.kind == 2; }) > 0)
        ++generation_;
    throttle_.mark();
    // Called directly and not through rescan, so the throttle cannot refuse this scan.
    scanBoth();
}

// ---- Preset list --------------------------------------------------------------------

void PresetsManagerSharedData::addPreset(std::unique_ptr<Preset> preset)
{
    MutexLocker hold(lock_);
    if (!KELM_CHECK(preset != nullptr))
        return;
    presets_.add(std::move(preset));
    ++generation_;
}

// Unlike addPreset, this keeps an equal triple already listed and does not raise generation_; the
// caller has to do that, as initialise does.
void PresetsManagerSharedData::appendPreset(std::unique_ptr<Preset> preset)
{
    MutexLocker hold(lock_);
    presets_.append(std::move(preset));
}

void PresetsManagerSharedData::removePresetsOfFile(const FsPath& path)
{
    MutexLocker hold(lock_);
    // One add-on can supply many presets, and they all go together because they share its path. If
    // none matches, generation_ stays and views need not copy.
    if (presets_.removeIf([&](const Preset& p) { return p.fileRef == path; }) > 0)
        ++generation_;
}

// ---- Derived lists ------------------------------------------------------------------

void PresetsManagerSharedData::buildInstrumentList()
{
    MutexLocker hold(lock_);
    instruments_.clear();
    std::map<std::string, int32_t> groupRanks;
    for (const auto& preset : presets_) {
        const InstrumentKey& key = preset->params.instrumentKey;
        // The first whole-sound preset of an instrument creates its entry and supplies the file
        // reference. The search includes aliases and the match without a name, so near-equal keys
        // do not add a second entry.
        if (preset->kind == 2 || preset->partType != kPartWhole || instruments_.find(key, true))
            continue;
        const BankInstrument* instrument = banks_.findInstrument(key);
        if (!instrument)
            continue;
        InstrumentListEntry entry;
        entry.key = key;
        entry.type = uint32_t(instrument->info.classId);
        entry.text6 = instrument->info.text6;
        entry.group = instrument->info.text1;
        entry.number = uint32_t(instrument->info.registerCounter);
        entry.bankIndex = instrument->bankIndex;
        entry.fileRef = preset->fileRef;
        entry.fromKindZero = preset->kind == 0;
        // A file without a record ranks 1000000, otherwise its number is used, and kinds other
        // than 0 add 10000000. Record number 12 gives 12 for kind 0 and 10000012 for kind 1.
        int32_t rank = 1000000;
        for (const BankFileRecord& record : bankFiles_)
            if (record.fileRef == entry.fileRef)
                rank = int32_t(record.number);
        if (!entry.fromKindZero)
            rank += 10000000;
        entry.rank = rank;
        if (!entry.group.empty()) {
            // A group takes the smallest rank among its members, so ranks 12 and 7 make 7.
            auto [it, added] = groupRanks.emplace(entry.group, rank);
            if (!added)
                it->second = std::min(it->second, rank);
        }
        instruments_.push_back(std::move(entry));
    }
    // Needs a second pass, because a later member can still lower the group's rank after earlier
    // entries were made.
    for (InstrumentListEntry& entry : instruments_)
        if (!entry.group.empty())
            entry.groupRank = groupRanks[entry.group];
    // Sorting comes before the alias step, which holds a pointer into the list. Being stable, it
    // keeps preset order among entries that compare equal.
    std::stable_sort(instruments_.begin(), instruments_.end(), instrumentEntryLess<InstrumentListEntry>);

    // Sounds saved with the first grand model find its successor.
    const InstrumentKey second{"r2", "", ""};
    const InstrumentKey first{"r1", "", ""};
    // The alias is added only when "r2" is listed and "r1" cannot be found in any way. find
    // returns a const key, so the loop compares addresses to reach the entry that owns it.
    if (const InstrumentKey* found = instruments_.find(second, false); found && !instruments_.find(first, true))
        for (InstrumentListEntry& entry : instruments_)
            if (&entry.key == found)
                entry.aliases.push_back({"r1", "", kFirstModelAliasName});
}

void PresetsManagerSharedData::collectReverbNames()
{
    MutexLocker hold(lock_);
    reverbNames_.clear();
    for (const ReverbParams* reverb : banks_.reverbList())
        reverbNames_.emplace_back(reverb->name, reverb->key);
}

void PresetsManagerSharedData::refreshInstrumentNames()
{
    MutexLocker hold(lock_);
    for (size_t i = 0; i < presets_.size(); ++i) {
        Preset& preset = presets_.at(i);
        if (preset.partType != kPartWhole)
            continue;
        if (const InstrumentKey* key = instruments_.find(preset.params.instrumentKey, false))
            preset.params.instrumentKey = *key;
    }
}

void PresetsManagerSharedData::refreshDerivedPresets()
{
    MutexLocker hold(lock_);
    for (size_t i = 0; i < presets_.size(); ++i) {
        Preset& preset = presets_.at(i);
        // A preset whose instrument is not loaded is left alone and tried again at the next
        // refresh, for example after an add-on has brought the instrument.
        if (preset.partType != kPartWhole || !preset.params.derivePending)
            continue;
        if (const BankInstrument* instrument = banks_.findInstrument(preset.params.instrumentKey))
            preset.params.updateDerived(*instrument);
    }
}

void PresetsManagerSharedData::refresh()
{
    MutexLocker hold(lock_);
    // The order matters: refreshInstrumentNames searches the list built here, and
    // refreshDerivedPresets then looks up instruments by the keys it may have replaced.
    buildInstrumentList();
    collectReverbNames();
    refreshInstrumentNames();
    refreshDerivedPresets();
}

// ---- Lookups ------------------------------------------------------------------------

bool PresetsManagerSharedData::findReverb(const ReverbKey& key, const ReverbParams*& reverb, SampleSet& set)
{
    MutexLocker hold(lock_);
    // Cleared first, so a failed lookup does not leave the caller with an old pointer. The warning
    // about an empty list appears once in the life of the store.
    reverb = nullptr;
    if (banks_.reverbList().empty()) {
        if (!reportedNoReverb_)
            warning("nrvl", "no reverbs loaded!");
        reportedNoReverb_ = true;
        return false;
    }
    reverb = banks_.findReverb(key);
    // This kind also needs a sample. If that cannot be added, the result is false although reverb
    // is set, so callers must check the return value and not just the pointer.
    if (reverb && reverb->kind == 2)
        return banks_.addSample(set, false, reverb->named.name, 6, 0);
    return reverb != nullptr;
}

const ReverbParams* PresetsManagerSharedData::defaultReverb()
{
    MutexLocker hold(lock_);
    const auto reverbs = banks_.reverbList();
    // The first reverb of the list serves as the default, or null when none is loaded.
    return reverbs.empty() ? nullptr : reverbs.front();
}

// Gathers the samples an instrument needs and stops at the first required one that is missing. The
// result covers the key positions, sample kind 2 and the model entries; what is added after those
// does not change it.
bool PresetsManagerSharedData::instrumentSamples(const InstrumentKey& key, const BankInstrument*& instrument,
    SampleSet& set)
{
    MutexLocker hold(lock_);
    instrument = banks_.findInstrument(key);
    bool ok = instrument != nullptr;
    const std::string setName = instrument ? instrument->sampleSetName : std::string();
    // ok takes the result of each addSample call, so it tells after the loop whether the break was
    // taken. An instrument without key positions leaves it true.
    if (instrument)
        for (uint32_t id : instrument->keyPositions)
            if (!(ok = banks_.addSample(set, true, setName, 1, int32_t(id))))
                break;
    // A missing pedal noise leaves the set playable: the pedal stage plays
    // without it and says so once.
    if (ok && (ok = banks_.addSample(set, true, setName, 2, 0))) {
        banks_.addSample(set, true, setName, 3, 0);
        banks_.addSample(set, true, setName, 4, 0);
    }
    // ok can be true here only if an instrument was found, which is what allows the pointer to be
    // used without another test.
    if (ok)
        for (const ModelEntryRecord& entry : instrument->modelEntries) {
            // Works on a copy, so the bank's record is not changed. With an index list of 3 and 5
            // and impulse items 5, 8 and -1, the ids become 3, 5 and 8: repeats and values outside
            // 0 to 65535 are left out.
            std::vector<int32_t> ids(entry.indexList.begin(), entry.indexList.end());
            // The cabinet convolves the record's impulse items: they are needed too.
            for (float item : entry.impulseItems())
                if (item >= 0.0f && item < 65536.0f && std::find(ids.begin(), ids.end(), int32_t(item)) == ids.end())
                    ids.push_back(int32_t(item));
            for (int32_t id : ids)
                if (!(ok = banks_.addSample(set, true, setName, 5, id)))
                    break;
            // Carries the break of the inner loop outwards, so later model entries are not tried
            // after a missing sample.
            if (!ok)
                break;
        }
    banks_.addSample(set, true, setName, 7, 0);
    banks_.addSample(set, false, setName, 10, 0);
    // If the instrument's own set lacks this sample, the "-default-" set is tried, and only the
    // absence of both is reported as an internal error.
    if (!banks_.addSample(set, true, setName, 9, 0) && !banks_.addSample(set, true, "-default-", 9, 0))
        KELM_INTERNAL_ERROR();
    banks_.collectSamples(set, true, setName, 8);
    return ok;
}

void PresetsManagerSharedData::setOwnerName(const std::string& name)
{
    MutexLocker hold(lock_);
    ownerName_ = name;
}

// Returns a copy made under the lock, so the caller can use the text while another thread sets a
// new one.
std::string PresetsManagerSharedData::ownerName()
{
    MutexLocker hold(lock_);
    return ownerName_;
}

void PresetsManagerSharedData::setScanClock(ScanClock clock)
{
    // rescan reads the clock under this same lock, so it cannot change in the middle of a throttle
    // test.
    MutexLocker hold(lock_);
    throttle_.setClock(clock);
}

} // namespace kelm
