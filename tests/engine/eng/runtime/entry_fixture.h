// The fixtures of the entry point's tests: scratch user folders, a host log
// callback that records what reaches it, and helpers that start the library
// with one small bank and make instances. EntryFixture plays the stand-in piano;
// EntryCalls leaves the piano factory to the library.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bas/error.h"
#include "eng/presets/presets_manager_shared.h"
#include "eng/runtime/engine_library.h"
#include "eng/runtime/kal_request.h"
#include "eng/runtime/ke_plug_engine.h"
#include "tests/engine/eng/storage/bank_test_support.h"
#include "tests/support/ScratchUserData.h"
#include "tests/support/StandInPiano.h"

namespace kelm::test {

struct HostLine {
    int level;
    std::string tag;
    std::string text;
};

// What the host log callback received.
class HostLog {
public:
    // One log serves the whole test process, so lines from one test would still be there in the
    // next; EntryCalls::SetUp clears it for that reason.
    static HostLog& instance()
    {
        static HostLog log;
        return log;
    }
    // Static, so that its address can travel in the request as a plain function pointer. A null
    // tag or text is stored as an empty string, and both are copied into the line, so the caller's
    // buffers need not outlive the call.
    static void callback(int level, const char* tag, const char* text)
    {
        HostLog& log = instance();
        std::lock_guard<std::mutex> hold(log.mutex_);
        log.lines_.push_back({level, tag ? tag : "", text ? text : ""});
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.clear();
    }
    // Returns a copy taken under the lock, so a test can walk it while other threads still log.
    std::vector<HostLine> lines()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }
    // The lines with that tag.
    std::vector<HostLine> withTag(const std::string& tag)
    {
        std::vector<HostLine> out;
        // lines() takes the lock itself. Holding mutex_ here as well would lock a non-recursive
        // mutex twice on one thread.
        for (const HostLine& l : lines())
            if (l.tag == tag) out.push_back(l);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<HostLine> lines_;
};

// Every byte starts at zero, so a helper sets just the fields its operation needs and the rest
// read as 0 or null.
inline KalRequest blankRequest()
{
    KalRequest r;
    std::memset(&r, 0, sizeof r);
    return r;
}

// A test must balance its own start and stop: TearDown checks that the library's reference count
// is back at 0 and that no shared presets data is left. startWithInstance() and finish() form such
// a pair.
class EntryCalls : public ::testing::Test, protected ScratchUserData {
protected:
    void SetUp() override
    {
        previousHook_ = reportHook();
        previousAbort_ = abortOnError();
        setAbortOnError(false);
        HostLog::instance().clear();
    }
    void TearDown() override
    {
        // Pending reports go out first, while the test's own hook and abort setting still stand;
        // after that the saved ones come back.
        drainDeferredReports();
        EXPECT_EQ(libraryRefCount(), 0);
        EXPECT_EQ(PresetsManagerSharedData::current(), nullptr);
        setReportHook(previousHook_);
        setAbortOnError(previousAbort_);
    }

    static int call(int op, KEPlugEngine* engine, KalRequest& r) { return kal_callback(op, engine, &r); }
    static int call(int op, KEPlugEngine* engine = nullptr) { return kal_callback(op, engine, nullptr); }

    static int start(int a = 5, int b = 50, int c = 60)
    {
        KalRequest r = blankRequest();
        r.data.set(const_cast<char*>("Maker"));
        r.text1.set("Piano");
        r.text2.set("1.2.3");
        r.a = a;
        r.b = b;
        r.c = c;
        r.logCallback.set(&HostLog::callback);
        return call('*', nullptr, r);
    }

    // One instrument, one whole preset, one reverb (unless left out).
    static std::vector<uint8_t> bankBytes(bool withReverb = true)
    {
        BankContents c = sampleContents();
        if (!withReverb) c.reverbs.clear();
        return writeSigned(c);
    }

    static int addData(const std::vector<uint8_t>& bytes)
    {
        KalRequest r = blankRequest();
        r.data.set(const_cast<uint8_t*>(bytes.data()));
        r.a = int32_t(bytes.size());
        return call(',', nullptr, r);
    }

    // The new instance comes back in the request's data field; any result other than 0 gives null.
    static KEPlugEngine* create()
    {
        KalRequest r = blankRequest();
        if (call('-', nullptr, r) != 0) return nullptr;
        return static_cast<KEPlugEngine*>(r.data.get());
    }

