// Where the engine finds its users' files: the process-wide user folder manager.
//
// Two base folders, each <data folder>/<vendor>/<product>:
//   0  the current user's data folder ($XDG_DATA_HOME, folder kind 3)
//   1  the data folder shared by all users (first of $XDG_DATA_DIRS, kind 6)
// and below them "Addons" (instrument add-on banks), "Presets" (user presets) and,
// for base folder 0 only, "MidiMappings".
//
// The manager only computes paths; it creates no folder. A base folder is
// disabled when the system gives no absolute data folder or when the host gave
// neither a vendor nor a product name: its accessors then answer an empty path and
// callers scan nothing there. The vendor and product names are made safe as single
// folder names (the file-name sanitiser of the presets), so no host text can lead
// the paths out of the data folder.
//
// Counted singleton: acquire() creates it under the library mutex and counts a
// user; release() uncounts, and the last release destroys it (every slot connected
// to `changed` is disconnected then). Lock order: this manager's lock is taken
// last; `changed` is emitted with no lock of the manager held.
#pragma once

#include "bas/fstools.h"
#include "bas/mutex.h"
#include "bas/sigslot.h"

namespace kelm {

class UserFolderManager {
public:
    static constexpr int kUserBase = 0;
    static constexpr int kCommonBase = 1;

    // Creates the manager when none exists and counts one user; returns it.
    static UserFolderManager* acquire();
    // Uncounts one user; the last one destroys the manager. Without a manager or
    // without a user: internal error, nothing happens.
    static void release();
    // The manager; null (and an internal error) when none exists.
    static UserFolderManager* instance();
    // Whether a manager exists now (no report).
    static bool exists();

    // Receivers connect a member slot without arguments; the same slot of the same
    // receiver is connected once.
    sigslot::Signal0 changed;

    // The subfolders of base folder `base` (kUserBase or kCommonBase; another index
    // is an internal error), as directory paths; empty when that base is disabled.
    FsPath addonsFolder(int base) const;
    FsPath presetsFolder(int base) const;
    // "MidiMappings" below the per-user base folder; empty when it is disabled.
    FsPath midiMappingsFolder() const;
    // The base folder itself; empty when disabled.
    FsPath baseFolder(int base) const;

    // Whether base folder `base` is usable (a per-user folder exists by default).
    bool hasUserFolder(int base = kUserBase) const;

    // Computes both base folders again from the current identity and system
    // folders; when one of them moved, emits `changed` (the stores rescan) and
    // returns true.
    bool refresh();
    // Emits `changed` without computing anything (user files were replaced).
    void notifyChanged();

    int userCount() const;

    // Base folder `base` as the identity and system folders give it now; empty
    // when it would be disabled.
    static FsPath locateBaseFolder(int base);

private:
    UserFolderManager();
    ~UserFolderManager();
    UserFolderManager(const UserFolderManager&) = delete;
    UserFolderManager& operator=(const UserFolderManager&) = delete;

    FsPath subfolder(int base, const char* name) const;

    mutable Mutex lock_;
    int users_ = 0;
    FsPath baseFolders_[2];
    bool ready_ = false;
};

// Holds one user of the manager for its scope.
class UserFolderUser {
public:
    UserFolderUser() : manager_(UserFolderManager::acquire()) {}
    ~UserFolderUser()
    {
        if (manager_)
            UserFolderManager::release();
    }
    UserFolderUser(const UserFolderUser&) = delete;
    UserFolderUser& operator=(const UserFolderUser&) = delete;

    UserFolderManager* operator->() const { return manager_; }
    UserFolderManager* get() const { return manager_; }

private:
    UserFolderManager* manager_;
};

} // namespace kelm
