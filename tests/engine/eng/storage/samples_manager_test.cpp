// Sample items written by sox (the signal) and flac (the coding) at test time are
// decoded and compared with the raw integers; the cache's sharing, trimming and
// placeholders are checked on the same items.
#include "eng/storage/samples_manager.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bas/error.h"
#include "eng/storage/ustream_provider.h"
#include "fuzz/sample_item_input.h"
#include "tests/engine/eng/storage/large_allocations.h"
#include "tests/support/TempFolder.h"

using namespace kelm;

namespace {

constexpr uint32_t kSamplesManagerRate = 44100;
// Amounts to 0.1 s at 44100 Hz, the length sox is told to synthesise; the size check in SetUp
// fails if the two ever disagree.
constexpr uint32_t kFrames = 4410;

// A file that cannot be opened gives an empty vector and no error, so callers check the size or
// content of what they get.
std::vector<uint8_t> slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// True only for exit status 0. A tool that is not installed makes the shell return a non-zero
// status, which is how SetUp notices it.
bool run(const std::string& command)
{
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

// One blob holding every item, like a bank's sample area.
class SampleItems : public ::testing::Test {
protected:
    // A range of blob, kept as an offset because a pointer would dangle when a later append makes
    // the vector reallocate.
    struct Piece {
        uint64_t offset;
        uint32_t length;
    };

    // Builds the same sound as raw integers and as FLAC, gathers the items in blob, then derives
    // the expected integers from the raw files. The scratch files are needed only inside this
    // method; the tests work on the members.
    void SetUp() override
    {
        if (!run("sox --version") || !run("flac --version"))
            GTEST_SKIP() << "sox and flac are needed to make the sample items";
        TempFolder folder;
        const std::string synth = " synth 0.1 sine 440 sine 700 vol 0.9";
        auto f = [&](const char* name) { return folder / name; };
        ASSERT_TRUE(run("sox -n -r 44100 -c 2 -b 16 -e signed-integer -t raw '" + f("s16.raw") + "'" + synth));
        ASSERT_TRUE(run("sox -n -r 44100 -c 2 -b 24 -e signed-integer -t raw '" + f("s24.raw") + "'" + synth));
        ASSERT_TRUE(run("sox -n -r 44100 -c 1 -b 16 -e signed-integer -t raw '" + f("m16.raw") + "'" + synth));
        // Raw input has no header, so flac must be told the byte order, sign, rate, channels and
        // width that sox wrote.
        const std::string flac = "flac --silent --force-raw-format --endian=little --sign=signed --sample-rate=44100 ";
        ASSERT_TRUE(run(flac + "--channels=2 --bps=16 -o '" + f("s16.flac") + "' '" + f("s16.raw") + "'"));
        ASSERT_TRUE(run(flac + "--channels=2 --bps=24 -o '" + f("s24.flac") + "' '" + f("s24.raw") + "'"));
        ASSERT_TRUE(run(flac + "--channels=1 --bps=16 -o '" + f("m16.flac") + "' '" + f("m16.raw") + "'"));
        blob.assign(5, 'x'); // items do not start at 0
        pcm16 = append(slurp(f("s16.raw")));
        flac16 = append(slurp(f("s16.flac")));
        flac24 = append(slurp(f("s24.flac")));
        monoFlac = append(slurp(f("m16.flac")));
        // Two channels of two bytes: 4410 * 4 = 17640 bytes. The loop below reads exactly that
        // many, so a short file has to stop the setup here.
        ASSERT_EQ(pcm16.length, kFrames * 4);

        const uint8_t* raw = blob.data() + pcm16.offset;
        // Little-endian pairs: bytes 34 12 give 0x1234, and FF FF becomes -1 through the cast to
        // int16_t. The pointer into blob holds because nothing is appended any more.
        for (uint32_t i = 0; i < kFrames * 2; ++i) ints16.push_back(int16_t(raw[2 * i] | raw[2 * i + 1] << 8));
        const std::vector<uint8_t> r24 = slurp(f("s24.raw"));
        ASSERT_EQ(r24.size(), kFrames * 6);
        // The three bytes go into the upper 24 bits so that the shift back by 8 extends the sign:
        // FF FF FF becomes 0xFFFFFF00 and then -1.
        for (uint32_t i = 0; i < kFrames * 2; ++i)
            ints24.push_back(int32_t(uint32_t(r24[3 * i]) << 8 | uint32_t(r24[3 * i + 1]) << 16 |
                                 uint32_t(r24[3 * i + 2]) << 24) >>
                8);
        // Made last, when blob has its final size: a later append could move the bytes away from
        // the address passed here.
        provider = std::make_unique<UStreamProviderForMemData>(blob.data(), blob.size());
    }

    // The offset is taken before the insertion, so the items lie back to back from offset 5.
    Piece append(const std::vector<uint8_t>& bytes)
    {
        Piece p{blob.size(), uint32_t(bytes.size())};
        blob.insert(blob.end(), bytes.begin(), bytes.end());
        return p;
    }

    // Describes a piece as the tests announce it. Channels and frames are not checked against the
    // item, which lets a test announce wrong ones. The provider is passed as a plain pointer still
    // owned by the fixture, and nameHash is the same for all, so two sources differ only in their
    // other fields.
    SampleSource source(const Piece& p, bool isFlac, uint32_t channels = 2, uint32_t frames = kFrames) const
    {
        SampleSource s;
        s.provider = provider.get();
        s.offset = p.offset;
        s.isFlac = isFlac;
        s.byteLength = p.length;
        s.channels = channels;
        s.frames = frames;
        s.rate = kSamplesManagerRate;
        s.nameHash = 77;
        return s;
    }

    // Items get kind 1, which is why the tests look them up with findItem(1, id). With useSetRate
    // the item is wanted at the rate of its set, otherwise at its own.
    static SampleSet::Item item(int32_t id, const SampleSource& s, bool useSetRate = false)
    {
        SampleSet::Item i;
        i.kind = 1;
        i.id = id;
        i.useSetRate = useSetRate;
        i.source = s;
        return i;
    }

    std::vector<uint8_t> blob;
    Piece pcm16{}, flac16{}, flac24{}, monoFlac{};
    std::vector<int16_t> ints16;
    std::vector<int32_t> ints24;
    std::unique_ptr<UStreamProviderForMemData> provider;
};

TEST_F(SampleItems, DecodeToExpectedFloats)
{
    SamplesManager manager;
    struct Case {
        const char* what;
        SampleSource source;
        float scale; // expected value = integer * scale
        bool use24;
    };
    // Each coding has its own divisor: 32767 for 16-bit PCM, 2^15 for 16-bit FLAC and 2^23 for
    // 24-bit FLAC. The integer 16384 is thus 0.5 from FLAC but slightly more from PCM. Integers of
    // 24 bits fit a float exactly, so the results can be compared for equality.
    const Case cases[] = {
        {"16-bit PCM", source(pcm16, false), 1.0f / 32767.0f, false},
        {"16-bit FLAC", source(flac16, true), 1.0f / 32768.0f, false},
        {"24-bit FLAC", source(flac24, true), 1.0f / 8388608.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A target rate of 0 keeps the source's own rate, as the sampleRate check below shows.
        auto data = manager.decode(c.source, 0.0f);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->channelCount, 2u);
        EXPECT_EQ(data->sampleRate, float(kSamplesManagerRate));
        // The size is rounded up to a multiple of 16 values: 8820 becomes 552 * 16 = 8832, which
        // leaves 12 values of padding.
        ASSERT_EQ(data->samples.size, (kFrames * 2 + 15) / 16 * 16);
        for (uint32_t i = 0; i < kFrames * 2; ++i)
            ASSERT_EQ(data->samples[i], float(c.use24 ? ints24[i] : ints16[i]) * c.scale) << i;
        // The padding has to be silence, since it counts as part of samples.size.
        for (size_t i = kFrames * 2; i < data->samples.size; ++i) EXPECT_EQ(data->samples[i], 0.0f);
    }
    // Gain 1.0 leaves the values bit-identical; 0.5 halves them.
    SampleSource half = source(flac16, true);
    half.gain = 0.5f;
    auto halved = manager.decode(half, 0.0f);
    ASSERT_TRUE(halved);
    // Multiplying by 0.5 only lowers the exponent, so equality holds here too.
    EXPECT_EQ(halved->samples[7], float(ints16[7]) / 32768.0f * 0.5f);
    // Conversion to another rate.
    auto converted = manager.decode(source(flac16, true), 48000.0f);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->sampleRate, 48000.0f);
    // 4410 * 48000 / 44100 = 4800 frames are expected; anything from 4720 to 4880 passes, as the
    // converter may round its output length.
    EXPECT_NEAR(double(converted->frameCount()), kFrames * 48000.0 / kSamplesManagerRate, 80.0);
}

// Each case bends one property of a good item, and decode has to answer with null instead of
// partial data.
TEST_F(SampleItems, UndecodableItemsGiveNothing)
{
    SamplesManager manager;
    UStreamProviderForFileData missing("/nonexistent/folder/items.bin");
    SampleSource noFile = source(flac16, true);
    // Offset, length and format stay those of the good FLAC item, so the provider alone makes this
    // case fail.
    noFile.provider = &missing;
    SampleSource notFlac = source(pcm16, true);
    SampleSource shortPcm = source(pcm16, false);
    // Leaves 17638 bytes for frames that need 17640.
    shortPcm.byteLength -= 2;
    SampleSource truncatedPcm = source(pcm16, false);
    // Only the last 100 bytes of blob lie behind this offset, while the announced length is ample
    // for 17640 bytes. The length alone therefore reveals nothing; the shortage shows when the
    // data are read.
    truncatedPcm.offset = blob.size() - 100;
    truncatedPcm.byteLength = 100000;
    SampleSource budgetCut = source(flac16, true);
    // The other half of the stream still follows in blob, so the decoder must respect the byte
    // length and not merely the end of the data.
    budgetCut.byteLength /= 2;
    const struct {
        const char* what;
        SampleSource source;
    } cases[] = {
        {"FLAC with more frames announced than coded", source(flac16, true, 2, kFrames + 1)},
        {"FLAC with fewer frames announced than coded", source(flac16, true, 2, kFrames - 1)},
        {"mono FLAC announced as stereo", source(monoFlac, true, 2)},
        {"stereo FLAC announced as mono", source(flac16, true, 1)},
        {"FLAC cut short by its byte length", budgetCut},
        {"PCM item where FLAC is announced", notFlac},
        {"PCM count beyond its byte length", shortPcm},
        {"PCM running past the end of the data", truncatedPcm},
        {"missing file", noFile},
        {"no channels", source(pcm16, false, 0)},
        {"count of 2^31 values", source(flac16, true, 2, 0x40000000)},
    };
    for (const auto& c : cases) EXPECT_FALSE(manager.decode(c.source, 0.0f)) << c.what;
}

TEST_F(SampleItems, CacheSharesAndCountsReferences)
{
    SamplesManager manager;
    const SampleSource a = source(flac16, true), b = source(pcm16, false);
    SampleSet set;
    set.rate = 48000.0f;
    // Makes three entries: source a at 44100 for ids 1 and 2, b at 44100 for id 3, and a at 48000
    // for id 4.
    set.items = {item(1, a), item(2, a), item(3, b), item(4, a, true)};
    ASSERT_TRUE(manager.loadSet(set));
    // Same source and rate share one entry; the same source at the set's rate is a
    // second one.
    EXPECT_EQ(manager.entryCount(), 3u);
    EXPECT_EQ(manager.referenceCount(a, float(kSamplesManagerRate)), 2);
    EXPECT_EQ(manager.referenceCount(a, 48000.0f), 1);
    EXPECT_EQ(set.findItem(1, 1), set.findItem(1, 2));
    EXPECT_NE(set.findItem(1, 1), set.findItem(1, 4));
    EXPECT_EQ(set.findItem(1, 4)->sampleRate, 48000.0f);
    // The kind is part of the lookup: id 1 exists, but not under kind 2.
    EXPECT_EQ(set.findItem(2, 1), nullptr);

    // A second set hitting the cache adds references.
    SampleSet again = set;
    // Copying a set adds no references. The copied pointers are cleared so that the ones checked
    // below can only come from this load.
    for (auto& i : again.items) i.data = nullptr;
    ASSERT_TRUE(manager.loadSet(again));
    EXPECT_EQ(manager.entryCount(), 3u);
    // Two items of each set use this entry, so 2 + 2 = 4.
    EXPECT_EQ(manager.referenceCount(a, float(kSamplesManagerRate)), 4);
    EXPECT_EQ(again.findItem(1, 3), set.findItem(1, 3));

    manager.releaseSet(set);
    manager.releaseSet(again);
    // Zero means that the entry is still cached without users; a missing entry would give -1.
    // Releasing a set also clears its data pointers.
    EXPECT_EQ(manager.referenceCount(a, float(kSamplesManagerRate)), 0);
    EXPECT_EQ(set.findItem(1, 1), nullptr);
}

TEST_F(SampleItems, TrimKeepsRecentUnreferencedDataWithinBudget)
{
    const SampleSource a = source(flac16, true), b = source(pcm16, false), c = source(flac24, true);
    // Decoded size as floats: 8832 * 4 = 35328 bytes. It is the same for all three items, because
    // the width of the source no longer matters once decoded.
    const uint64_t itemBytes = (kFrames * 2 + 15) / 16 * 16 * 4;
    struct Case {
        uint64_t budget;
        size_t kept; // unreferenced entries left after the next load
    };
    // A budget of 0 drops both released entries, one item's worth keeps b, two keep both. Ten
    // times the size still gives 2, as there are no more unreferenced entries to keep.
    for (const Case& k : {Case{0, 0}, Case{itemBytes, 1}, Case{itemBytes * 2, 2}, Case{itemBytes * 10, 2}}) {
        SCOPED_TRACE(k.budget);
        SamplesManager manager(k.budget);
        SampleSet first, second, third;
        first.items = {item(1, a)};
        second.items = {item(1, b)};
        third.items = {item(1, c)};
        // None of these loads asks for another rate, so a, b and c are cached at 44100.
        manager.loadSet(first);
        manager.loadSet(second);
        manager.releaseSet(first); // a used before b: a goes first
        manager.releaseSet(second);
        manager.loadSet(third); // trims; c stays referenced
        // The 1 is c, which its set still references and which trimming must leave alone.
        EXPECT_EQ(manager.entryCount(), 1 + k.kept);
        if (k.kept == 1) {
            // Count 0 shows b cached but unused; -1 shows that a has no entry any more.
            EXPECT_EQ(manager.referenceCount(b, float(kSamplesManagerRate)), 0);
            EXPECT_EQ(manager.referenceCount(a, float(kSamplesManagerRate)), -1);
        }
        manager.releaseSet(third);
    }
}

TEST_F(SampleItems, PlaceholderForUndecodableItem)
{
    ScopedReportCapture capture;
    SamplesManager manager;
    SampleSet set;
    set.rate = 48000.0f;
    // The stereo FLAC is announced with three channels and cannot be decoded; the PCM item beside
    // it is sound.
    set.items = {item(1, source(flac16, true, 3, kFrames)), item(2, source(pcm16, false))};
    // One bad item makes the result false, yet the rest of the set is loaded, as the size of item
    // 2 shows below.
    EXPECT_FALSE(manager.loadSet(set));
    EXPECT_EQ(capture.count(), 1u);
    EXPECT_TRUE(capture.has(kReportWarning, "smpl"));
    const InterleavedSampleData* placeholder = set.findItem(1, 1);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->samples.size, 16u);
    EXPECT_TRUE(placeholder->samples.isZero());
    // The placeholder keeps the announced channel count and the source's own rate, not the 48000
    // of the set.
    EXPECT_EQ(placeholder->channelCount, 3u);
    EXPECT_EQ(placeholder->sampleRate, float(kSamplesManagerRate));
    EXPECT_EQ(set.findItem(1, 2)->samples.size, (kFrames * 2 + 15) / 16 * 16);
    // A set whose load returned false is released like any other.
    manager.releaseSet(set);
}

