/*
 * Stores a tagged value whose kind and byte size together decide which union member is live: a
 * float, up to 8 inline bytes, or an owned heap pointer. Reads and writes find their bytes through
 * that one test, so kind and size must change only after the old storage has been dealt with.
 * Copying goes through Assign, which hands over to SetFloat or SetData. Overwrite works within the
 * storage already present and reports refusals through NoteParamFault, apart from null input.
 */
#include "Params/ParamValue.h"

#include "Log.h"
#include "Params/ParamFaults.h"

#include <cmath>
#include <cstring>

namespace Norvak {
namespace WrapperLib {

using Processor::ParamKind::kType_Data;
using Processor::ParamKind::kType_Float;

namespace {

bool FloatsMatch(float a, float b) noexcept
{
    // Ordinary equality also makes 0.0 and -0.0 match, although their bytes differ.
    return std::isunordered(a, b) || a == b;
}

} // namespace

ParamValue::ParamValue(float value) noexcept : inlineBytes{}
{
    floatValue = value;
}

// Assign may release old storage, so the members must already describe a valid value that owns no
// heap.
ParamValue::ParamValue(const ParamValue& other) : ParamValue(0.0f)
{
    Assign(other);
}

ParamValue& ParamValue::operator=(const ParamValue& other)
{
    return Assign(other);
}

ParamValue::~ParamValue()
{
    ReleaseHeap();
}

void ParamValue::ReleaseHeap() noexcept
{
    // OnHeap reads the current kind and size, so callers must run this before updating either;
    // otherwise a buffer could leak or inline bytes be freed as a pointer.
    if (OnHeap()) {
        delete[] heap;
        heap = nullptr;
    }
    capacity = 0;
}

void ParamValue::SetData(const void* bytes, uint64_t size)
{
    if (size > kInlineSize) {
        // With capacity 100, a size of 60 reuses the buffer (120 >= 100), while 40 gets a new one
        // (80 < 100), so a much smaller blob doesn't hold on to a large buffer.
        const bool reuse = OnHeap() && capacity >= size && size * 2 >= capacity;
        // The source may lie in the buffer being replaced: copy before releasing it.
        uint8_t* target = reuse ? heap : new uint8_t[size];
        if (bytes)
            std::memmove(target, bytes, size);
        else
            std::memset(target, 0, size);
        if (!reuse) {
            ReleaseHeap();
            heap = target;
            capacity = size;
        }
    } else {
        // Unused inline bytes end up zero: a 3-byte blob leaves bytes 3 to 7 clear.
        uint8_t copy[kInlineSize] = {};
        if (bytes && size) std::memcpy(copy, bytes, size); // the source may be our own heap
        ReleaseHeap();
        std::memcpy(inlineBytes, copy, kInlineSize);
    }
    mType = kType_Data;
    mDataByteSize = size;
}

ParamValue& ParamValue::Assign(const ParamValue& other)
{
    if (&other == this) return *this;
    if (other.IsFloat()) {
        SetFloat(other.floatValue);
    } else if (other.IsData()) {
        SetData(other.Bytes(), other.mDataByteSize);
    } else {
        NORVAK_LOG_IMPOSSIBLE("internal");
    }
    return *this;
}

void ParamValue::SetFloat(float value) noexcept
{
    ReleaseHeap();
    std::memset(inlineBytes, 0, kInlineSize);
    floatValue = value;
    mType = kType_Float;
    mDataByteSize = 4;
}

bool ParamValue::operator==(const ParamValue& other) const noexcept
{
    if (mType != other.mType) return false;
    if (IsFloat()) return FloatsMatch(floatValue, other.floatValue);
    if (IsData())
        return mDataByteSize == other.mDataByteSize && std::memcmp(Bytes(), other.Bytes(), mDataByteSize) == 0;
    NORVAK_LOG_IMPOSSIBLE("internal");
    return false;
}

bool ParamValue::EqualsFloat(float value) const noexcept
{
    if (!IsFloat()) {
        CLog::LogAssert("internal", "mType == ::Norvak::Processor::ParamKind::kType_Float", NORVAK_LOG_FILE, __LINE__);
        return false;
    }
    return FloatsMatch(floatValue, value);
}

float ParamValue::GetFloat() const noexcept
{
    if (IsFloat()) return floatValue;
    CLog::LogAssert("internal", "false", NORVAK_LOG_FILE, __LINE__, "type is wrong");
    return 0.0f;
}

// The pointer is borrowed: it may point into this object or its heap buffer, so SetData, SetFloat
// or destruction can invalidate it.
const uint8_t* ParamValue::Bytes() const noexcept
{
    return OnHeap() ? heap : inlineBytes;
}

void ParamValue::GetData(const void*& outData, uint64_t& outSize) const noexcept
{
    outData = Bytes();
    outSize = mDataByteSize;
}

void ParamValue::CopyDataTo(void* buffer, uint64_t bufferSize) const noexcept
{
    if (!buffer) return;
    // Bytes of a larger buffer beyond the value's size are left untouched.
    const uint64_t n = mDataByteSize < bufferSize ? mDataByteSize : bufferSize;
    std::memcpy(buffer, Bytes(), n);
}

bool ParamValue::Overwrite(const void* bytes, int32_t kind, uint64_t size) noexcept
{
    if (!bytes) return false;
    if (kind == kType_Float) {
        if (size < 4) {
            NoteParamFault(ParamFault::FloatSizeNot4, static_cast<int64_t>(size));
            return false;
        }
        float value;
        std::memcpy(&value, bytes, 4);
        // An inline blob passes this test and turns into a float, after which data writes are
        // refused.
        if (OnHeap()) { // replacing a heap blob would free memory on this thread
            NoteParamFault(ParamFault::BadKind, mType);
            return false;
        }
        SetFloat(value);
        if (size != 4) {
            NoteParamFault(ParamFault::FloatSizeNot4, static_cast<int64_t>(size));
            return false;
        }
        return true;
    }
    if (kind == kType_Data) {
        if (!IsData()) {
            NoteParamFault(ParamFault::NotABlob);
            return false;
        }
        // The limit is the current size, not the capacity: a 20-byte blob in a 32-byte buffer
        // refuses 24 bytes.
        if (size > mDataByteSize) {
            NoteParamFault(ParamFault::BlobTooBig, static_cast<int64_t>(mDataByteSize), static_cast<int64_t>(size));
            return false;
        }
        uint8_t* storage = Storage();
        // Clearing first removes the old tail: 5 bytes written to a 12-byte blob leave 7 zeros.
        // The source must therefore lie outside this storage.
        std::memset(storage, 0, mDataByteSize);
        std::memcpy(storage, bytes, size);
        return true;
    }
    NoteParamFault(ParamFault::BadKind, mType);
    return false;
}

// Returns string literals, which the caller must not free; negative flags also give "Multi".
const char* PresetModeName(int multi) noexcept
{
    return multi ? "Multi" : "Single";
}

} // namespace WrapperLib
} // namespace Norvak
