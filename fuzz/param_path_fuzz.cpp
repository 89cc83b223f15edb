// Parameter path text: a path that parses answers every query without an
// internal error, and its machine form parses back to it.
#include "eng/params/all_user_params.h"
#include "eng/params/param_path.h"
#include "fuzz/fuzz_support.h"

using namespace kelm;

// The input is taken whole as one path text, and text that does not parse ends the run. A parsed
// path goes through the queries with their results discarded, so there only a crash or an escaping
// exception counts; the closing round trip alone compares a result, parsing the text of textName
// into a second path that must equal the first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Acquired at the first input and held for later ones, before the settings below are
    // constructed.
    static const bool registry = ParamRegistry::acquire();
    fuzzing::require(registry, "no parameter registry");
    static EngineSettings settings;
    ParamPath path;
    if (!ParamPath::parse(path, std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    (void)ParamPath::typeOf(path);
    (void)ParamPath::isGeneric(path);
    (void)ParamPath::isOnOff(path);
    if (ParamPath::isScalar(path) && ParamPath::hasInfo(path))
        (void)ParamPath::info(path);
    for (bool normalized : {false, true}) {
        EngineEvent event;
        (void)ParamPath::toEngineEvent(path, event, 0.5f, 0, normalized);
    }
    float value = 0.0f;
    (void)ParamPath::getNormalized(path, settings, value);
    (void)ParamPath::canonical(path, settings);
    (void)ParamPath::toParamIndexForm(path);
    ParamNamePair names;
    ParamPath::names(path, names, true);
    const std::string text = ParamPath::textName(path, 255);
    ParamPath back;
    fuzzing::require(ParamPath::parse(back, text) && back == path, "a path's machine form does not parse back");
    return 0;
}
