// One engine instance made through the engine library's entry point, as a host
// makes it: the library started (without a host log, so reports reach the
// fuzz hook), a small signed bank of two instruments and a whole preset added,
// the stand-in piano as the piano model (states resolve their instruments
// against the bank; nothing is synthesised), prepared at 48 kHz.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "eng/runtime/kal_request.h"
#include "fuzz/bank_key.h"
#include "tests/support/StandInPiano.h"

namespace kelm::fuzzing {

inline KalRequest blankRequest()
{
    KalRequest r;
    std::memset(&r, 0, sizeof r);
    return r;
}

inline BankContents engineBank()
{
    BankContents c;
    c.header = {"Fuzz bank", "2026/12/14", 9};
    for (const char* name : {"d", "e"}) {
        BankInstrumentEntry grand;
        grand.entryName = std::string("Grand ") + name;
        grand.sampleSetName = "none";
        grand.data = newBankInstrument();
        grand.data.info.familyKey = "grand";
        grand.data.info.name = name;
        grand.data.info.displayName = grand.entryName;
        c.instruments.push_back(grand);
    }
    BankPresetEntry whole;
    whole.name = "Concert";
    whole.settings.instrumentKey = {"grand", "d", "Grand d"};
    whole.settings.flags = 0;
    c.presets.push_back(whole);
    c.sampleStreams.push_back({"none", {}});
    return c;
}

inline void releaseEngineInstance();

// The instance, made once per process (failing to make it is a finding) and
// ended at exit.
inline KEPlugEngine* engineInstance()
{
    static KEPlugEngine* engine = []() -> KEPlugEngine* {
        setPianoFactory(&test::makeStandInPiano);
        KalRequest r = blankRequest();
        r.data.set(const_cast<char*>("Maker"));
        r.text1.set("Piano");
        r.text2.set("1.0");
        r.a = 5;
        r.b = 50;
        r.c = 60;
        require(kal_callback('*', nullptr, &r) == 1, "the engine library does not start");
        static std::vector<uint8_t> bank;
        std::string error;
        require(writeBank(engineBank(), signingKey(), bank, error), "the engine bank cannot be written");
        r = blankRequest();
        r.data.set(bank.data());
        r.a = int32_t(bank.size());
        require(kal_callback(',', nullptr, &r) == 0, "the engine bank is refused");
        r = blankRequest();
        require(kal_callback('-', nullptr, &r) == 0, "no engine instance");
        auto* e = static_cast<KEPlugEngine*>(r.data.get());
        r = blankRequest();
        r.a = 48000;
        r.b = 2;
        r.d = 256;
        require(kal_callback('/', e, &r) == 0, "the engine instance cannot be prepared");
        // The instance's threads end before the static objects they use go.
        std::atexit([] { releaseEngineInstance(); });
        return e;
    }();
    return engine;
}

// Ends the instance and the library; once.
inline void releaseEngineInstance()
{
    static bool released = false;
    if (released) return;
    released = true;
    kal_callback('.', engineInstance(), nullptr);
    kal_callback('+', nullptr, nullptr);
}

// The instance's state, as the entry point gives it.
inline std::vector<uint8_t> engineState(KEPlugEngine* engine)
{
    KalRequest r = blankRequest();
    require(kal_callback('4', engine, &r) == 0, "the engine gives no state");
    const auto* p = static_cast<const uint8_t*>(r.data.get());
    std::vector<uint8_t> bytes(p, p + r.a);
    kal_callback('5', engine, &r);
    return bytes;
}

inline int restoreEngineState(KEPlugEngine* engine, const uint8_t* data, size_t size, int mode)
{
    KalRequest r = blankRequest();
    r.data.set(const_cast<uint8_t*>(data));
    r.a = int32_t(std::min<size_t>(size, size_t(INT32_MAX)));
    r.b = mode;
    return kal_callback('6', engine, &r);
}

} // namespace kelm::fuzzing
