// The pianos the build authors, as the entry point's tests play them: their
// instrument keys, a whole sound on one of them with the instrument's own
// values (as a host restores it with '6'), and a fixture step that waits until
// a restored sound plays. The tests play at 48 kHz in 64-frame blocks.
#pragma once

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "eng/presets/presets.h"
#include "tests/engine/eng/runtime/entry_fixture.h"

namespace kelm::test {

inline constexpr int kRate = 48000;
inline constexpr int kBlock = 64;

// The first frame of the block that holds that time.
inline int frameAt(double seconds) { return int(std::lround(seconds * kRate / kBlock)) * kBlock; }

inline const InstrumentKey kConcertGrand{"norvak-concert-grand", "concert-grand", "Concert grand 2.74 m"};
inline const InstrumentKey kMediumGrand{"norvak-medium-grand", "medium-grand", "Medium grand"};

inline std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A whole sound on that instrument with neutral user values (the instrument's
// own dampers, tuning, unison and hammers), then whatever `edit` changes.
inline std::vector<uint8_t> soundOn(
    const InstrumentKey& instrument, const std::function<void(AllUserParams&)>& edit = {})
{
    Preset p;
    p.reset(2, kPartWhole);
    p.params.flags = 0;
    p.params.instrumentKey = instrument;
    AllUserParams& u = p.params;
    u.condition = 0.0f;
    u.character = 1.0f;
    u.octaveStretching = 1.0f;
    u.unison = 1.0f;
    u.lastDamper = -1.0f;
    u.dampingDuration = 1.0f;
    u.impedance = u.cutoffFreq = u.qFactor = 1.0f;
    u.hammer.hardnessPiano = u.hammer.hardnessMezzo = u.hammer.hardnessForte = 1.0f;
    u.stringLength = 10.0f * std::pow(0.183f, 1.0f / 0.85f);
    for (InterpolatedData* c : {&u.stringLengthFine, &u.unisonFine, &u.impedanceFine, &u.cutoffFreqFine,
             &u.qFactorFine, &u.characterFine, &u.dampingDurationFine, &u.hammer.hardnessPianoFine,
             &u.hammer.hardnessMezzoFine, &u.hammer.hardnessForteFine})
        c->setConstant(1.0f);
    if (edit) edit(u);
    std::vector<uint8_t> bytes;
    std::string error;
    if (!writeSettingsStream(p, false, bytes, error)) return {};
    return bytes;
}

class AuthoredPiano : public EntryCalls {
protected:
    // Starts the library with these banks the build makes (paths below its
    // banks folder, without ".svl"), makes an instance and sets it up.
    KEPlugEngine* openWith(std::initializer_list<std::string> banks)
    {
        EXPECT_EQ(start(), 1);
        for (const std::string& name : banks) {
            banks_.push_back(readBytes(std::string(NORVAK_BANKS_DIR) + "/" + name + ".svl"));
            EXPECT_FALSE(banks_.back().empty()) << name;
            EXPECT_EQ(addData(banks_.back()), 0) << name;
        }
        KEPlugEngine* e = create();
        EXPECT_NE(e, nullptr);
        if (e) {
            EXPECT_EQ(prepare(e, kRate, 2, kBlock), 0);
        }
        return e;
    }

    // Lets the instance take a restored sound: the worker hands the new set
    // over and an offline render completes it. Returns once the model is
    // ready with nothing left to build.
    void settle(KEPlugEngine* e)
    {
        std::vector<std::vector<float>> scratch(2, std::vector<float>(std::size_t(kBlock)));
        KalInfo info{};
        KalRequest r = blankRequest();
        r.data.set(&info);
        for (int round = 0, ready = 0; round < 200 && ready < 3; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            render(e, scratch, kBlock, false);
            call('7', e, r);
            ready = info.state == 1 ? ready + 1 : 0;
        }
        EXPECT_EQ(info.state, 1);
    }

    std::vector<std::vector<uint8_t>> banks_; // the library reads them in place
};

} // namespace kelm::test
