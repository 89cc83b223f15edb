#include "Preset/PresetData.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Preset/InstrumentCatalogue.h"
#include "tests/support/PresetText.h"

using namespace Norvak::JuceNorvakLib;

// Allocations past a cap are refused while one is set, and counted: a test can then
// see a request for gigabytes without the machine serving it.
namespace {
std::atomic<std::size_t> g_allocationCap{0}; // 0: none
std::atomic<int> g_oversizedRequests{0};

class AllocationCap {
public:
    explicit AllocationCap(std::size_t bytes)
    {
        g_oversizedRequests = 0;
        g_allocationCap = bytes;
    }
    ~AllocationCap() { g_allocationCap = 0; }
    int OversizedRequests() const { return g_oversizedRequests.load(); }
};
} // namespace

void* operator new(std::size_t size)
{
    const std::size_t cap = g_allocationCap.load(std::memory_order_relaxed);
    if (cap != 0 && size > cap) {
        g_oversizedRequests.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The non-throwing form too, or memory it hands out (libraries use it) would reach
// the free below from another allocator.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

PresetData Sample()
{
    PresetData p;
    p.id = PresetDataId("Factory", "Grand \"Hall\"\nnight", "Keys", "Someone");
    p.id.instrumentId = 28;
    p.id.characteristics = {"Warm", "Bright"};
    p.id.factory = true;
    p.id.timeLastSave = 1700000000;
    p.id.instrumentVariation = 2;
    p.id.flag1 = 200;
    p.id.mode = 1;
    p.id.extraIds = {-4, 9};
    p.id.extraText = "x y";
    p.id.metadata = {{"k", "v"}};
    PresetDataId child("User", "Part", "Pads", "");
    p.children = {child, PresetDataId()};
    p.groups = {{child}, {}};
    p.values = {{"Vol", 0.5f}, {"Tune", -1.25f}};
    p.dataValues = {{"Blob", std::string("a\0b c", 5)}};
    return p;
}

using Norvak::test::Archive;

} // namespace

TEST(PresetData, ArchiveRoundTripKeepsEveryField)
{
    const PresetData p = Sample();
    std::stringstream ss(Archive(p));
    PresetData back;
    DeserializePresetData(back, ss);
    EXPECT_EQ(back.id, p.id);
    EXPECT_EQ(back.id.instrumentVariation, 2);
    EXPECT_EQ(back.id.extraIds, p.id.extraIds);
    EXPECT_EQ(back.id.extraText, "x y");
    EXPECT_EQ(back.id.metadata, p.id.metadata);
    EXPECT_EQ(back.children, p.children);
    EXPECT_EQ(back.groups, p.groups);
    EXPECT_EQ(back.values, p.values);
    EXPECT_EQ(back.dataValues, p.dataValues);
}

TEST(PresetData, NewerVersionsAreRefused)
{
    const std::string text = Archive(PresetData());
    // The first preamble after the header is the preset's: tracking 0, version 7.
    const std::string head = "22 serialization::archive ";
    ASSERT_EQ(text.rfind(head, 0), 0u);
    const std::size_t at = text.find(" 0 7 0 7 ");
    ASSERT_NE(at, std::string::npos);
    struct Case {
        std::string replacement;
        const char* error;
    } cases[] = {
        {" 0 8 0 7 ", "PresetData version 8 is too high. Can't read preset."},
        {" 0 7 0 8 ", "PresetDataId version 8 is too high. Can't read preset."},
    };
    for (const auto& c : cases) {
        std::string bad = text;
        bad.replace(at, 9, c.replacement);
        std::stringstream ss(bad);
        PresetData p;
        try {
            DeserializePresetData(p, ss);
            ADD_FAILURE() << c.error;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// A stream that cannot tell its position, as a pipe.
class OneWayBuffer : public std::streambuf {
public:
    explicit OneWayBuffer(std::string text) : text_(std::move(text))
    {
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

private:
    std::string text_;
};

TEST(PresetData, ReadsFromAStreamThatCannotSeek)
{
    const PresetData p = Sample();
    OneWayBuffer buffer(Archive(p));
    std::istream in(&buffer);
    ASSERT_EQ(in.tellg(), std::streampos(-1));
    PresetData back;
    DeserializePresetData(back, in);
    EXPECT_EQ(back.id, p.id);
    EXPECT_EQ(back.values, p.values);
}

// A damaged archive claiming a text or a list far longer than the file is refused
// before anything is allocated for it, and the caller's preset stays as it was.
TEST(PresetData, DamagedLengthsAndCountsAreRefused)
{
    PresetData marked;
    marked.id = PresetDataId("Pack", "NameMark", "Keys", "");
    marked.id.characteristics = {"CharMark"};
    marked.id.extraIds = {77777};
    marked.id.metadata = {{"MetaMark", "m"}};
    marked.children = {PresetDataId("Pack", "ChildMark", "Keys", "")};
    marked.groups = {{PresetDataId("Pack", "GroupMark", "Keys", "")}};
    marked.values = {{"ValueMark", 0.5f}};
    marked.dataValues = {{"DataMark", "d"}};
    const std::string text = Archive(marked);
    const std::string huge = "4000000000";
    struct Case {
        std::string was, now; // the first `was` in the archive becomes `now`
        bool seekable;
    } cases[] = {
        {" 8 NameMark", " " + huge + " NameMark", true}, // text
        {" 8 NameMark", " 100000 NameMark", true}, // longer than the file, not huge
        {" 8 NameMark", " " + huge + " NameMark", false},
        {" 1 0 8 CharMark", " " + huge + " 0 8 CharMark", true}, // list of texts
        {" 1 0 77777", " " + huge + " 0 77777", true}, // list of numbers
        {" 1 7 9 ChildMark", " 1000000000000 7 9 ChildMark", true}, // list of identities
        {" 1 0 1 7 9 GroupMark", " " + huge + " 0 1 7 9 GroupMark", true}, // list of lists
        {" 1 0 1 7 9 GroupMark", " 1 0 " + huge + " 7 9 GroupMark", true},
        {" 1 0 0 0 8 MetaMark", " " + huge + " 0 0 0 8 MetaMark", true}, // map
        {" 1 0 0 0 9 ValueMark", " " + huge + " 0 0 0 9 ValueMark", true},
    };
    for (const Case& c : cases) {
        std::string damaged = text;
        const std::size_t at = damaged.find(c.was);
        ASSERT_NE(at, std::string::npos) << c.was << " in " << text;
        damaged.replace(at, c.was.size(), c.now);

        PresetData preset = Sample();
        const PresetData before = preset;
        std::string error;
        int oversized = 0;
        {
            std::stringstream seekable(damaged);
            OneWayBuffer oneWay(damaged);
            std::istream pipe(&oneWay);
            const AllocationCap cap(1 << 20);
            try {
                DeserializePresetData(preset, c.seekable ? static_cast<std::istream&>(seekable) : pipe);
            } catch (const std::exception& e) {
                error = e.what();
            }
            oversized = cap.OversizedRequests();
        }
        EXPECT_EQ(oversized, 0) << c.now;
        EXPECT_EQ(error.rfind("Damaged preset: ", 0), 0u) << c.now << ": " << error;
        EXPECT_NE(error.find("Can't read preset."), std::string::npos) << c.now << ": " << error;
        EXPECT_EQ(preset.id, before.id) << c.now;
        EXPECT_EQ(preset.children, before.children) << c.now;
        EXPECT_EQ(preset.groups, before.groups) << c.now;
        EXPECT_EQ(preset.values, before.values) << c.now;
        EXPECT_EQ(preset.dataValues, before.dataValues) << c.now;
    }
}

// An archive found by fuzzing that announces a 3,000,000,000-byte text in a
// 141-byte file: refused as damaged before anything is allocated for it.
TEST(PresetData, ArchiveAnnouncingAHugeTextIsRefused)
{
    std::ifstream file(std::string(NORVAK_TEST_DATA_DIR) + "/fuzz-findings/preset-huge-string.txt");
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    ASSERT_EQ(text.size(), 141u);
    PresetData preset = Sample();
    const PresetData before = preset;
    std::string error;
    int oversized = 0;
    {
        std::stringstream in(text);
        const AllocationCap cap(1 << 20);
        try {
            DeserializePresetData(preset, in);
        } catch (const std::exception& e) {
            error = e.what();
        }
        oversized = cap.OversizedRequests();
    }
    EXPECT_EQ(oversized, 0);
    EXPECT_EQ(error.rfind("Damaged preset: ", 0), 0u) << error;
    EXPECT_EQ(preset.id, before.id);
    EXPECT_EQ(preset.values, before.values);
}

TEST(PresetData, LegacyFields)
{
    struct Case {
        int32_t id;
        bool factory;
        bool force;
        int32_t expected;
    } cases[] = {{16, false, false, 28}, {16, true, false, 16}, {16, true, true, 28}, {5, false, true, 5}};
    for (const auto& c : cases) {
        PresetDataId id;
        id.instrumentId = c.id;
        id.factory = c.factory;
        EXPECT_TRUE(id.UpdateLegacyFields(c.force));
        EXPECT_EQ(id.instrumentId, c.expected);
    }
    PresetDataId percussive("", "", "Percussive", ""), guitar("", "", "Guitar", "");
    percussive.UpdateLegacyFields(false);
    guitar.UpdateLegacyFields(false);
    EXPECT_EQ(percussive.type, "Percussion");
    EXPECT_EQ(guitar.type, "Keys");
}

TEST(PresetData, ConvertToMultiSlot)
{
    PresetData p = Sample();
    const PresetData before = p;
    EXPECT_FALSE(p.ConvertPresetToVelmoraSlot(0, 0));
    EXPECT_FALSE(p.ConvertPresetToVelmoraSlot(3, 0));
    ASSERT_TRUE(p.ConvertPresetToVelmoraSlot(2, 0));
    EXPECT_EQ(p.id.instrumentId, 1);
    EXPECT_EQ(p.id.mode, 0);
    ASSERT_EQ(p.children.size(), 2u);
    EXPECT_EQ(p.children[0], PresetDataId());
    EXPECT_EQ(p.children[1], before.id);
    EXPECT_EQ(p.groups[1], before.children);
    EXPECT_EQ(p.values.at("_Slot2_Vol"), 0.5f);
    EXPECT_EQ(p.dataValues.count("_Slot2_Blob"), 1u);
    EXPECT_EQ(p.values.count("Vol"), 0u);
}

TEST(InstrumentCatalogue, DisplayNamesAndCurrentRow)
{
    EXPECT_EQ(GetInstrumentDisplayName(0), "");
    EXPECT_EQ(GetInstrumentDisplayName(1), "Velmora");
    EXPECT_EQ(GetInstrumentDisplayName(28), "Ostinel V2");
    EXPECT_EQ(GetInstrumentDisplayName(16), "Ostinel V");
    EXPECT_EQ(GetInstrumentDisplayName(29), "");
    EXPECT_EQ(GetCurrentInstrumentIndex(), 28u);
}

// Hostile archives: whatever they announce, nothing is allocated beyond twice the
// size of the input, and each is refused with a message.
TEST(PresetData, HostileArchivesAllocateNoMoreThanTwiceTheirSize)
{
    const std::string text = Archive(Sample());
    const std::string huge = "1152921504606846976"; // 2^60
    const struct {
        std::string was, now;
        const char* error;
    } cases[] = {
        {" 4 Keys", " " + huge + " Keys", "Damaged preset: a text of 1152921504606846976"},
        {" 2 0 4 Warm", " " + huge + " 0 4 Warm", "Damaged preset: a list of 1152921504606846976"},
        {" 2 0 -4", " " + huge + " 0 -4", "Damaged preset: a list of"},
        {" 2 7 4 Part", " " + huge + " 7 4 Part", "Damaged preset: a list of"},
        {" 4 Keys", " 18446744073709551616 Keys", "input stream error"}, // beyond 64 bits
        {" 4 Keys", " 4000", "Damaged preset: a text of 4000"},
    };
    for (const auto& c : cases) {
        std::string hostile = text;
        const std::size_t at = hostile.find(c.was);
        ASSERT_NE(at, std::string::npos) << c.was << " in " << text;
        hostile.replace(at, c.was.size(), c.now);
        std::stringstream in(hostile);
        PresetData preset;
        std::string error;
        int oversized = 0;
        {
            const AllocationCap cap(2 * hostile.size());
            try {
                DeserializePresetData(preset, in);
            } catch (const std::exception& e) {
                error = e.what();
            }
            oversized = cap.OversizedRequests();
        }
        EXPECT_EQ(oversized, 0) << c.now;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.now << ": " << error;
    }
}
