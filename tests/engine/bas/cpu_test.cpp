/*
 * Checks processor detection and floating-point control against outside references. The detection
 * tests compare the feature word with the flags that the Linux kernel lists, then repeat detection
 * under different environment settings; detection stores its result for the whole process, so it
 * must run again after each change of the environment. The floating-point tests change the
 * thread's control word through masks and watch the effect on real arithmetic, while a fixture
 * puts the old word back.
 */
#include "bas/cpu.h"

#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// The processor flags the kernel reports, as an outside reference for CPUID.
std::set<std::string> procCpuFlags()
{
    // If the file can't be opened or has no such line, the loop ends and the set is empty, which
    // the callers take as a reason to skip.
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("flags", 0) == 0) {
            // The first matching line is enough: the search stops at the first processor listed.
            // The words after the colon are split at white space.
            std::istringstream words(line.substr(line.find(':') + 1));
            std::set<std::string> flags;
            for (std::string w; words >> w;)
                flags.insert(w);
            return flags;
        }
    return {};
}

TEST(Cpu, FeatureWordAgreesWithKernelAndHonoursKelmAvx)
{
    const std::set<std::string> flags = procCpuFlags();
    if (flags.empty())
        GTEST_SKIP() << "no /proc/cpuinfo";

    {
        // The block ends the unset state before the cases below set the variable, and a setting
        // inherited from the caller's shell can't affect the reference word.
        ScopedEnv avx("KELM_AVX", nullptr);
        kelm::detectCpu();
    }
    const std::uint32_t word = kelm::cpuFeatures();
    EXPECT_EQ((word & kelm::kCpuMmx) != 0, flags.count("mmx") == 1);
    EXPECT_EQ((word & kelm::kCpuSse) != 0, flags.count("sse") == 1);
    EXPECT_EQ((word & kelm::kCpuSse2) != 0, flags.count("sse2") == 1);
    // The kernel lists SSE3 under the name pni.
    EXPECT_EQ((word & kelm::kCpuSse3) != 0, flags.count("pni") == 1);
    EXPECT_EQ(word & 0x10u, 0u);
    // The kernel lists avx only when it saves the AVX state with XSAVE.
    const bool avx = flags.count("avx") == 1 && flags.count("xsave") == 1;
    EXPECT_EQ(kelm::avxEnabled(), avx);

    struct Case {
        const char* value;
        bool keepsAvx;
    } cases[] = {{"0", false}, {"off", false}, {"", false}, {"yes", false},
        {"1", true}, {"TRUE", true}, {"On", true}, {"y", true}};
    for (const Case& c : cases) {
        ScopedEnv env("KELM_AVX", c.value);
        ::testing::internal::CaptureStderr();
        // Capture has to begin before detection, as the notice is printed while it runs.
        kelm::detectCpu();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(kelm::avxEnabled(), avx && c.keepsAvx) << c.value;
        // The notice depends on the setting alone, even where the processor has no AVX. An empty
        // value and an unknown word such as yes count as off.
        EXPECT_EQ(err == "AVX disabled\n", !c.keepsAvx) << c.value;
        const std::uint32_t both = kelm::kCpuAvx | kelm::kCpuAvx512;
        // The setting may change the two AVX bits and nothing else in the word.
        EXPECT_EQ(kelm::cpuFeatures() & ~both, word & ~both);
        if (!c.keepsAvx) {
            // Switching AVX off takes AVX-512 with it.
            EXPECT_FALSE(kelm::avx512Enabled()) << c.value;
        }
    }
    // Detection runs once more with the variable unset, so that later tests in this process don't
    // inherit the last case.
    ScopedEnv avxUnset("KELM_AVX", nullptr);
    kelm::detectCpu();
}

// The AVX-512 bit: the kernel lists avx512f only when it saves the ZMM state, and
// KELM_AVX512 switches the bit off alone.
TEST(Cpu, Avx512BitAgreesWithKernelAndHonoursKelmAvx512)
{
    const std::set<std::string> flags = procCpuFlags();
    if (flags.empty())
        GTEST_SKIP() << "no /proc/cpuinfo";
    bool avx512 = flags.count("xsave") == 1;
    for (const char* f : {"avx", "avx2", "fma", "avx512f"})
        avx512 = avx512 && flags.count(f) == 1;
    // This query is compared before the variable is varied; the bit needs AVX, AVX2, FMA and XSAVE
    // besides avx512f itself.
    EXPECT_EQ(kelm::osSupportsAvx512(), avx512);

    struct Case {
        const char* value;
        bool keeps;
    } const cases[] = {{nullptr, true}, {"0", false}, {"off", false}, {"1", true}};
    ScopedEnv avx("KELM_AVX", nullptr);
    for (const Case& c : cases) {
        ScopedEnv env("KELM_AVX512", c.value);
        ::testing::internal::CaptureStderr();
        kelm::detectCpu();
        const std::string err = ::testing::internal::GetCapturedStderr();
        const char* name = c.value ? c.value : "unset";
        EXPECT_EQ(kelm::avx512Enabled(), avx512 && c.keeps) << name;
        EXPECT_EQ(kelm::avxEnabled(), flags.count("avx") == 1 && flags.count("xsave") == 1) << name;
        // Unlike the AVX notice, this one appears just where there was AVX-512 to switch off.
        EXPECT_EQ(err, avx512 && !c.keeps ? "AVX-512 disabled\n" : "") << name;
    }
    ScopedEnv unset("KELM_AVX512", nullptr);
    kelm::detectCpu();
}

