// A program the host chose (the program parameter, or a VST2 host's program) on its
// way through the preset loader.
//
// The rule: a program loads inside the host's own call that chose it, and the host
// hears its values there. While its load waits in the loader instead (for the
// engine: its file, and no other load took its place), the controller's tick polls
// the loader whatever view is open, and a state the host restores before it lands
// replaces it (the waiting load is dropped). When it loaded inside the host's call
// and the host lends no run loop, until the next tick a state the host restores is
// told the same way. While its values are applied (`Applying`), what they move is the
// program's, no gesture of the user's. Message thread only.
#pragma once

#include <string>

namespace Norvak {
namespace WrapperLib {

class HostProgramLoad {
public:
    // The program of file `path` went to the loader; `waits`: the loader holds it.
    void Chosen(const std::string& path, bool waits)
    {
        waits_ = waits;
        path_ = path;
    }
    // At a tick: whether the load still waits; it does no more once the loader
    // holds no file (`held` null) or another one.
    bool Settle(const std::string* held)
    {
        if (waits_ && !(held && *held == path_)) waits_ = false; // loaded, given up, or replaced
        return waits_;
    }
    // A restored state replaces the waiting load: true when the loader still holds
    // its file (`held`; null for none), which the caller then drops.
    bool Drop(const std::string* held)
    {
        if (!waits_) return false;
        waits_ = false;
        return held && *held == path_;
    }
    const std::string& Path() const { return path_; }

    // The program loaded inside the host's call and the host heard its values there.
    void ToldInCall() { toldInCall_ = true; }
    bool WasToldInCall() const { return toldInCall_; }
    // A tick came: from here on ticks tell the host.
    void Ticked() { toldInCall_ = false; }

    // While it lives (when `on`), the values a preset load changes are a program's
    // the host chose. Nests.
    class Applying {
    public:
        Applying(HostProgramLoad& load, bool on) : load_(load), was_(load.applying_) { load_.applying_ = was_ || on; }
        ~Applying() { load_.applying_ = was_; }
        Applying(const Applying&) = delete;
        Applying& operator=(const Applying&) = delete;

    private:
        HostProgramLoad& load_;
        const bool was_;
    };
    bool IsApplying() const { return applying_; }

private:
    bool waits_ = false;
    bool toldInCall_ = false;
    bool applying_ = false;
    std::string path_;
};

} // namespace WrapperLib
} // namespace Norvak
