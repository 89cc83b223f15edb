// Lazily created, process-wide instance of a class. T derives from CSingleton<T> and
// has a default constructor. Every shared library that compiles this header gets its
// own instance per T.
#pragma once

#include <atomic>
#include <mutex>

namespace Norvak {

template <class T>
class CSingleton {
public:
    // The instance, created on first use. The unlocked fast path sees either no
    // pointer or a completely constructed object (release store, acquire load).
    static T* GetInstance()
    {
        if (T* existing = instance_.load(std::memory_order_acquire))
            return existing;
        std::lock_guard<std::mutex> lock(mutex_);
        T* current = instance_.load(std::memory_order_relaxed);
        if (!current) {
            current = new T();
            instance_.store(current, std::memory_order_release);
        }
        return current;
    }

    // Same as GetInstance; some callers use this spelling.
    static T* Instance() { return GetInstance(); }

    // Destroys the instance, if any; the next GetInstance creates a new one. Must not
    // run while other threads still use the instance.
    static void Kill()
    {
        if (!instance_.load(std::memory_order_acquire))
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        delete instance_.exchange(nullptr, std::memory_order_acq_rel);
    }

    // True while an instance exists (does not create one).
    static bool Exists() { return instance_.load(std::memory_order_acquire) != nullptr; }

    virtual ~CSingleton() = default;

protected:
    CSingleton() = default;
    CSingleton(const CSingleton&) = delete;
    CSingleton& operator=(const CSingleton&) = delete;

private:
    static inline std::atomic<T*> instance_{nullptr};
    static inline std::mutex mutex_;
};

} // namespace Norvak

using Norvak::CSingleton;
