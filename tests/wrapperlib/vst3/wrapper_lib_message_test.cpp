/*
 * Checks the messages that carry parameter values and controller handles between the two halves of
 * the plug-in, and the lookup of the host's name. A value is packed into a binary attribute, read
 * back with its sizes checked, and then applied only if it fits the parameter's description. A
 * controller travels as a registered handle, which the receiver looks up and which stops working
 * once it is unregistered. The tests build real message objects and compare raw bytes, results and
 * log lines.
 */
#include "tests/support/LogCapture.h"
#include "tests/support/RtGuard.h"
#include "tests/wrapperlib/ParamsFixture.h"
#include "vst3/HostApplication.h"
#include "vst3/HostClasses.h"
#include "vst3/WrapperLibMessage.h"

#include "pluginterfaces/vst/ivsthostapplication.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Norvak::WrapperLib;
using Norvak::test::LogCapture;

namespace {

// Copies the attribute out, so the bytes can be compared as a vector. A missing attribute and an
// empty one both give an empty result here.
std::vector<uint8_t> AttributeBytes(HostMessage& message, const char* name = kSetInternalParamAttr)
{
    const void* data = nullptr;
    Steinberg::uint32 size = 0;
    if (message.getAttributes()->getBinary(name, data, size) != Steinberg::kResultOk) return {};
    const auto* p = static_cast<const uint8_t*>(data);
    return {p, p + size};
}

// A message with our id and the given raw attribute bytes.
void SetRaw(HostMessage& message, std::vector<uint8_t> bytes, const char* id = kWrapperLibMessageId)
{
    message.setMessageID(id);
    message.getAttributes()->setBinary(kSetInternalParamAttr, bytes.data(), static_cast<Steinberg::uint32>(bytes.size()));
}

} // namespace

TEST(WrapperLibMessage, LayoutOfTheTwoKindsOfPayload)
{
    HostMessage host;
    const float quarter = 0.25f;
    ASSERT_TRUE(SendInternalParamMessage(60003, &quarter, 4, &host));
    EXPECT_STREQ(host.getMessageID(), "norvakwrapperlibmsg");
    // Id and size come first, four bytes each with the lowest byte first, then the payload: 60003
    // is 0xEA63, so 63 EA 00 00; the size 4 is 04 00 00 00; 0.25f is 0x3E800000, so 00 00 80 3E.
    EXPECT_EQ(AttributeBytes(host), (std::vector<uint8_t>{0x63, 0xEA, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3E}));

    HostMessage internal;
    const uint8_t blob[] = {0xAA, 0xBB, 0xCC};
    ASSERT_TRUE(SendInternalParamMessage(0x80000002, blob, 3, &internal));
    // The payload is not padded: three bytes after the eight of the header make eleven.
    EXPECT_EQ(AttributeBytes(internal), (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x80, 0x03, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC}));

    ReceivedParam received;
    ASSERT_EQ(ReadInternalParamMessage(&internal, received), ReceiveResult::Ok);
    EXPECT_EQ(received.id, 0x80000002u);
    EXPECT_EQ(received.size, 3u);
    EXPECT_EQ(std::memcmp(received.payload, blob, 3), 0);
}

