// Storage for a process-wide table that must outlive every static destructor.
//
// At process exit the static objects of every library are destroyed in the reverse
// order of their construction, and a host may still call into a module from its own
// static destructors after the module's statics have gone (a host that keeps the
// module in a global object and leaves the module when that object dies). A table
// reached through ProcessLifetime is built on first use in static storage and never
// destroyed: it stays valid until the process ends or the module is unmapped. Its
// owner frees whatever the table holds on the heap before the module is unloaded.
#pragma once

#include <new>

namespace Norvak {

// The one table of type T, built on the first call (thread-safe, like any
// function-local static) and never destroyed.
template <class T>
T& ProcessLifetime()
{
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* const object = ::new (static_cast<void*>(storage)) T();
    return *object;
}

} // namespace Norvak
