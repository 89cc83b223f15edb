/*
 * Finds out what the processor offers and translates its SSE floating-point control register to
 * and from a control word laid out like the x87 one. Start-up detection publishes the
 * instruction-set bits and the byte order in atomics, which the query functions read from any
 * thread; until it has run they report no extensions and little-endian. Control-word reads and
 * writes go through one pair of translators, and the mode guard uses them to put a thread into
 * round-to-nearest and later back.
 */
#include "bas/cpu.h"

#include "bas/env.h"
#include "bas/error.h"
#include "platform/Platform.h"

#include <atomic>
#include <cfenv>
#include <cstdio>
#include <cstring>

namespace kelm {

namespace {

std::atomic<std::uint32_t> g_features{0};
std::atomic<bool> g_littleEndian{true};
// 0 means not asked yet; cpuCount() fills it on first use.
std::atomic<unsigned> g_cpuCount{0};

// Bits of the SSE control register.
constexpr unsigned kMxcsrDaz = 1u << 6;
constexpr unsigned kMxcsrExceptionMasks = 0x3Fu << 7; // invalid, denormal, zero, overflow, underflow, precision
constexpr unsigned kMxcsrRoundShift = 13;
constexpr unsigned kMxcsrFtz = 1u << 15;

struct MaskPair {
    unsigned mxcsr;
    std::uint32_t word;
};
// Read in both directions by the two translators below, so a pair added here is carried both ways.
constexpr MaskPair kMaskPairs[] = {
    {1u << 7, kFpuMaskInvalid},
    {1u << 8, kFpuMaskDenormal},
    {1u << 9, kFpuMaskZeroDivide},
    {1u << 10, kFpuMaskOverflow},
    {1u << 11, kFpuMaskUnderflow},
    {1u << 12, kFpuMaskInexact},
};

// With the usual register value 0x1F80 the rounding field is 0, neither flush bit is set and all
// six masks are, so the word holds just the six mask bits. With 0x7F80 the field is 3 and the word
// gains 0x300, chop.
std::uint32_t wordFromMxcsr(unsigned mxcsr)
{
    std::uint32_t word = ((mxcsr >> kMxcsrRoundShift) & 3u) << 8; // same order: near, down, up, chop
    const bool ftz = (mxcsr & kMxcsrFtz) != 0, daz = (mxcsr & kMxcsrDaz) != 0;
    if (ftz && daz)
        word |= 0x1000000;
    else if (daz)
        word |= 0x2000000; // inputs flushed, results kept
    else if (ftz)
        word |= 0x3000000; // inputs kept, results flushed
    for (const MaskPair& m : kMaskPairs)
        if (mxcsr & m.mxcsr)
            word |= m.word;
    return word; // precision 64 bits (0) and projective infinity (0): x87 only
}

unsigned mxcsrFromWord(std::uint32_t word, unsigned mxcsr)
{
    // Clears the fields the word describes and keeps the rest, such as the sticky exception flags
    // in bits 0 to 5. A mask bit missing from the word therefore unmasks that exception. Word
    // 0x3000300 sets 0x6000 for chop and 0x8000 for flushed results.
    mxcsr &= ~((3u << kMxcsrRoundShift) | kMxcsrFtz | kMxcsrDaz | kMxcsrExceptionMasks);
    mxcsr |= ((word >> 8) & 3u) << kMxcsrRoundShift;
    switch (word & kFpuFlushMask) {
    case 0x1000000: mxcsr |= kMxcsrFtz | kMxcsrDaz; break;
    case 0x2000000: mxcsr |= kMxcsrDaz; break;
    case 0x3000000: mxcsr |= kMxcsrFtz; break;
    default: break;
    }
    for (const MaskPair& m : kMaskPairs)
        if (word & m.word)
            mxcsr |= m.mxcsr;
    return mxcsr;
}

} // namespace

void initCpu()
{
    detectCpu();
    detectEndianness();
}

bool osSupportsAvx()
{
    plat::CpuidResult leaf1;
    if (!plat::Cpuid(1, leaf1))
        return false;
    // XGETBV exists only when the OS has enabled XSAVE (OSXSAVE, ECX bit 27).
    if (!(leaf1.ecx & (1u << 27)))
        return false;
    return plat::OsSavesAvxState();
}

bool osSupportsAvx512()
{
    plat::CpuidResult leaf0, leaf1, leaf7;
    // Leaf 0 returns the highest basic leaf in eax; leaf 7 means nothing on a processor that stops
    // below it.
    if (!plat::Cpuid(0, leaf0) || leaf0.eax < 7 || !plat::Cpuid(1, leaf1) || !plat::Cpuid(7, leaf7))
        return false;
    const bool fma = (leaf1.ecx & (1u << 12)) != 0, avx = (leaf1.ecx & (1u << 28)) != 0;
    const bool avx2 = (leaf7.ebx & (1u << 5)) != 0, avx512f = (leaf7.ebx & (1u << 16)) != 0;
    if (!(fma && avx && avx2 && avx512f) || !(leaf1.ecx & (1u << 27)))
        return false;
    return plat::OsSavesAvx512State();
}

void detectCpu()
{
    // Collected locally and stored once at the end, so no reader sees an AVX bit that the
    // environment is about to remove.
    std::uint32_t features = 0;
    plat::CpuidResult leaf0;
    if (plat::Cpuid(0, leaf0) && leaf0.eax != 0) {
        plat::CpuidResult leaf1;
        if (plat::Cpuid(1, leaf1)) {
            if (leaf1.edx & (1u << 23)) features |= kCpuMmx;
            if (leaf1.edx & (1u << 25)) features |= kCpuSse;
            if (leaf1.edx & (1u << 26)) features |= kCpuSse2;
            if (leaf1.ecx & (1u << 0)) features |= kCpuSse3;
            const bool osxsave = (leaf1.ecx & (1u << 27)) != 0;
            const bool avx = (leaf1.ecx & (1u << 28)) != 0;
            if (osxsave && avx && osSupportsAvx())
                features |= kCpuAvx;
            // AVX-512 is reported only together with AVX.
            if ((features & kCpuAvx) && osSupportsAvx512())
                features |= kCpuAvx512;
        }
    }
    // Turning AVX off takes AVX-512 with it, so the second variable is then not consulted.
    if (!envFlag("KELM_AVX", true)) {
        features &= ~std::uint32_t(kCpuAvx | kCpuAvx512);
        std::fputs("AVX disabled\n", stderr);
    } else if ((features & kCpuAvx512) && !envFlag("KELM_AVX512", true)) {
        features &= ~std::uint32_t(kCpuAvx512);
        std::fputs("AVX-512 disabled\n", stderr);
    }
    g_features.store(features, std::memory_order_release);
}

void detectEndianness()
{
    const std::uint32_t value = 0x41424344; // "ABCD", most significant byte first
    // The fifth byte stays zero and ends the string for the error message. A little-endian machine
    // stores the value as 44 43 42 41, "DCBA".
    char bytes[5] = {};
    std::memcpy(bytes, &value, 4);
    if (std::memcmp(bytes, "ABCD", 4) == 0)
        g_littleEndian.store(false, std::memory_order_release);
    else if (std::memcmp(bytes, "DCBA", 4) == 0)
        g_littleEndian.store(true, std::memory_order_release);
    else
        fatalError("lIe0", "unhandled endianness: %s\n", bytes);
}

std::uint32_t cpuFeatures()
{
    return g_features.load(std::memory_order_acquire);
}

bool isLittleEndian()
{
    return g_littleEndian.load(std::memory_order_acquire);
}

// Threads racing on the first call may each ask the platform, which costs a repeated query. A
// reported 0 becomes 1, so the result is never zero.
unsigned cpuCount()
{
    unsigned count = g_cpuCount.load(std::memory_order_relaxed);
    if (count == 0) {
        count = plat::ProcessorCount();
        if (count == 0)
            count = 1;
        g_cpuCount.store(count, std::memory_order_relaxed);
    }
    return count;
}

std::uint32_t fpuControlWord()
{
    return wordFromMxcsr(plat::ReadMxcsr());
}

// Replaces the bits selected by mask and keeps the others. The result is read back from the
// register, so precision and infinity bits, which it cannot hold, come back as 0 even when asked
// for.
std::uint32_t setFpuControlWord(std::uint32_t value, std::uint32_t mask)
{
    const std::uint32_t word = (fpuControlWord() & ~mask) | (value & mask);
    plat::WriteMxcsr(mxcsrFromWord(word, plat::ReadMxcsr()));
    return fpuControlWord();
}

// Expects the translated word, not the raw register. The names after "Exc:" are the masked
// exceptions, those that do not trap.
std::string describeFpuControl(std::uint32_t word)
{
    static const char* const kRounding[] = {"NEAR", "DOWN", "UP", "CHOP"};
    std::string text = "Round: ";
    text += kRounding[(word & kFpuRoundMask) >> 8];
    text += ", Prec: ";
    switch (word & kFpuPrecisionMask) {
    case 0: text += "64"; break;
    case kFpuPrecision53: text += "53"; break;
    case kFpuPrecision24: text += "24"; break;
    default: text += "??"; break;
    }
    text += ", FTZ: ";
    switch (word & kFpuFlushMask) {
    case 0x1000000: text += "Yes"; break;
    case 0: text += "No"; break;
    default: text += "??"; break;
    }
    text += ", Exc:";
    if (word & kFpuMaskInvalid) text += " Invalid";
    if (word & kFpuMaskDenormal) text += " Denormal";
    if (word & kFpuMaskZeroDivide) text += " ZeroDiv";
    if (word & kFpuMaskOverflow) text += " Overflow";
    if (word & kFpuMaskUnderflow) text += " Underflow";
    if (word & kFpuMaskInexact) text += " Inexact";
    text += ", Inf: ";
    text += (word & kFpuInfinityAffine) ? "Affine" : "Projective";
    return text;
}

FpuModeGuard::FpuModeGuard()
{
    std::feclearexcept(FE_ALL_EXCEPT);
    saved_ = fpuControlWord();
    if ((saved_ & kFpuRoundMask) != 0) {
        setFpuControlWord(0, kFpuRoundMask);
        changed_ = 1;
    }
    // The precision field always reads 64 bits here, so it never needs raising.
    if ((saved_ & kFpuPrecisionMask) == kFpuPrecision24) {
        setFpuControlWord(kFpuPrecision53, kFpuPrecisionMask);
        changed_ = 1;
    }
}

// Writes back the rounding field alone, so flush and mask bits changed since construction stay as
// they are. Clearing the flag makes a second call do nothing.
void FpuModeGuard::restore()
{
    if (!changed_)
        return;
    setFpuControlWord(saved_, kFpuRoundMask);
    changed_ = 0;
}

} // namespace kelm
