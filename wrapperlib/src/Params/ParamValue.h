// The value of one parameter: a 32-bit float (host-visible parameters and numeric
// internal ones) or an opaque byte blob (texts, paths, serialised lists, whose layout
// belongs to the parameter's owner). Blobs of at most 8 bytes live inside the value;
// larger ones in a heap buffer owned by the value, kept across rewrites of similar
// size (reuse while size <= capacity <= 2 x size).
//
// Overwrite is the real-time write: it never allocates, never grows a blob, never
// logs (faults are counted, see ParamFaults.h) and never throws; a refused write
// leaves the value as it was. SetData and Assign may allocate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Norvak {
namespace Processor {
namespace ParamKind {
// The kind of a parameter value.
enum mType : int32_t {
    kType_Data = 0,
    kType_Float = 1,
};
} // namespace ParamKind
} // namespace Processor

namespace WrapperLib {

class ParamValue {
public:
    ParamValue(float value = 0.0f) noexcept; // NOLINT: a float converts implicitly
    // A copy is a fresh float followed by Assign.
    ParamValue(const ParamValue& other);
    ParamValue& operator=(const ParamValue& other);
    virtual ~ParamValue();

    // Makes the value a blob of `size` bytes copied from `bytes`, or zeros when
    // `bytes` is null.
    void SetData(const void* bytes, uint64_t size);
    // Copies the other's kind and contents.
    ParamValue& Assign(const ParamValue& other);
    void SetFloat(float value) noexcept;

    // Kinds differ: false. Floats: equal or both unordered (NaN equals anything).
    // Blobs: same size and bytes.
    bool operator==(const ParamValue& other) const noexcept;
    // True only for a float equal to `value` (same test); a blob logs an assertion.
    bool EqualsFloat(float value) const noexcept;
    // The float; 0.0 (and an assertion log) for a blob.
    float GetFloat() const noexcept;
    // Pointer to the bytes (the inline float for a float) and their count.
    void GetData(const void*& outData, uint64_t& outSize) const noexcept;
    const uint8_t* Bytes() const noexcept;
    // Copies min(size, bufferSize) bytes (4 for a float) into `buffer`.
    void CopyDataTo(void* buffer, uint64_t bufferSize) const noexcept;
    uint64_t GetDataSize() const noexcept { return mDataByteSize; }
    int32_t GetType() const noexcept { return mType; }
    bool IsFloat() const noexcept { return mType == Processor::ParamKind::kType_Float; }
    bool IsData() const noexcept { return mType == Processor::ParamKind::kType_Data; }
    // Heap capacity while the blob is on the heap, else 0.
    uint64_t Capacity() const noexcept { return OnHeap() ? capacity : 0; }
    bool OnHeap() const noexcept { return IsData() && mDataByteSize > kInlineSize; }

    // Writes a value received from outside into the existing storage:
    // - null bytes: false;
    // - kind float: needs size 4; a larger size stores the first 4 bytes and answers
    //   false, a smaller one is refused (nothing is read past `size`);
    // - kind data: the value must already be a blob of at least `size` bytes; the
    //   blob is zeroed and the bytes copied to its front (its size is kept);
    // - another kind: false.
    bool Overwrite(const void* bytes, int32_t kind, uint64_t size) noexcept;

    static constexpr uint64_t kInlineSize = 8;

private:
    uint8_t* Storage() noexcept { return OnHeap() ? heap : inlineBytes; }
    void ReleaseHeap() noexcept;

    union {
        uint8_t inlineBytes[kInlineSize];
        float floatValue;
        uint8_t* heap;
    };
    uint64_t capacity = 0;
    uint64_t mDataByteSize = 4;
    int32_t mType = Processor::ParamKind::kType_Float;
};

// "Multi" for a non-zero flag, else "Single".
const char* PresetModeName(int multi) noexcept;

} // namespace WrapperLib
} // namespace Norvak
