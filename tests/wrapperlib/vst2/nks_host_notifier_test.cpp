// Key colours and states for keyboard hosts of the VST2 entry: sent only to a host
// that takes them, with the exact request; and the answers to the host's queries.
#include "tests/support/LogCapture.h"
#include "vst2/ControllerWorkLock.h"
#include "vst2/NKSHostNotifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vst2 = Norvak::WrapperLib::vst2;
using Norvak::NKSHostNotifier;

namespace {

// One vendor-specific call as the fake host received it; the payload is a copy, so the test can
// compare it after the call has returned.
struct Sent {
    int32_t index;
    vst2::IntPtr value;
    std::vector<uint8_t> payload;
};
// Host is a plain function, so what it records and how it answers live in these globals. They
// outlast each notifier: the counts below run on from one notifier to the next.
std::vector<Sent> gSent;
bool gSupports = true;
std::string gAsked;

vst2::IntPtr Host(vst2::Effect*, int32_t opcode, int32_t index, vst2::IntPtr value, void* ptr, float)
{
    if (opcode == vst2::host::kCanDo) {
        // Recorded before the answer is chosen, so a refused question shows up too.
        gAsked = static_cast<const char*>(ptr);
        return gSupports && gAsked == "NIMKPIVendorSpecificCallbacks" ? 1 : 0;
    }
    if (opcode == vst2::host::kVendorSpecific) {
        const auto* bytes = static_cast<const uint8_t*>(ptr);
        // For this opcode `value` is the payload's length in bytes: a key message with value 2
        // copies two bytes from the pointer.
        gSent.push_back({index, value, std::vector<uint8_t>(bytes, bytes + value)});
        return 1;
    }
    return 0;
}

} // namespace

// The host is asked once whether it takes them; sends made while the thread holds
// the controllers' work lock reach it once the lock is let go.
TEST(NKSHostNotifier, NotificationsReachOnlyHostsThatTakeThem)
{
    vst2::Effect effect{};
    NKSHostNotifier notifier(&effect, &Host);
    gSent.clear();
    gSupports = true;
    // Nothing may reach Host here, or the count of 3 checked later would be 4.
    EXPECT_FALSE(notifier.NotifyKeyState(60, true)) << "sent before the host was asked";
    notifier.AskHost();
    EXPECT_EQ(gAsked, "NIMKPIVendorSpecificCallbacks");
    // Emptied so that any later question would leave its text here and show.
    gAsked.clear();
    EXPECT_TRUE(notifier.IsHostSupportingNKS());
    EXPECT_TRUE(notifier.NotifyKeyState(60, true));
    {
        const Norvak::WrapperLib::ControllerWorkLock lock;
        notifier.SetKeyColour(61, 16);
        EXPECT_TRUE(notifier.NotifyOneByte(7));
        // The one entry is the key state sent before this block; the two sends made under the lock
        // follow after the closing brace, in call order.
        EXPECT_EQ(gSent.size(), 1u) << "sent while the lock is held";
    }
    EXPECT_EQ(gAsked, "") << "asked again";
    ASSERT_EQ(gSent.size(), 3u);
    // The message number sits in the low half of the index: 0x4B490000 | 19 is 0x4B490013. The
    // payload is the key, then its state, with true sent as 1.
    EXPECT_EQ(gSent[0].index, 0x4B490000 | 19);
    EXPECT_EQ(gSent[0].value, 2);
    EXPECT_EQ(gSent[0].payload, (std::vector<uint8_t>{60, 1}));
    EXPECT_EQ(gSent[1].index, 0x4B490000 | 20);
    EXPECT_EQ(gSent[1].payload, (std::vector<uint8_t>{61, 16}));
    EXPECT_EQ(gSent[2].index, 0x4B490000 | 22);
    EXPECT_EQ(gSent[2].payload, std::vector<uint8_t>{7});

    gSupports = false;
    NKSHostNotifier refused(&effect, &Host);
    refused.AskHost();
    EXPECT_FALSE(refused.IsHostSupportingNKS());
    EXPECT_FALSE(refused.NotifyKeyColour(60, 1));
    // Still 3, so the refused colour never got to Host.
    EXPECT_EQ(gSent.size(), 3u);
    NKSHostNotifier none(nullptr, &Host);
    none.AskHost();
    EXPECT_FALSE(none.NotifyKeyState(1, false));
}

TEST(NKSHostNotifier, QueriesOfTheHostAreAnswered)
{
    struct Case {
        int32_t index;
        vst2::IntPtr value;
        vst2::IntPtr answer;
        // Its length also sets how many bytes are compared.
        std::vector<uint8_t> written; // the first bytes at the pointer
    };
    const Case cases[] = {
        {0x4E490000 | 12, 0, 1, {3, 0, 0, 0}},
        {0x4E490000 | 13, 0, 1, {0, 0, 0, 0}},
        {0x4E490000 | 28, 0, 1, {1}},
        {0x4E490000 | 32, 0, 1, {1, 0, 0, 0, 0, 0, 0, 0}},
        {0x4E490000 | 14, 0, 0, {0xEE}},
        {0x4E690000 | 32, 0, 1, {8, 0, 0, 0, 0, 0, 0, 0, 1}},
        {0x4E690000 | 12, 0, 1, {4, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0x4E690000 | 22, 0, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0x4E690000 | 99, 0, 0, {0xEE}},
        {0x12340000 | 12, 0, 0, {0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        uint8_t buffer[16];
        // The filler tells a written zero from an untouched byte: {3, 0, 0, 0} matches only if all
        // four bytes were written, and {0xEE} shows that a refused query left the first byte
        // alone.
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(NKSHostNotifier::HandleVendorSpecific(c.index, c.value, buffer, 0.0f), c.answer);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + c.written.size()), c.written);
    }
    // Without a pointer, a query that has to write its answer is refused, while message 13 of the
    // other group is still accepted.
    EXPECT_EQ(NKSHostNotifier::HandleVendorSpecific(0x4E490000 | 12, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(NKSHostNotifier::HandleVendorSpecific(0x4E690000 | 13, 0, nullptr, 0.0f), 1);

    // The host's notifications go to the log.
    Norvak::test::LogCapture log({"host"});
    int32_t mode = 2;
    EXPECT_EQ(NKSHostNotifier::HandleVendorSpecific(0x6E690000 | 13, 4, &mode, 0.0f), 1);
    uint64_t version = 1234;
    EXPECT_EQ(NKSHostNotifier::HandleVendorSpecific(0x6E690000 | 32, 8, &version, 0.0f), 1);
    // The same pointer with a size of 4 is refused: the version is taken only as 8 bytes.
    EXPECT_EQ(NKSHostNotifier::HandleVendorSpecific(0x6E690000 | 32, 4, &version, 0.0f), 0);
    EXPECT_TRUE(log.Contains("Set the plugin to compact view"));
    EXPECT_TRUE(log.Contains("Current host version is: 1234"));
}