TEST_F(SampleItems, HandlesShareAndReleaseTheirRecord)
{
    SamplesManager manager;
    SampleSet set;
    set.items = {item(1, source(flac16, true))};
    {
        SamplesHandle handle;
        // The handle now holds a record with its own set; no sample is loaded until attach binds
        // that record to a manager.
        handle.reset(set);
        ASSERT_TRUE(SamplesManager::attach(handle, manager));
        SharedSampleSet* record = handle.shared();
        EXPECT_EQ(record->manager, &manager);
        EXPECT_EQ(manager.referenceCount(set.items[0].source, float(kSamplesManagerRate)), 1);

        // Assigning a handle to itself must neither drop the only reference nor add one.
        handle.assign(handle);
        EXPECT_EQ(record->count.load(), 1);
        SamplesHandle copy(handle);
        EXPECT_EQ(record->count.load(), 2);

        handle.reset(record->set); // equal set, data pointers aside: kept and still bound
        EXPECT_EQ(handle.shared(), record);
        EXPECT_EQ(record->manager, &manager);

        SampleSet other = set;
        // A different rate alone makes the sets unequal, so the handle has to leave the shared
        // record.
        other.rate = 22050.0f;
        handle.reset(other); // a new, unbound record; the copy keeps the old one
        EXPECT_NE(handle.shared(), record);
        EXPECT_EQ(handle.shared()->manager, nullptr);
        EXPECT_EQ(record->count.load(), 1);
        // The old record lives on through the copy, so its sample reference stays as well.
        EXPECT_EQ(manager.referenceCount(set.items[0].source, float(kSamplesManagerRate)), 1);
    }
    // The last handle gave the references back.
    EXPECT_EQ(manager.referenceCount(set.items[0].source, float(kSamplesManagerRate)), 0);

    ScopedReportCapture capture;
    SamplesHandle empty;
    EXPECT_FALSE(SamplesManager::attach(empty, manager));
    SamplesManager another;
    // Declared after both managers and therefore destroyed first, while the manager it is bound to
    // still exists to take the references back.
    SamplesHandle bound;
    bound.reset(set);
    ASSERT_TRUE(SamplesManager::attach(bound, manager));
    EXPECT_FALSE(SamplesManager::attach(bound, another));
    // One report for the empty handle and one for the attempt to bind a record to a second
    // manager.
    EXPECT_EQ(capture.count(), 2u);
}

