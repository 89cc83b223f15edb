/*
 * Keeps one shared list of MIDI mapping sets in step with the user's folder and hands deep copies
 * of it to engine instances. A manager takes a counted reference, has the built-in sets created,
 * then fetches; the fetch may rescan the folder, and file changes reach the list through loadFile,
 * removeFile and addSet. The generation counter links both sides: it rises when the list changes,
 * and a fetch copies when the caller's number differs. Store methods call one another with the
 * store's lock held, so that lock must be recursive.
 */
#include "eng/midi/midi_mappings_manager.h"

#include <algorithm>

#include "bas/ustream.h"
#include "eng/params/param_ref.h"
#include "eng/presets/user_folders.h"
#include "eng/storage/archive.h"

namespace kelm {

namespace {

// The process-wide store; read and written under the library mutex.
MidiMappingsManagerSharedData* theStore = nullptr;

} // namespace

// ---- The store ----------------------------------------------------------------------

MidiMappingsManagerSharedData* MidiMappingsManagerSharedData::acquire()
{
    MutexLocker library(libraryMutex());
    if (!theStore) theStore = new MidiMappingsManagerSharedData();
    MutexLocker hold(theStore->lock_);
    ++theStore->users_;
    return theStore;
}

void MidiMappingsManagerSharedData::release()
{
    // The library mutex first, as acquire takes it: the last release and a new
    // acquire cannot interleave.
    MutexLocker library(libraryMutex());
    if (!KELM_CHECK(this == theStore)) return;
    bool last = false;
    {
        // Scoped so that lock_ is free again before the delete below, which destroys the mutex
        // along with the store. The library mutex stays held, so acquire waits until theStore is
        // null.
        MutexLocker hold(lock_);
        if (!KELM_CHECK(users_ > 0)) return;
        last = --users_ == 0;
    }
    if (last) {
        theStore = nullptr;
        delete this;
    }
}

MidiMappingsManagerSharedData* MidiMappingsManagerSharedData::current()
{
    MutexLocker library(libraryMutex());
    return theStore;
}

MidiMappingsManagerSharedData::MidiMappingsManagerSharedData()
{
    // Mapping files name parameters: the registry must live as long as the store.
    registryHeld_ = ParamRegistry::acquire();
    folders_ = UserFolderManager::acquire();
    if (KELM_CHECK(folders_ != nullptr)) folders_->changed.connect(this, &MidiMappingsManagerSharedData::onUserFolderChanged);
}

MidiMappingsManagerSharedData::~MidiMappingsManagerSharedData()
{
    // Disconnecting comes first, so a folder change cannot call the slot while members are being
    // torn down. The sets go before the registry reference because they name its parameters.
    disconnectAll();
    sets_.clear();
    if (folders_) UserFolderManager::release();
    if (registryHeld_) ParamRegistry::release();
}

int32_t MidiMappingsManagerSharedData::users()
{
    MutexLocker hold(lock_);
    return users_;
}

uint32_t MidiMappingsManagerSharedData::generation()
{
    MutexLocker hold(lock_);
    return generation_;
}

void MidiMappingsManagerSharedData::setClock(ScanClock clock)
{
    MutexLocker hold(lock_);
    throttle_.setClock(clock);
}

void MidiMappingsManagerSharedData::ensureDefaultSets()
{
    MutexLocker hold(lock_);
    if (defaultsCreated_) return;
    createDefaultSets();
    defaultsCreated_ = true;
    throttle_.reset();
    ++generation_;
}

void MidiMappingsManagerSharedData::createDefaultSets()
{
    MutexLocker hold(lock_);
    if (!KELM_CHECK(sets_.empty())) return;
    for (int which : {MidiMappingSet::kMinimalistic, MidiMappingSet::kFullFeatured}) {
        auto stored = std::make_unique<StoredMidiMappingSet>();
        stored->set.makeDefault(which);
        stored->builtIn = true;
        addSet(std::move(stored));
    }
}

bool MidiMappingsManagerSharedData::fetchSets(StoredMidiMappingSets& out, bool force, uint32_t& generation)
{
    MutexLocker hold(lock_);
    if (throttle_.begin(force)) rescan();
    if (generation_ == generation) return false;
    out.clear();
    out.reserve(sets_.size());
    // Copies are made under the lock, so the caller can later read its sets without it, whatever a
    // rescan does to the originals.
    for (const auto& s : sets_) out.push_back(std::make_unique<StoredMidiMappingSet>(*s));
    generation = generation_;
    return true;
}

void MidiMappingsManagerSharedData::rescan()
{
    MutexLocker hold(lock_);
    if (!folders_ || !folders_->hasUserFolder()) return;
    scanner_.resetReported();
    scanner_.addRoot(folders_->midiMappingsFolder(), 1);
    FolderScanner::Change change;
    while (scanner_.nextChange(change)) {
        if (change.path.isDirectory() || change.depth != 1 || !hasExtension(change.path, "svlm")) continue;
        if (change.state == FolderScanner::Gone)
            removeFile(change.path);
        else if (change.state == FolderScanner::New || change.state == FolderScanner::Modified)
            loadFile(change.path);
    }
}

void MidiMappingsManagerSharedData::loadFile(const FsPath& path)
{
    MutexLocker hold(lock_);
    if (!path.isValid()) return;
    const std::string text = path.toString();
    CFileUStream stream(false);
    std::string error;
    auto stored = std::make_unique<StoredMidiMappingSet>();
    // Read while the store's lock is held: a FIFO or a device named like a
    // mapping file must not block every instance.
    if (!stream.openRegularFile(text)) {
        error = stream.hasError() ? stream.errorText() : "cannot open the file";
    } else {
        // The name comes from the file's stem and is set here because read leaves it alone; addSet
        // later finds duplicates by this name.
        stored->set.name = path.stemFromEnd(0);
        stored->file = path;
        Archive archive(&stream, true);
        stored->set.read(archive, true);
        error = archive.errorText();
    }
    stream.close();
    if (!error.empty()) {
        warning("mmfl", "MIDI mapping file \"%s\" skipped: %s", text.c_str(), error.c_str());
        return;
    }
    stored->set.sort();
    addSet(std::move(stored));
}

void MidiMappingsManagerSharedData::removeFile(const FsPath& path)
{
    MutexLocker hold(lock_);
    // Matching goes by path, not by name, and the generation rises only when a set was erased, so
    // a file that never loaded causes no new copies.
    if (std::erase_if(sets_, [&path](const auto& s) { return s->file == path; }) > 0) ++generation_;
}

void MidiMappingsManagerSharedData::addSet(std::unique_ptr<StoredMidiMappingSet> set)
{
    MutexLocker hold(lock_);
    if (!KELM_CHECK(set != nullptr)) return;
    for (auto& s : sets_) {
        if (!KELM_CHECK(s != nullptr)) return;
        // The first set with the same name decides the outcome, so addSet never leaves two sets of
        // one name in the list.
        if (s->set.name != set->set.name) continue;
        // A file never replaces a built-in set; a newer file replaces in place.
        if (!s->builtIn) s = std::move(set);
        ++generation_;
        return;
    }
    sets_.push_back(std::move(set));
    ++generation_;
}

void MidiMappingsManagerSharedData::onUserFolderChanged()
{
    MutexLocker hold(lock_);
    scanner_.clear();
    // The list has to be empty here, since createDefaultSets refuses to run otherwise. Its addSet
    // calls raise the generation, so managers pick up the new list at their next fetch.
    sets_.clear();
    createDefaultSets();
    throttle_.mark();
    rescan();
}

// ---- One instance's view ------------------------------------------------------------

MidiMappingsManager::MidiMappingsManager() : store_(MidiMappingsManagerSharedData::acquire())
{
    // The built-in sets must exist before the forced fetch scans: files are appended behind them,
    // which keeps a built-in set at the front for firstSet, and createDefaultSets expects an empty
    // list.
    store_->ensureDefaultSets();
    if (store_->fetchSets(sets_, true, generation_)) changed.emit();
}

MidiMappingsManager::~MidiMappingsManager()
{
    sets_.clear();
    store_->release();
    store_ = nullptr;
    changed.disconnectAll();
    cookie_.check();
}

const MidiMappingSet& MidiMappingsManager::firstSet() const
{
    static const MidiMappingSet empty;
    if (!KELM_CHECK(!sets_.empty())) return empty;
    return sets_.front()->set;
}

} // namespace kelm
