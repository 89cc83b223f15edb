// Processor features, byte order, processor count and the floating-point mode.
#pragma once

#include <cstdint>
#include <string>

namespace kelm {

// Bits of the feature word.
enum CpuFeature : std::uint32_t {
    kCpuMmx = 0x01,
    kCpuSse = 0x02,
    kCpuSse2 = 0x04,
    kCpuSse3 = 0x08,
    kCpuAvx = 0x20, // AVX present, its register state saved by the OS, and KELM_AVX not off
    // AVX-512F with AVX2 and FMA, the whole ZMM state saved by the OS, AVX kept, and
    // KELM_AVX512 not off
    kCpuAvx512 = 0x40,
};

// Detects the features and the byte order; the library start-up calls it once.
void initCpu();

// Fills the feature word. When KELM_AVX reads false, AVX (and AVX-512 with it) is
// left out and "AVX disabled" is written to standard error; when KELM_AVX512 reads
// false, AVX-512 alone is left out and "AVX-512 disabled" is written.
void detectCpu();

// True when the operating system saves the AVX registers across context switches.
bool osSupportsAvx();
// True when the processor has AVX-512F, AVX2 and FMA and the operating system
// saves the whole AVX-512 state (whatever KELM_AVX512 says).
bool osSupportsAvx512();

// Stores the byte-order flag (fatal error "lIe0" for an unknown order).
void detectEndianness();

// The feature word (0 before detection).
std::uint32_t cpuFeatures();
inline bool avxEnabled() { return (cpuFeatures() & kCpuAvx) != 0; }
inline bool avx512Enabled() { return (cpuFeatures() & kCpuAvx512) != 0; }

// True on a least-significant-byte-first host (set by detectEndianness; true before).
bool isLittleEndian();

// Logical processors available to the process (at least 1), cached on first call.
unsigned cpuCount();

// ---- Floating-point control ------------------------------------------------------

// The control word in the portable representation the diagnostic texts use:
enum FpuControlBits : std::uint32_t {
    kFpuRoundMask = 0x300, // 0 near, 0x100 down, 0x200 up, 0x300 chop
    kFpuPrecisionMask = 0x30000, // 0 64 bits, 0x10000 53 bits, 0x20000 24 bits
    kFpuPrecision53 = 0x10000,
    kFpuPrecision24 = 0x20000,
    kFpuFlushMask = 0x3000000, // 0x1000000 flush to zero and denormals are zero
    kFpuInfinityAffine = 0x40000,
    kFpuMaskInvalid = 0x10,
    kFpuMaskDenormal = 0x80000,
    kFpuMaskZeroDivide = 0x08,
    kFpuMaskOverflow = 0x04,
    kFpuMaskUnderflow = 0x02,
    kFpuMaskInexact = 0x01,
};

// The calling thread's control word, read from the SSE control register. Precision
// and infinity mode belong to the x87 unit, which the engine does not use: they are
// reported as the constants 64 bits and projective.
std::uint32_t fpuControlWord();

// Sets the bits of `mask` to those of `value` and returns the new word. Only the
// rounding, flush and exception-mask bits have an effect.
std::uint32_t setFpuControlWord(std::uint32_t value, std::uint32_t mask);

// "Round: NEAR, Prec: 64, FTZ: No, Exc: Invalid Denormal ..., Inf: Projective".
std::string describeFpuControl(std::uint32_t word);

// Puts the calling thread into round-to-nearest (and at least 53-bit precision) for
// its scope. restore() puts the previous rounding back; the destructor restores too.
class FpuModeGuard {
public:
    FpuModeGuard();
    ~FpuModeGuard() { restore(); }
    FpuModeGuard(const FpuModeGuard&) = delete;
    FpuModeGuard& operator=(const FpuModeGuard&) = delete;

    void restore();
    bool changed() const { return changed_ != 0; }

private:
    std::uint32_t saved_ = 0;
    std::uint8_t changed_ = 0;
};

} // namespace kelm