    static int prepare(KEPlugEngine* e, int rate = 48000, int channels = 2, int maxBlock = 256)
    {
        KalRequest r = blankRequest();
        r.a = rate;
        r.b = channels;
        r.d = maxBlock;
        return call('/', e, r);
    }

    // The bytes are copied out before '5' is called with the same request that '4' filled in, so
    // the returned vector does not depend on the engine's buffer. A failed '4' gives an empty
    // vector.
    static std::vector<uint8_t> state(KEPlugEngine* e)
    {
        KalRequest r = blankRequest();
        if (call('4', e, r) != 0) return {};
        const auto* p = static_cast<const uint8_t*>(r.data.get());
        std::vector<uint8_t> bytes(p, p + r.a);
        call('5', e, r);
        return bytes;
    }

    static int restore(KEPlugEngine* e, const std::vector<uint8_t>& bytes, int mode = 0)
    {
        KalRequest r = blankRequest();
        r.data.set(const_cast<uint8_t*>(bytes.data()));
        r.a = int32_t(bytes.size());
        r.b = mode;
        return call('6', e, r);
    }

    // value goes both ways: it is sent in with the request and overwritten with what the request
    // holds afterwards, whatever the result.
    static int getParam(KEPlugEngine* e, int index, int mode, float& value)
    {
        KalRequest r = blankRequest();
        r.a = index;
        r.b = mode;
        r.value = value;
        const int result = call('1', e, r);
        value = r.value;
        return result;
    }

    static int setParam(KEPlugEngine* e, int index, int mode, float value, int time = 0)
    {
        KalRequest r = blankRequest();
        r.a = index;
        r.b = mode;
        r.c = time;
        r.value = value;
        return call('2', e, r);
    }

    // The time travels in b here, but in c for setParam.
    static int note(KEPlugEngine* e, int op, int number, float velocity, int time = 0)
    {
        KalRequest r = blankRequest();
        r.a = number;
        r.b = time;
        r.value = velocity;
        return call(op, e, r);
    }

    // Renders `frames` frames into `out` (one vector per channel, resized).
    static int render(KEPlugEngine* e, std::vector<std::vector<float>>& out, int frames, bool realTime,
        size_t offset = 0)
    {
        std::vector<float*> pointers;
        for (auto& channel : out) {
            // Grows a channel but never shrinks it: with offset 256 and 256 frames, a channel of
            // 256 samples becomes 512 and the first half stays. The pointer is taken after the
            // resize, which may move the samples.
            if (channel.size() < offset + size_t(std::max(frames, 0))) channel.resize(offset + size_t(frames));
            pointers.push_back(channel.data() + offset);
        }
        KalRequest r = blankRequest();
        r.data.set(pointers.data());
        r.a = frames;
        r.b = realTime ? 1 : 0;
        return call(';', e, r);
    }

    // The library started with the bank, one prepared instance.
    KEPlugEngine* startWithInstance(bool withReverb = true)
    {
        // A function that returns a value cannot use ASSERT_*, so failures are recorded and the
        // test goes on; callers have to check the result for null.
        EXPECT_EQ(start(), 1);
        bank_ = bankBytes(withReverb);
        EXPECT_EQ(addData(bank_), 0);
        KEPlugEngine* e = create();
        EXPECT_NE(e, nullptr);
        if (e) {
            EXPECT_EQ(prepare(e), 0);
        }
        return e;
    }
    // Destroys the instance before stopping the library. A null engine still stops it, so a failed
    // create() does not leave the count raised for TearDown.
    void finish(KEPlugEngine* e)
    {
        if (e) {
            EXPECT_EQ(call('.', e), 0);
        }
        EXPECT_EQ(call('+'), 0);
    }

    // Keeps the bank's bytes alive for the rest of the test, beyond the addData() call that
    // received their address.
    std::vector<uint8_t> bank_;

private:
    ReportFn previousHook_ = nullptr;
    bool previousAbort_ = false;
};

class EntryFixture : public EntryCalls {
protected:
    // As a member it is in place before SetUp runs and goes away after TearDown, so it covers
    // every library call the test makes.
    ScopedStandInPiano piano_;
};

} // namespace kelm::test
