// The render tool's side of the engine library: loads it at run time and talks
// to it only through its entry point, kal_callback, the way a plug-in does.
//
// One client holds one library start and at most one engine instance; both are
// given back by the destructor. Every failing step returns false with one plain
// sentence in `error`, ending with the engine's own last warning when it gave
// one. Engine reports arrive through the log callback and wait: a failing step
// takes the last one into its message, printWarnings() shows the rest on stderr
// unless the client is quiet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"

class KEPlugEngine;
struct KalRequest;

namespace kelm::render {

class EngineClient {
public:
    // The public parameter indexes the tool writes.
    static constexpr int kSustainIndex = 0;
    static constexpr int kSoftIndex = 1;
    static constexpr int kSostenutoIndex = 2;
    static constexpr int kThreadsIndex = 46;
    static constexpr int kBlockIndex = 49;

    explicit EngineClient(bool quiet) : quiet_(quiet) {}
    ~EngineClient();
    EngineClient(const EngineClient&) = delete;
    EngineClient& operator=(const EngineClient&) = delete;

    // Opens the library and starts it.
    bool load(const std::string& libraryPath, std::string& error);
    // Registers one instrument bank.
    bool addBank(const std::vector<std::uint8_t>& bytes, std::string& error);
    // Makes the engine instance and sets it up for an offline render.
    bool create(int rate, int block, int channels, int threads, std::string& error);

    // Events for the next render call, `offset` frames into it.
    bool noteOn(int note, float velocity, int offset);
    bool noteOff(int note, float velocity, int offset);
    // Sets a public parameter (pedals: normalised 0..1).
    bool setParameter(int index, float value, int offset);
    // The sound as the engine would save it, and a sound to play (the whole
    // state: the engine prepares its model before the next render).
    bool getState(std::vector<std::uint8_t>& bytes, std::string& error);
    bool setState(const std::vector<std::uint8_t>& bytes, std::string& error);
    // Renders `frames` frames into one buffer per channel.
    bool render(float* const* channels, int frames);

    // Prints the engine's warnings since the last step that failed.
    void printWarnings();

    // The engine's name for the sound it plays (empty when it gives none).
    std::string soundName();

private:
    // '9' (note on) or ':' (note off) at `offset` frames into the next block.
    bool noteEvent(int op, int note, float velocity, int offset);
    int call(int op, KalRequest* request);
    bool fail(const std::string& what, std::string& error);

    bool quiet_;
    plat::DynamicLibrary library_;
    int (*entry_)(int, KEPlugEngine*, KalRequest*) = nullptr;
    bool started_ = false;
    KEPlugEngine* engine_ = nullptr;
};

} // namespace kelm::render
