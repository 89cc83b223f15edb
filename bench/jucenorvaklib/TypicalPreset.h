// The preset the preset benchmarks work on: the size the piano stores, a few hundred
// parameters and a few texts.
#pragma once

#include <string>

#include "Preset/PresetData.h"

inline Norvak::JuceNorvakLib::PresetData TypicalPreset(const std::string& pack, int index)
{
    Norvak::JuceNorvakLib::PresetData p;
    p.id = Norvak::JuceNorvakLib::PresetDataId(pack, "Preset " + std::to_string(index), "Keys", "Designer");
    p.id.instrumentId = 28;
    p.id.instrumentVariation = 0;
    p.id.characteristics = {"Warm", "Bright", "Concert"};
    p.id.comment = "A preset for benchmarks";
    p.id.timeLastSave = 1700000000;
    for (int i = 0; i < 300; ++i)
        p.values["Parameter" + std::to_string(i)] = static_cast<float>(i) / 300.0f;
    for (int i = 0; i < 4; ++i)
        p.dataValues["Data" + std::to_string(i)] = std::string(64, 'd');
    return p;
}
