#include "kelm-render/engine_client.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "eng/runtime/kal_request.h"

namespace kelm::render {

namespace {

// The engine's reports arrive here from any of its threads.
std::mutex g_logLock;
std::string g_lastWarning;
// Kept until the step they belong to ends: a failing step turns the last one into
// its message, a run that succeeds prints them.
std::vector<std::string> g_warnings;

void logCallback(int level, const char* tag, const char* text)
{
    if (level < 1) return; // traces
    std::lock_guard<std::mutex> hold(g_logLock);
    if (g_warnings.size() < 100)
        g_warnings.push_back(std::string(level >= 2 ? "error" : "warning") + " [" + (tag ? tag : "") + "]: " + (text ? text : ""));
    g_lastWarning = text ? text : "";
}

std::string takeLastWarning()
{
    std::lock_guard<std::mutex> hold(g_logLock);
    std::string text;
    text.swap(g_lastWarning);
    g_warnings.clear();
    return text;
}

KalRequest blankRequest()
{
    KalRequest r;
    std::memset(&r, 0, sizeof r);
    return r;
}

} // namespace

EngineClient::~EngineClient()
{
    if (engine_) {
        call('.', nullptr);
        engine_ = nullptr; // gone: the library calls below must not name it
    }
    if (started_) call('+', nullptr);
}

int EngineClient::call(int op, KalRequest* request) { return entry_ ? entry_(op, engine_, request) : -1; }

bool EngineClient::fail(const std::string& what, std::string& error)
{
    const std::string reason = takeLastWarning();
    error = reason.empty() ? what : what + ": " + reason;
    return false;
}

bool EngineClient::load(const std::string& libraryPath, std::string& error)
{
    // The engine stays mapped to the end of the program: what its start-up
    // keeps for the process stays reachable.
    if (!library_.Open(libraryPath, true)) {
        error = "cannot load the engine library " + libraryPath + ": " + library_.LastError();
        return false;
    }
    entry_ = reinterpret_cast<int (*)(int, KEPlugEngine*, KalRequest*)>(library_.Symbol("kal_callback"));
    if (!entry_) {
        error = libraryPath + " is not the engine library: it has no entry point";
        return false;
    }
    KalRequest r = blankRequest();
    r.data.set(const_cast<char*>("Norvak"));
    r.text1.set("kelm-render");
    r.text2.set("1.0");
    r.a = 5; // interface version
    r.b = 50; // engine version pair
    r.c = 60;
    r.logCallback.set(&logCallback);
    const int count = call('*', &r);
    if (count <= 0) return fail("the engine library would not start", error);
    started_ = true;
    return true;
}

bool EngineClient::addBank(const std::vector<std::uint8_t>& bytes, std::string& error)
{
    KalRequest r = blankRequest();
    r.data.set(const_cast<std::uint8_t*>(bytes.data()));
    r.a = std::int32_t(bytes.size());
    if (bytes.empty() || call(',', &r) != 0) return fail("the engine refused the instrument bank", error);
    return true;
}

bool EngineClient::create(int rate, int block, int channels, int threads, std::string& error)
{
    KalRequest r = blankRequest();
    if (call('-', &r) != 0 || !r.data.get()) return fail("the engine could not make a piano", error);
    engine_ = static_cast<KEPlugEngine*>(r.data.get());
    if (!setParameter(kThreadsIndex, float(threads), 0)) return fail("the engine refused the thread count", error);
    if (!setParameter(kBlockIndex, float(block), 0))
        return fail("the engine refused the block size " + std::to_string(block), error);
    r = blankRequest();
    r.a = rate;
    r.b = channels;
    r.d = block;
    if (call('/', &r) != 0) return fail("the engine refused the rate " + std::to_string(rate) + " Hz", error);
    return true;
}

bool EngineClient::getState(std::vector<std::uint8_t>& bytes, std::string& error)
{
    KalRequest r = blankRequest();
    if (call('4', &r) != 0 || !r.data.get() || r.a <= 0) return fail("the engine gave no state of its sound", error);
    const auto* block = static_cast<const std::uint8_t*>(r.data.get());
    bytes.assign(block, block + r.a);
    // The engine's block goes back to it.
    call('5', &r);
    return true;
}

bool EngineClient::setState(const std::vector<std::uint8_t>& bytes, std::string& error)
{
    KalRequest r = blankRequest();
    r.data.set(const_cast<std::uint8_t*>(bytes.data()));
    r.a = std::int32_t(bytes.size());
    r.b = 0; // the whole sound
    if (bytes.empty() || call('6', &r) != 0) return fail("the engine refused the sound", error);
    // The render starts with the new sound: the engine's worker takes the
    // change up within a few milliseconds and prepares the model (state 2); a
    // render started before it is ready would switch sounds at a block that
    // depends on the machine's timing. A change that needs no new model
    // leaves the state at 1.
    constexpr auto kNotice = std::chrono::seconds(1), kPatience = std::chrono::seconds(120);
    const auto start = std::chrono::steady_clock::now();
    bool preparing = false;
    for (;;) {
        KalInfo info;
        std::memset(&info, 0, sizeof info);
        KalRequest ask = blankRequest();
        ask.data.set(&info);
        if (call('7', &ask) != 0) return fail("the engine gave no state of its model", error);
        preparing = preparing || info.state == 2;
        const auto waited = std::chrono::steady_clock::now() - start;
        if (info.state == 1 && (preparing || waited > kNotice)) return true;
        if (waited > kPatience) return fail("the engine did not prepare the sound in time", error);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool EngineClient::noteOn(int note, float velocity, int offset) { return noteEvent('9', note, velocity, offset); }

bool EngineClient::noteOff(int note, float velocity, int offset) { return noteEvent(':', note, velocity, offset); }

bool EngineClient::noteEvent(int op, int note, float velocity, int offset)
{
    KalRequest r = blankRequest();
    r.a = note;
    r.value = velocity;
    r.b = offset;
    return call(op, &r) == 0;
}

bool EngineClient::setParameter(int index, float value, int offset)
{
    KalRequest r = blankRequest();
    r.a = index;
    r.b = index == kThreadsIndex || index == kBlockIndex ? 0 : 1; // plain value, or normalised
    r.value = value;
    r.c = offset;
    return call('2', &r) >= 0;
}

bool EngineClient::render(float* const* channels, int frames)
{
    KalRequest r = blankRequest();
    r.data.set(const_cast<float**>(channels));
    r.a = frames;
    r.b = 0; // offline
    return call(';', &r) == 0;
}

void EngineClient::printWarnings()
{
    std::lock_guard<std::mutex> hold(g_logLock);
    if (!quiet_)
        for (const std::string& w : g_warnings) std::fprintf(stderr, "kelm-render: engine %s\n", w.c_str());
    g_warnings.clear();
    g_lastWarning.clear();
}

std::string EngineClient::soundName()
{
    KalInfo info;
    std::memset(&info, 0, sizeof info);
    KalRequest r = blankRequest();
    r.data.set(&info);
    if (call('7', &r) != 0) return {};
    info.name[sizeof info.name - 1] = 0;
    return info.name;
}

} // namespace kelm::render
