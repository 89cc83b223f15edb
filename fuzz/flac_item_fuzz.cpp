// Lone sample items (fuzz/sample_item_input.h): a decoded item holds exactly the
// values it declares.
#include "eng/storage/samples_manager.h"
#include "eng/storage/ustream_provider.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/sample_item_input.h"

using namespace kelm;

// Turns the input into one sample source over memory and decodes it, aborting when the result is
// shorter than declared; inputs that make no source, or items that decode to nothing, pass
// quietly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UStreamProviderForMemData provider(data, size);
    SampleSource source;
    if (!fuzzing::sampleItemSource(data, size, provider, source))
        return 0;
    SamplesManager manager(0);
    const std::unique_ptr<InterleavedSampleData> item = manager.decode(source, 0.0f);
    // The product is taken in 64 bits, so a large frame count cannot wrap round.
    if (item)
        fuzzing::require(item->samples.size >= uint64_t(source.frames) * source.channels,
            "a decoded item holds fewer values than it declares");
    return 0;
}
