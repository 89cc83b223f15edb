// Damaged input for the persistence readers: byte flips and truncations of
// valid files, a bounded number of them with a fixed seed. Every reader must
// refuse or accept without crashing, hanging or leaking (the sanitizer build
// runs the same loop).
#include <gtest/gtest.h>

#include <random>

#include "bas/error.h"
#include "eng/presets/presets.h"
#include "tests/engine/eng/storage/archive_test_support.h"

namespace kelm {
namespace {

using test::Bytes;

Bytes validStream()
{
    Preset p;
    p.reset(2, kPartWhole);
    p.name = "Mutation";
    p.bank = "Bank";
    p.attachment = {9, 8, 7, 6};
    p.items.push_back({kPartEffectSlot, 1, "Fx", "B"});
    p.params.flags = 0;
    p.params.instrumentKey = {"grand", "d", "Grand"};
    Bytes out;
    std::string error;
    EXPECT_TRUE(writeSettingsStream(p, true, out, error)) << error;
    return out;
}

// The parts of a valid stream: the body, to be damaged and wrapped again with
// a matching digest so that the body readers themselves see the damage.
Bytes validBody()
{
    Preset p;
    p.name = "Body";
    p.items.push_back({3, 0, "Out", ""});
    p.params.flags = 0;
    p.params.instrumentKey = {"grand", "d", "Grand"};
    DynamicMemUStream out;
    Archive ar(&out, false);
    p.writeBody(ar, true, kSettingsVersion);
    EXPECT_EQ(ar.errorText(), "");
    return out.data();
}

using test::mutate;

TEST(PersistenceMutation, DamagedStreamsAndFilesAreRefusedCleanly)
{
    // Internal errors must not come from data: none may be reported.
    ScopedReportCapture capture;
    const Bytes stream = validStream();
    const Bytes body = validBody();
    Bytes fxp;
    ASSERT_TRUE(writeFxp("Mutation", "Sv6l", stream, fxp));
    std::mt19937 rng(20261213);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        const bool asFxp = round % 3 == 1;
        const Bytes damaged =
            round % 3 == 2 ? test::wrapSettingsBody(mutate(body, rng), kSettingsVersion) : mutate(asFxp ? fxp : stream, rng);
        Preset p;
        std::string error;
        bool ok;
        if (asFxp) {
            p.reset(2, kPartWhole);
            p.setFile(FsPath("/p/Mutation.fxp", true));
            p.name = "Mutation";
            MemUStream in(damaged.data(), damaged.size());
            ok = p.readFxp(in, error);
        } else {
            ok = readSettingsStream(p, damaged.data(), damaged.size(), true, error);
        }
        EXPECT_EQ(ok, error.empty()) << round;
        refused += ok ? 0 : 1;
        // Whatever was read can be written again, or is refused with a text.
        if (ok) {
            Bytes again;
            std::string writeError;
            if (!writeSettingsStream(p, true, again, writeError)) {
                EXPECT_FALSE(writeError.empty());
            }
        }
    }
    EXPECT_GT(refused, 1500);
    EXPECT_EQ(capture.count(), 0u);
}

TEST(PersistenceMutation, ArchivePrimitivesOnRandomBytes)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        Bytes b(rng() % 64);
        for (auto& x : b)
            x = uint8_t(rng() % 3 == 0 ? 0xFF : rng());
        MemUStream in(b.data(), b.size());
        Archive ar(&in, true);
        std::string s;
        std::vector<float> f;
        std::vector<int32_t> i;
        Bytes block;
        ar.openChunk(chunkTag("XFTP"));
        ar.readString(s);
        ar.readVector(f);
        ar.readVector(i);
        ar.readChunkBytes(chunkTag("dlla"), block);
        ar.leaveChunk(chunkTag("XFTP"));
        EXPECT_LE(block.size(), b.size());
        EXPECT_LE(s.size(), b.size());
    }
}

} // namespace
} // namespace kelm
