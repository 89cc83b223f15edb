// The processor library's one export: GetProcessorFactory. Every call makes a new
// factory; the factory makes Brisant processors. No exception leaves the library.
#include <cstdio>
#include <new>

#include "Log.h"
#include "norvak/processor/Processor.h"
#include "processor/brisant/brisant.h"

namespace Norvak::Processor {

namespace {

class BrisantFactory final : public IProcessorFactory {
public:
    BrisantFactory()
    {
        std::snprintf(mVersion, sizeof mVersion, "%s", "1.0.0");
        std::snprintf(mVendor, sizeof mVendor, "%s", "Norvak");
        std::snprintf(mName, sizeof mName, "%s", "Brisant");
    }

    std::int32_t GetVersion() override { return 3; }

    IProcessor* CreateProcessor() override
    {
        try {
            return new Brisant();
        } catch (...) {
            CLog::Log("process", CLog::eError, "Creating a Brisant processor failed");
            return nullptr;
        }
    }
};

} // namespace

} // namespace Norvak::Processor

extern "C" NORVAK_PROCESSOR_API Norvak::Processor::IProcessorFactory* GetProcessorFactory()
{
    return new (std::nothrow) Norvak::Processor::BrisantFactory();
}
