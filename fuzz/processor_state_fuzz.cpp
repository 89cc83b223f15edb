// The processor component's state entry with the product's own description. A
// state that is refused leaves the component's state as it was and says why in one
// error line; the empty state, which a host hands when it has nothing stored, is
// refused without one (it is no fault). One that is taken gives a state the
// component takes again, unchanged.
#include <mutex>

#include "Log.h"
#include "fuzz/processor_instance.h"

using namespace kelm;
using Norvak::test::MemoryStream;

namespace {

// Counts the error lines the log writes out.
class ErrorLines : public Norvak::CLog::Output {
public:
    ErrorLines() { Norvak::CLog::SetOutput(this); }
    void Write(const std::string& line) override
    {
        const std::string error = " | " + Norvak::CLog::LevelName(Norvak::CLog::eError);
        if (line.find(error) != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
    }
    // The error lines since the last call.
    int Take()
    {
        Norvak::CLog::Flush();
        std::lock_guard<std::mutex> lock(mutex_);
        const int n = count_;
        count_ = 0;
        return n;
    }

private:
    std::mutex mutex_;
    int count_ = 0;
};

ErrorLines& errorLines()
{
    static ErrorLines* lines = new ErrorLines;
    return *lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Norvak::WrapperLib::BaseProcessor& processor = fuzzing::processorInstance();
    const std::string before = fuzzing::processorState();
    errorLines().Take();
    MemoryStream in(std::string(reinterpret_cast<const char*>(data), size));
    if (processor.setState(&in) != Steinberg::kResultOk) {
        fuzzing::require(errorLines().Take() == (size == 0 ? 0 : 1),
            size == 0 ? "the empty state is reported as an error" : "a refused state is not reported in one error line");
        fuzzing::require(fuzzing::processorState() == before, "a refused state changed the processor's state");
        return 0;
    }
    const std::string taken = fuzzing::processorState();
    MemoryStream again(taken);
    fuzzing::require(processor.setState(&again) == Steinberg::kResultOk, "a state the processor gave is refused");
    fuzzing::require(fuzzing::processorState() == taken, "a state the processor gave does not come back unchanged");
    return 0;
}
