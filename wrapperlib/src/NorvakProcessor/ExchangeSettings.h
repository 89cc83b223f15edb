// What the exchange is told of the plug-in's parameters: which processor parameter
// of which slot each reaches, the MIDI-controller helpers resolved to their targets,
// the secondary slots' zones and the mapping, published by the message thread as
// one settings value.
#pragma once

#include "Params/MappingSettings.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Norvak::WrapperLib {

// The zone of a secondary slot: the notes it takes, its channel (0 any, else
// channel + 1) and its transposition.
struct MidiZone {
    uint8_t lowNote = 0;
    uint8_t highNote = 127;
    uint8_t channel = 0;
    int8_t transpose = 0;
    int8_t octave = 0;
};

// A plug-in parameter that reaches a processor parameter of a slot.
struct ParamRoute {
    uint32_t pluginId = 0;
    uint32_t slot = 0;
    uint32_t processorId = 0;
    bool discrete = false; // the processor's values are items of its own list
    // For a discrete parameter, the processor's value of each item of the plug-in's
    // list, as the slot's handler scales it (PlugInHandler::CreateParameterPacket).
    std::vector<float> itemValues;

    // The value the processor receives for the normalised plug-in value `value`:
    // the value itself, or for a discrete parameter its item's processor value.
    // Allocates nothing (audio thread).
    float ToProcessor(float value) const noexcept
    {
        if (!discrete || itemValues.empty())
            return value;
        const double items = static_cast<double>(itemValues.size());
        const double scaled = items * static_cast<double>(value);
        const size_t index = scaled >= items ? itemValues.size() - 1 : (scaled > 0.0 ? static_cast<size_t>(scaled) : 0);
        return itemValues[std::min(index, itemValues.size() - 1)];
    }
};

// A MIDI-controller helper parameter resolved to its learned target: the host value
// v becomes lo + v * (hi - lo), or, relative, moves the target's value by
// (v - 64/127) * (hi - lo) within [lo, hi].
struct HelperRoute {
    uint32_t helperId = 0;
    uint32_t targetId = 0; // a plug-in id with its own ParamRoute
    float lo = 0.0f;
    float hi = 1.0f;
    bool relative = false;
    int32_t takeover = 0; // a MidiTakeoverMode
    uint32_t controllerIndex = 0; // controller + channel * 130: its takeover memory
};

struct ExchangeSettings {
    float midiChannel = 0.0f; // "MIDI Channel": 0 all, else channel (value * 16) - 1
    std::array<MidiZone, 4> zones{}; // by slot; slot 0's is not used
    std::array<bool, 4> slotHasInstrument{true, true, true, true};
    int32_t programChangeId = -1; // the plug-in id that takes host program changes
    std::array<int32_t, 3> keyboardNoteId{-1, -1, -1}; // first of 128 note parameters per slot
    std::vector<ParamRoute> params; // each plug-in id at most once
    std::vector<HelperRoute> helpers;
    int64_t firstMidiHelper = -1; // the plug-in id of the helper of controller 0 on channel 1; -1: none
    std::vector<ParamRoute> linked; // pluginId = the source; the change also reaches slot/processorId
    std::vector<float> initialValues; // current value of each params entry (same order); 0 when missing
    MappingSettings mapping; // used only while its manager is live
};

} // namespace Norvak::WrapperLib