// Random damage to a FLAC item must end in decoded data of the announced size or a
// placeholder, never a crash, a hang or a leak (run under AddressSanitizer by the
// sanitizer build).
TEST_F(SampleItems, MutatedFlacNeverCrashes)
{
    const std::vector<uint8_t> original(blob.begin() + long(flac16.offset),
        blob.begin() + long(flac16.offset + flac16.length));
    // A fixed seed repeats the same damage in each run, so a failing round can be reproduced.
    uint32_t state = 99;
    // Unsigned arithmetic wraps at 2^32 by definition. The lowest bits of such a generator repeat
    // after short periods, so the low eight are shifted out before callers take remainders.
    auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
    ScopedReportCapture quiet; // damaged items are reported; not needed here
    int decodedCount = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes = original;
        for (int e = 1 + int(next() % 6); e > 0; --e) {
            // The first four bytes, the "fLaC" marker, stay intact; otherwise many rounds would
            // end at the marker and never reach the decoder proper.
            const uint32_t at = 4 + next() % uint32_t(bytes.size() - 4);
            if (next() % 3 == 0)
                bytes[at] ^= uint8_t(1u << (next() % 8));
            else
                bytes[at] = uint8_t(next());
        }
        // Every tenth round also cuts the item, to between 4 bytes and one less than its full
        // size.
        if (round % 10 == 0) bytes.resize(4 + next() % (bytes.size() - 4));
        UStreamProviderForMemData mutated(bytes.data(), bytes.size());
        SampleSource s = source(flac16, true);
        s.provider = &mutated;
        s.offset = 0;
        s.byteLength = uint32_t(bytes.size());
        SamplesManager manager(0); // a fresh cache: the provider's address repeats
        SampleSet set;
        set.items = {item(1, s)};
        const bool decoded = manager.loadSet(set);
        const InterleavedSampleData* data = set.findItem(1, 1);
        ASSERT_NE(data, nullptr);
        // Damaged or not, the size is one of two: 8832 values when decoded, 16 for the
        // placeholder.
        EXPECT_EQ(data->samples.size, decoded ? (kFrames * 2 + 15) / 16 * 16 : 16u);
        decodedCount += decoded;
        manager.releaseSet(set);
    }
    // Some damage leaves a decodable stream (libFLAC skips bad frames with an error,
    // metadata damage may go unnoticed): both outcomes must be exercised.
    EXPECT_GT(decodedCount, 0);
    EXPECT_LT(decodedCount, 300);
}