TEST(Cpu, ByteOrderAndProcessorCount)
{
    kelm::detectEndianness();
    EXPECT_EQ(kelm::isLittleEndian(), __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    EXPECT_GE(kelm::cpuCount(), 1u);
    EXPECT_EQ(kelm::cpuCount(), kelm::cpuCount());
}

TEST(Fpu, DescribeControlWord)
{
    struct Case {
        std::uint32_t word;
        const char* text;
    } cases[] = {
        {0x0008001F, "Round: NEAR, Prec: 64, FTZ: No, Exc: Invalid Denormal ZeroDiv Overflow Underflow Inexact, Inf: Projective"},
        {0x01050300, "Round: CHOP, Prec: 53, FTZ: Yes, Exc:, Inf: Affine"},
        {0x02020100, "Round: DOWN, Prec: 24, FTZ: ??, Exc:, Inf: Projective"},
        {0x00030210, "Round: UP, Prec: ??, FTZ: No, Exc: Invalid, Inf: Projective"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kelm::describeFpuControl(c.word), c.text) << std::hex << c.word;
}

// Restores the thread's floating-point control after each test.
class FpuMode : public ::testing::Test {
protected:
    // The control word belongs to the thread and outlasts a test, so a leftover rounding or flush
    // mode would change the arithmetic of later tests. The full mask on restoring writes back all
    // the fields.
    void SetUp() override { saved_ = kelm::fpuControlWord(); }
    void TearDown() override { kelm::setFpuControlWord(saved_, ~0u); }
    std::uint32_t saved_ = 0;
};

TEST_F(FpuMode, ControlWordFollowsTheSseRegister)
{
    // The process default: every exception masked, round to nearest, no flushing.
    kelm::setFpuControlWord(0x0008001F, ~0u);
    EXPECT_EQ(kelm::fpuControlWord(), 0x0008001Fu);

    kelm::setFpuControlWord(0x1000000, kelm::kFpuFlushMask);
    // The smallest normal float is about 1.18e-38. The volatile variables force the multiplication
    // to happen at run time under the current mode, not in the compiler.
    volatile float tiny = 1e-39f; // a denormal
    volatile float scaled = tiny * 0.5f;
    EXPECT_EQ(scaled, 0.0f);
    EXPECT_EQ(kelm::fpuControlWord() & kelm::kFpuFlushMask, 0x1000000u);

    kelm::setFpuControlWord(0, kelm::kFpuFlushMask);
    scaled = tiny * 0.5f;
    // Without flushing, the product of about 5e-40 is still representable as a denormal.
    EXPECT_NE(scaled, 0.0f);
}

TEST_F(FpuMode, GuardForcesRoundToNearestAndRestores)
{
    kelm::setFpuControlWord(0x300, kelm::kFpuRoundMask); // toward zero
    volatile float one = 1.0f, three = 3.0f;
    // One third lies between two floats, 0x3EAAAAAA and 0x3EAAAAAB. Rounding toward zero gives the
    // lower and rounding to nearest the upper, so the two quotients must differ.
    volatile float third = one / three; // rounded toward zero
    {
        kelm::FpuModeGuard guard;
        EXPECT_TRUE(guard.changed());
        EXPECT_EQ(kelm::fpuControlWord() & kelm::kFpuRoundMask, 0u);
        volatile float nearest = one / three;
        EXPECT_NE(nearest, third);
        // Restores early, while the guard is still alive. The check after the block shows that its
        // destructor then leaves the restored mode alone.
        guard.restore();
        EXPECT_EQ(kelm::fpuControlWord() & kelm::kFpuRoundMask, 0x300u);
    }
    EXPECT_EQ(kelm::fpuControlWord() & kelm::kFpuRoundMask, 0x300u);

    kelm::setFpuControlWord(0, kelm::kFpuRoundMask);
    const std::uint32_t before = kelm::fpuControlWord();
    {
        kelm::FpuModeGuard guard;
        // Rounding is already to nearest, so the guard has nothing to change, and the word must
        // come out identical.
        EXPECT_FALSE(guard.changed());
    }
    EXPECT_EQ(kelm::fpuControlWord(), before);
}

} // namespace
