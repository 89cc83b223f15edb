// Change-tracked value holders: derived model objects compare stamps to decide
// what to recompute.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <type_traits>

namespace kelm {

class AbstractTimeStamped {
public:
    virtual ~AbstractTimeStamped() = default;
    // The dump form of the value.
    virtual void writeTo(std::ostream& out) const { out << "not writable!"; }
    uint64_t stamp() const { return stamp_; }

    // For model elements (whose stamp is that of their last recomputation):
    // true when never computed or when an input was stamped at or after it.
    bool needsRecompute(std::initializer_list<const AbstractTimeStamped*> inputs) const
    {
        if (stamp_ == 0) return true;
        for (const AbstractTimeStamped* in : inputs)
            if (in->stamp_ >= stamp_) return true;
        return false;
    }
    bool changedSince(const AbstractTimeStamped& element) const { return element.stamp_ == 0 || stamp_ >= element.stamp_; }

protected:
    void renewStamp() { stamp_ = nextStamp(); }
    static uint64_t nextStamp() { return counter().fetch_add(1, std::memory_order_relaxed) + 1; }
    uint64_t stamp_ = 0; // 0: never set

private:
    static std::atomic<uint64_t>& counter()
    {
        static std::atomic<uint64_t> c{0};
        return c;
    }
};

template <class T>
class TimeStamped : public AbstractTimeStamped {
public:
    // Stores and stamps v unless the holder was stamped before with an equal
    // value. A not-a-number float is refused; a stored one compares unequal to
    // anything, so the next number always counts as a change. Returns whether
    // the value changed.
    bool set(const T& v)
    {
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(v)) return false;
        }
        if (stamp_ != 0 && value_ == v) return false;
        value_ = v;
        stamp_ = nextStamp();
        return true;
    }
    const T& value() const { return value_; }

    void writeTo(std::ostream& out) const override
    {
        if constexpr (std::is_arithmetic_v<T>)
            out << value_;
        else
            AbstractTimeStamped::writeTo(out);
    }

private:
    T value_{};
};

} // namespace kelm
