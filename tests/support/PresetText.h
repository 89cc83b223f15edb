// A preset's data as the text the preset files store.
#pragma once

#include <sstream>
#include <string>

#include "Preset/PresetData.h"

namespace Norvak::test {

inline std::string Archive(const JuceNorvakLib::PresetData& p)
{
    std::ostringstream out;
    JuceNorvakLib::SerializePresetData(out, p);
    return out.str();
}

} // namespace Norvak::test
