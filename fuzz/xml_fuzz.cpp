// XML files of the product, read through the file reader.
#include "Exception.h"
#include "XMLReader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = kelm::fuzzing::inputAsFile(data, size);
    try {
        Norvak::XMLReader reader(path);
    } catch (const rapidxml::parse_error&) {
    } catch (const Norvak::CException&) {
    }
    return 0;
}
