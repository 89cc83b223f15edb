// A multi-slot product's description and the description of the instrument that
// its secondary slots can host: catalogue row 16, whose files go by its display
// name "Ostinel V".
#pragma once

#include "tests/wrapperlib/Params/DescriptionFixture.h"

#include <string>

namespace Norvak::test {

constexpr int32_t kSlotInstrument = 16;
constexpr const char* kSlotInstrumentFile = "Ostinel V.xml";

// Slot 0's "Gain", the loading flags and the two slot choices ("SlotChoice1" for
// slot 1, the next id for slot 2), whose item texts are the catalogue names of
// their values (row 0 has none); `moreVst`, host parameters of slot 0 after "Gain".
inline std::string SlotsDescription(const std::string& moreVst = {})
{
    const std::string dont = R"( processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE" savedinstate="0" savedinpreset="0")";
    const std::string choices = R"(<item text="" processorvalue="0"/><item text="Ostinel" processorvalue="16"/>)";
    return Doc(Param("Gain", R"(defaultvalnorm="0.25")") + moreVst,
        "<param name=\"PresetLoading\"" + dont + "/><param name=\"EngineLoading\"" + dont + "/>" +
            "<param name=\"SlotChoice1\"" + dont + ">" + choices + "</param><param name=\"SlotChoice2\"" + dont + ">" +
            choices + "</param>",
        {},
        R"(<processor instance="P" libname="fixture_proc_v3" libpath="." libpath64="." is_main="1"/>)"
        R"(<processor instance="Ostinel" libname="Ostinel V" libpath="." libpath64="."/>)");
}

// The instrument's own description: its "Gain" bound to its own processor.
inline std::string InstrumentDescription()
{
    return Doc(
        R"(<param name="Gain" processor_instance="Ostinel" processor_paramname="SAME_AS_VST_NAME" defaultvalnorm="0.25"/>)");
}

} // namespace Norvak::test
