#include "dsp/simd_vector.h"

#include "dsp/dsp_errors.h"
#include "dsp/simd_kernels.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace kelm {

namespace {

constexpr const char* kFile = "dsp/simd_vector";

size_t blocksFor(size_t n) { return (n + 3) / 4; }

bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

float* allocateBlocks(size_t blocks)
{
  const size_t alignment = simdAvxEnabled() ? 32 : 16;
  void* p = nullptr;
  if (posix_memalign(&p, alignment, blocks * 16) != 0 || p == nullptr)
    dspFatalError("badl", "bad_alloc");
  return static_cast<float*>(p);
}

} // namespace

void simdZero(float* p, size_t blocks)
{
  if (blocks) std::memset(p, 0, blocks * 16);
}

void simdCopy(float* destination, const float* source, size_t blocks)
{
  if (blocks && destination != source) std::memmove(destination, source, blocks * 16);
}

void simdAdd(float* destination, const float* source, size_t blocks)
{
  simdKernels().add(destination, source, blocks);
}

void simdPoison(float* p, size_t blocks)
{
  static const uint32_t pattern[4] = {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7FC00001u};
  for (size_t b = 0; b < blocks; ++b) std::memcpy(p + 4 * b, pattern, 16);
}

SimdVector::SimdVector(size_t n)
{
  reallocate(n);
  size = n;
  vectors = capacity = blocksFor(n);
  simdZero(data, vectors);
}

SimdVector::SimdVector(const SimdVector& other)
{
  resize(other.size);
  simdCopy(data, other.data, vectors);
  zeroPadding();
}

SimdVector::SimdVector(const float* first, size_t count)
{
  resize(count);
  if (count) std::memcpy(data, first, count * sizeof(float));
}

void SimdVector::release()
{
  if ((flags & Owned) && data) std::free(data);
  data = nullptr;
  // A released vector is empty: keeping the old counts over a null pointer
  // would let a later resize or kernel write through it.
  size = vectors = capacity = 0;
}

void SimdVector::reallocate(size_t n)
{
  KELM_DSP_CHECK(flags & Owned, kFile);
  KELM_DSP_CHECK(n < 0x7FFFFFFF, kFile);
  if (data) {
    simdPoison(data, capacity);
    std::free(data);
    data = nullptr;
  }
  if (n == 0) return;
  const size_t blocks = blocksFor(n);
  data = allocateBlocks(blocks);
  simdPoison(data, blocks);
}

void SimdVector::resize(size_t n)
{
  if (4 * capacity < n) {
    KELM_DSP_CHECK((flags & Owned) && !(flags & Borrowed), kFile);
    reallocate(n);
    capacity = blocksFor(n);
  }
  size = n;
  vectors = blocksFor(n);
  zeroPadding();
}

void SimdVector::setSizeWithinCapacity(size_t n)
{
  KELM_DSP_CHECK(n <= 4 * capacity, kFile);
  size = n;
  vectors = blocksFor(n);
}

void SimdVector::borrow(size_t n, float* pointer)
{
  KELM_DSP_CHECK(aligned16(pointer), kFile);
  data = pointer;
  size = n;
  vectors = capacity = blocksFor(n);
  flags = (flags | Borrowed) & ~uint32_t(Owned);
}

void SimdVector::borrowReplacing(size_t n, float* pointer)
{
  KELM_DSP_CHECK(aligned16(pointer), kFile);
  if (flags & Owned) release();
  borrow(n, pointer);
}

void SimdVector::assign(const SimdVector& other)
{
  if (this == &other) return;
  resize(other.size);
  simdCopy(data, other.data, vectors);
  zeroPadding();
}

void SimdVector::swap(SimdVector& other)
{
  const bool a = flags & Owned, b = other.flags & Owned;
  KELM_DSP_CHECK(a == b, kFile);
  KELM_DSP_CHECK(!(a && ((flags | other.flags) & Borrowed)), kFile);
  std::swap(data, other.data);
  std::swap(size, other.size);
  std::swap(vectors, other.vectors);
  std::swap(capacity, other.capacity);
}

void SimdVector::add(const SimdVector& other)
{
  KELM_DSP_CHECK(size == other.size, kFile);
  simdAdd(data, other.data, vectors);
}

void SimdVector::addScaled(const SimdVector& other, float gain)
{
  KELM_DSP_CHECK(size == other.size, kFile);
  simdKernels().addScaled(data, other.data, gain, vectors);
}

void SimdVector::setScaled(const SimdVector& other, float gain)
{
  KELM_DSP_CHECK(size == other.size, kFile);
  simdKernels().setScaled(data, other.data, gain, vectors);
}

void SimdVector::scale(float gain) { simdKernels().scale(data, gain, vectors); }

void SimdVector::fill(float value)
{
  for (size_t i = 0, n = 4 * vectors; i < n; ++i) data[i] = value;
}

void SimdVector::flushDenormals() { simdKernels().flushDenormals(data, vectors); }

float SimdVector::energy() const { return vectors ? simdKernels().energy(data, vectors) : 0.0f; }

float SimdVector::peak() const { return vectors ? simdKernels().peak(data, vectors) : 0.0f; }

void SimdVector::minMax(float& smallest, float& largest) const
{
  smallest = largest = 0;
  if (size == 0) return;
  smallest = largest = data[0];
  for (size_t i = 1; i < size; ++i) {
    if (data[i] < smallest) smallest = data[i];
    if (data[i] > largest) largest = data[i];
  }
}

float SimdVector::maxAbsDifference(const SimdVector& other) const
{
  KELM_DSP_CHECK(size == other.size, kFile);
  return vectors ? simdKernels().maxAbsDifference(data, other.data, vectors) : 0.0f;
}

bool SimdVector::differs(const SimdVector& other) const
{
  return size != other.size || maxAbsDifference(other) > 0;
}

bool SimdVector::allBelow(float level) const
{
  for (size_t i = 0; i < size; ++i)
    if (!(data[i] <= level && -data[i] <= level)) return false;
  return true;
}

bool SimdVector::isPaddingZero() const
{
  for (size_t i = size; i < 4 * vectors; ++i)
    if (data[i] != 0) return false;
  return true;
}

void SimdVector::zeroPadding()
{
  for (size_t i = size; i < 4 * vectors; ++i) data[i] = 0;
}

} // namespace kelm