// Malformed messages are refused before any byte outside the attribute is read
// (the attribute is a separate heap block, so AddressSanitizer sees such a read).
TEST(WrapperLibMessage, ShortMismatchedAndWronglyNamedMessagesAreRefused)
{
    LogCapture log({"message", "internal"});
    struct Case {
        const char* what;
        const char* id; // null: no id
        std::vector<uint8_t> bytes;
        ReceiveResult result;
        const char* line;
    };
    // The declared size must agree with the bytes present. In the first case 12 bytes leave 4
    // after the header, yet 8 are declared. In the fourth 0xFFFFFFF8 is declared: adding the 8
    // header bytes in 32 bits wraps to 0, so such a sum says nothing about the real length. An
    // attribute that is there but empty counts as BadSize, not as NoAttribute. An id that merely
    // begins with ours is not ours.
    const Case cases[] = {
        {"12 bytes declaring 8", kWrapperLibMessageId, {1, 0, 0, 0, 8, 0, 0, 0, 1, 2, 3, 4}, ReceiveResult::BadSize, "[LOG] ## uintdata[1] = 8"},
        {"4 bytes: no room for n", kWrapperLibMessageId, {1, 0, 0, 0}, ReceiveResult::BadSize, "[LOG] ## size = 4"},
        {"empty", kWrapperLibMessageId, {}, ReceiveResult::BadSize, "incoherent data sizes "},
        {"n near 2^32", kWrapperLibMessageId, {1, 0, 0, 0, 0xF8, 0xFF, 0xFF, 0xFF}, ReceiveResult::BadSize, "incoherent data sizes "},
        {"one more character in the id", "norvakwrapperlibmsgx", {1, 0, 0, 0, 0, 0, 0, 0}, ReceiveResult::NotOurs, "the msg id received is not correct"},
        {"no id", nullptr, {1, 0, 0, 0, 0, 0, 0, 0}, ReceiveResult::NotOurs, "this message has no id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostMessage message;
        SetRaw(message, c.bytes, kWrapperLibMessageId);
        // SetRaw has already given the message our id, so the case without one has to take it away
        // again.
        if (!c.id)
            message.setMessageID(nullptr);
        else
            message.setMessageID(c.id);
        ReceivedParam received;
        EXPECT_EQ(ReadInternalParamMessage(&message, received), c.result);
        // Flushed before the capture is searched, so that a line still waiting in the log is
        // found.
        CLog::Flush();
        EXPECT_TRUE(log.Contains(c.line));
    }
    HostMessage bare;
    bare.setMessageID(kWrapperLibMessageId);
    ReceivedParam received;
    // Our id without the attribute is told apart from a message that is not ours; a null message
    // counts as the latter.
    EXPECT_EQ(ReadInternalParamMessage(&bare, received), ReceiveResult::NoAttribute);
    EXPECT_EQ(ReadInternalParamMessage(nullptr, received), ReceiveResult::NotOurs);
}

// What the processor applies: sizes are checked against the description before the
// value reaches the setter (which here accepts anything).
TEST(WrapperLibMessage, ReceivedValuesAreCheckedAgainstTheirDescription)
{
    Norvak::test::ResetDescriptions(false);
    Norvak::test::FakeController controller;
    controller.BuildSlot(0);
    controller.acceptAllInternal = true;
    // As long as the largest size in the table, so that no case sends bytes from beyond the
    // buffer.
    const std::vector<uint8_t> bytes(32, 0x5A);
    struct Case {
        const char* what;
        uint32_t id;
        uint32_t n;
        bool applied;
    };
    // A host-visible value must have exactly its 4 bytes. Ids from 0x80000000 up are internal: a
    // float there is refused at 3 bytes, fixed data takes 16 but not 17, and variable data may be
    // longer than its default. Ids that no description covers are refused in both ranges.
    const Case cases[] = {
        {"a host-visible float", 3, 4, true},
        {"a host-visible value of 5 bytes", 3, 5, false},
        {"a host-visible id past the list", 16, 4, false},
        {"an internal float of 3 bytes", 0x80000000, 3, false},
        {"an internal float", 0x80000000, 4, true},
        {"fixed data within its size", 0x80000002, 16, true},
        {"fixed data above its size", 0x80000002, 17, false},
        {"variable data above its default size", 0x80000003, 32, true},
        {"an unknown internal id", 0x80000020, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostMessage message;
        ASSERT_TRUE(SendInternalParamMessage(c.id, bytes.data(), c.n, &message));
        ReceivedParam received;
        // Each message is well formed, its declared size being the size sent, so a refusal can
        // only come from ApplyReceivedParam.
        ASSERT_EQ(ReadInternalParamMessage(&message, received), ReceiveResult::Ok);
        // The controller is shared by the cases, so its record is emptied for the count below to
        // cover this case alone.
        controller.calls.clear();
        EXPECT_EQ(ApplyReceivedParam(received, controller), c.applied);
        EXPECT_EQ(controller.calls.size(), c.applied ? 1u : 0u);
    }
}

TEST(WrapperLibMessage, ControllerHandlesNotAddresses)
{
    // Two plain ints are enough: the registry is asked only to give back their addresses.
    int controllerA = 0, controllerB = 0;
    const uint64_t a = ControllerRegistry::Register(&controllerA);
    const uint64_t b = ControllerRegistry::Register(&controllerB);
    ASSERT_NE(a, 0u);
    ASSERT_NE(a, b);
    HostMessage message;
    ASSERT_TRUE(SendControllerHandleMessage(a, &message));
    EXPECT_EQ(AttributeBytes(message, kControllerHandleAttr).size(), 8u);
    uint64_t handle = 0;
    ASSERT_TRUE(ReadControllerHandle(&message, handle));
    void* found = nullptr;
    // Only the lookup runs inside the measurement; the result is checked afterwards, so that the
    // test framework's own work is not counted.
    const rtguard::Counts counts = rtguard::measure([&] { found = ControllerRegistry::Lookup(handle); });
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_EQ(found, &controllerA);
    ControllerRegistry::Unregister(a);
    EXPECT_EQ(ControllerRegistry::Lookup(a), nullptr); // removed in terminate
    EXPECT_EQ(ControllerRegistry::Lookup(reinterpret_cast<uintptr_t>(&controllerB)), nullptr); // an address is no handle
    EXPECT_EQ(ControllerRegistry::Lookup(b), &controllerB);
    // The registry outlives the test while controllerB is a local, so the entry must go before the
    // address becomes stale.
    ControllerRegistry::Unregister(b);

    // Four bytes are half a handle and must be refused, though id and attribute name are right.
    HostMessage shortOne;
    shortOne.setMessageID(kWrapperLibMessageId);
    const uint8_t four[4] = {};
    shortOne.getAttributes()->setBinary(kControllerHandleAttr, four, 4);
    EXPECT_FALSE(ReadControllerHandle(&shortOne, handle));
}

TEST(HostApplication, NameOrEmpty)
{
    struct App : Steinberg::Vst::IHostApplication {
        const char16_t* name;
        Steinberg::tresult result;
        int refs = 1;
        Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 out) override
        {
            // The size comes from the type because out is a pointer here and sizeof(out) would
            // cover only a few bytes. The zeros also end the name, whose terminator the loop does
            // not copy.
            std::memset(out, 0, sizeof(Steinberg::Vst::String128));
            for (size_t i = 0; name[i]; ++i) out[i] = static_cast<Steinberg::Vst::TChar>(name[i]);
            return result;
        }
        Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID, Steinberg::TUID, void**) override { return Steinberg::kNotImplemented; }
        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
        {
            // Success hands out a reference the caller must release, which the count makes
            // visible.
            if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Vst::IHostApplication_iid)) {
                ++refs;
                *obj = this;
                return Steinberg::kResultOk;
            }
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return ++refs; }
        // Counts only and deletes nothing, as the object lives on the stack.
        Steinberg::uint32 PLUGIN_API release() override { return --refs; }
    };
    App app;
    app.name = u"Norvak AAX Wrapper";
    app.result = Steinberg::kResultOk;
    EXPECT_EQ(GetHostApplicationName(&app), "Norvak AAX Wrapper");
    EXPECT_EQ(app.refs, 1); // released again
    // The name is still written, but a result other than kResultOk means it must not be used.
    app.result = Steinberg::kResultFalse;
    EXPECT_EQ(GetHostApplicationName(&app), "");
    // A message is a valid object without the application interface, so the query fails and the
    // name stays empty.
    HostMessage notAnApplication;
    EXPECT_EQ(GetHostApplicationName(&notAnApplication), "");
    EXPECT_EQ(GetHostApplicationName(nullptr), "");
}