// A lone FLAC item found by fuzzing: its header declares one channel of
// 0x7FFFFFF0 frames and its four stored bytes are "fLaC". It is refused before
// anything is allocated for it, and a set that wants it gets one warning and a
// silent placeholder, within a small memory allowance.
TEST(SampleItemBounds, ItemDeclaringMoreThanItsBytesHoldIsRefusedWithinMemory)
{
    const std::vector<uint8_t> input = slurp(std::string(NORVAK_TEST_DATA_DIR) + "/fuzz-findings/sample-frames-bomb.flacitem");
    // Eight bytes of header and the four stored ones.
    ASSERT_EQ(input.size(), 12u);
    UStreamProviderForMemData provider(input.data(), input.size());
    SampleSource bomb;
    ASSERT_TRUE(fuzzing::sampleItemSource(input.data(), input.size(), provider, bomb));
    // As floats these frames would take almost 8 GiB, far above the 256 MiB allowed below, so an
    // attempt to allocate them could not go unnoticed.
    ASSERT_EQ(bomb.frames, 0x7FFFFFF0u);
    EXPECT_FALSE(sampleItemFits(bomb));
    // Folds all steps into one bool for runWithinMemory. The single report expected at the end
    // covers decode and both loads: decode refuses without a warning, the first load warns, and
    // the second finds the placeholder in the cache.
    auto refusedOnce = [&] {
        ScopedReportCapture capture;
        SamplesManager manager;
        if (manager.decode(bomb, 0.0f))
            return false;
        SampleSet first, second;
        first.items = {SampleSet::Item{1, 1, false, bomb, nullptr}};
        second.items = first.items;
        if (manager.loadSet(first))
            return false;
        manager.loadSet(second); // the placeholder is shared, not made again
        const InterleavedSampleData* data = first.findItem(1, 1);
        const bool placeholder = data && data == second.findItem(1, 1) &&
            data->samples.size == SamplesManager::kPlaceholderValues;
        manager.releaseSet(first);
        manager.releaseSet(second);
        return placeholder && capture.reports().size() == 1 && capture.has(kReportWarning, "smpl");
    };
    // Asked before the cap is set, because a sanitizer reserves huge address ranges that a cap
    // would not leave room for.
    if (!test::memoryCapWorks())
        GTEST_SKIP() << "a sanitizer owns the address space";
    EXPECT_TRUE(test::runWithinMemory(size_t(256) << 20, refusedOnce));
}

} // namespace
