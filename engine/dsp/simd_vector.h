// SimdVector: the engine's aligned float array, padded to whole blocks of four
// floats so that every kernel runs over whole 16-byte blocks without a scalar
// tail. It owns its storage, or is a view over caller memory, or holds storage
// taken from an arena; the kind of storage decides what may be done with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelm {

class Arena;

// Block kernels over raw storage (counts are 16-byte blocks of four floats).
void simdZero(float* p, size_t blocks);
void simdCopy(float* destination, const float* source, size_t blocks);
void simdAdd(float* destination, const float* source, size_t blocks);
// Writes the poison pattern {+inf, -inf, NaN 0x7FC00000, NaN 0x7FC00001}.
void simdPoison(float* p, size_t blocks);

// d += s, d += s * gain and d += a + b over n floats at any alignment: vector code
// while the pointers allow it, plain code for the rest. Every element is rounded
// exactly as the plain loop rounds it.
void simdAddFloats(float* d, const float* s, size_t n);
void simdAddScaledFloats(float* d, const float* s, float gain, size_t n);
void simdAddSumFloats(float* d, const float* a, const float* b, size_t n);

// The largest magnitude of n floats at any alignment, or infinity when one of
// them is not a number.
float simdPeakOrInfinity(const float* s, size_t n);

// Misuse (a size mismatch, growing a view, a misaligned view...) is reported as
// an internal error and the operation is refused: the vector stays as it was.
class SimdVector {
public:
    enum : uint32_t { Borrowed = 1u,
        Owned = 2u };
    // Largest element count a vector may hold.
    static constexpr size_t kMaxSize = 0x7FFFFFFE;

    SimdVector() = default;
    explicit SimdVector(size_t n);
    // Storage from the arena (32-byte aligned), never freed by the vector.
    SimdVector(size_t n, Arena& arena);
    SimdVector(const SimdVector& other);
    SimdVector(const float* first, size_t count);
    // Takes over the other vector's storage, whatever its kind; the other is left
    // empty and owned.
    SimdVector(SimdVector&& other) noexcept
        : data(other.data), size(other.size), vectors(other.vectors), capacity(other.capacity), flags(other.flags)
    {
        other.data = nullptr;
        other.size = other.vectors = other.capacity = 0;
        other.flags = Owned;
    }
    ~SimdVector() { release(); }

    // Copies contents (same as assign); the storage kind of this vector stays.
    SimdVector& operator=(const SimdVector& other)
    {
        if (this != &other) assign(other);
        return *this;
    }

    // Storage.
    void release();
    void reallocate(size_t n);
    void resize(size_t n);
    void setSizeWithinCapacity(size_t n);
    void allocateFromArena(size_t n, Arena& arena);
    void borrow(size_t n, float* pointer);
    void borrowReplacing(size_t n, float* pointer);
    void assign(const SimdVector& other);
    void assign(const SimdVector& other, Arena& arena);
    // Exchanges storage with a vector of the same kind; false when refused.
    bool swap(SimdVector& other);

    // Arithmetic over all blocks, padding included.
    void add(const SimdVector& other);
    void addScaled(const SimdVector& other, float gain);
    void setScaled(const SimdVector& other, float gain);
    void scale(float gain);
    void fill(float value);
    void flushDenormals();

    // Measures.
    float energy() const;
    bool isZero() const { return energy() == 0; }
    float peak() const;
    void minMax(float& smallest, float& largest) const;
    float maxAbsDifference(const SimdVector& other) const;
    bool differs(const SimdVector& other) const;
    bool allBelow(float level) const;
    bool isPaddingZero() const;

    float* data = nullptr;
    size_t size = 0;
    size_t vectors = 0;
    size_t capacity = 0;
    uint32_t flags = Owned;

    bool empty() const { return size == 0; }
    float& operator[](size_t i) { return data[i]; }
    const float& operator[](size_t i) const { return data[i]; }
    float* begin() { return data; }
    float* end() { return data + size; }
    const float* begin() const { return data; }
    const float* end() const { return data + size; }

private:
    void zeroPadding();
};

} // namespace kelm
