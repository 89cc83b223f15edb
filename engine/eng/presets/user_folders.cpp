/*
 * Works out the per-user and the shared base folder and keeps both in one counted, process-wide
 * object. Creating, counting and destroying it happen under the library mutex, with the object's
 * own lock_ taken second; the path accessors take lock_ alone and all go through baseFolder.
 * refresh computes both paths anew, stores those that differ and signals the receivers afterwards.
 */
#include "eng/presets/user_folders.h"

#include <atomic>

#include "bas/error.h"
#include "eng/presets/presets.h"

namespace kelm {

namespace {

// The one manager of the process; changed only under the library mutex, read
// without it (instance() is called under the stores' locks, which the library
// mutex precedes).
std::atomic<UserFolderManager*> g_manager{nullptr};

bool validBase(int base) { return base == UserFolderManager::kUserBase || base == UserFolderManager::kCommonBase; }

} // namespace

// Runs inside acquire before the pointer is published, so the paths are filled in without taking
// lock_.
UserFolderManager::UserFolderManager()
{
    ready_ = true;
    for (int i = 0; i < 2; ++i)
        baseFolders_[i] = locateBaseFolder(i);
}

UserFolderManager::~UserFolderManager()
{
    // Slots must not outlive the manager: drop every connection first.
    changed.disconnectAll();
}

UserFolderManager* UserFolderManager::acquire()
{
    MutexLocker library(libraryMutex());
    UserFolderManager* manager = g_manager.load();
    if (!manager) {
        manager = new UserFolderManager();
        g_manager.store(manager);
    }
    MutexLocker self(manager->lock_);
    ++manager->users_;
    return manager;
}

void UserFolderManager::release()
{
    // Under the library mutex too, so that an acquire never meets a manager that
    // is being destroyed.
    MutexLocker library(libraryMutex());
    UserFolderManager* manager = g_manager.load();
    if (!KELM_CHECK(manager != nullptr))
        return;
    {
        // The inner block must end before the delete, because this locker holds a mutex that is a
        // member of the manager.
        MutexLocker self(manager->lock_);
        if (!KELM_CHECK(manager->users_ > 0))
            return;
        if (--manager->users_ > 0)
            return;
    }
    // Cleared before the delete, so that a later instance() or exists(), which take no lock, reads
    // null and not a dangling pointer.
    g_manager.store(nullptr);
    delete manager;
}

UserFolderManager* UserFolderManager::instance()
{
    UserFolderManager* manager = g_manager.load();
    KELM_CHECK(manager != nullptr);
    return manager;
}

bool UserFolderManager::exists()
{
    return g_manager.load() != nullptr;
}

int UserFolderManager::userCount() const
{
    MutexLocker self(lock_);
    return users_;
}

FsPath UserFolderManager::locateBaseFolder(int base)
{
    if (!KELM_CHECK(validBase(base)))
        return {};
    const std::string root = specialFolder(base == kUserBase ? kUserDataFolder : kCommonDataFolder);
    FsPath path(root, false);
    // A relative folder would follow the host's current folder: disable instead.
    if (root.empty() || !path.isValid() || !path.isAbsolute())
        return {};
    const std::string vendor = appVendor();
    const std::string product = appBaseName();
    if (vendor.empty() && product.empty())
        return {};
    // An empty name drops its level: data folder /d with vendor V and product P gives /d/V/P, with
    // the product alone /d/P.
    for (const std::string& name : {vendor, product})
        if (!name.empty())
            path = joinPath(path, presetFileName(name));
    return path.isValid() ? path : FsPath();
}

FsPath UserFolderManager::baseFolder(int base) const
{
    if (!KELM_CHECK(ready_) || !KELM_CHECK(validBase(base)))
        return {};
    // The caller gets a copy made under the lock, since refresh may replace the stored path from
    // another thread.
    MutexLocker self(lock_);
    return baseFolders_[base];
}

bool UserFolderManager::hasUserFolder(int base) const
{
    return !baseFolder(base).isEmpty();
}

FsPath UserFolderManager::subfolder(int base, const char* name) const
{
    const FsPath root = baseFolder(base);
    return root.isEmpty() ? FsPath() : joinPath(root, name);
}

FsPath UserFolderManager::addonsFolder(int base) const { return subfolder(base, "Addons"); }

FsPath UserFolderManager::presetsFolder(int base) const { return subfolder(base, "Presets"); }

FsPath UserFolderManager::midiMappingsFolder() const { return subfolder(kUserBase, "MidiMappings"); }

bool UserFolderManager::refresh()
{
    // Located before lock_ is taken, so the accessors of other threads do not wait for the system
    // lookup.
    const FsPath located[2] = {locateBaseFolder(0), locateBaseFolder(1)};
    bool moved = false;
    {
        MutexLocker self(lock_);
        for (int i = 0; i < 2; ++i) {
            if (!(located[i] == baseFolders_[i])) {
                baseFolders_[i] = located[i];
                moved = true;
            }
        }
    }
    // Emitted once even when both bases moved, and after lock_ is released, because a receiver
    // that asks for its folder takes lock_ again.
    if (moved)
        changed.emit();
    return moved;
}

void UserFolderManager::notifyChanged() { changed.emit(); }

} // namespace kelm
