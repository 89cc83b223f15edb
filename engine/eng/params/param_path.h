// Parameter paths: up to six elements (parameter ids of the reference table
// and indices) that address one value or container inside an engine
// instance's settings, with typed and normalised access under the settings'
// locks, the canonical form of generic paths, their text forms and the
// engine events some of them stand for.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "eng/params/engine_event.h"
#include "eng/params/param_ref.h"

namespace kelm {

class EngineSettings;
class ParamInfo;

struct ParamNamePair {
    std::string shortName;
    std::string longName;
};

struct ParamLocation {
    void* address = nullptr;
    int32_t type = kParamNone; // 0 the whole record, else a ParamRefKind (9: one microphone)
};

class ParamPath {
public:
    static constexpr int kSize = 6;
    static constexpr uint32_t kMaxIndex = 0xFFFFu - kIndexElement;

    std::array<uint16_t, kSize> e{};

    ParamPath() = default;
    ParamPath(std::initializer_list<uint16_t> elements);

    static constexpr uint16_t index(uint32_t i) { return uint16_t(kIndexElement + i); }
    static constexpr bool isIndex(uint16_t x) { return x >= kIndexElement; }

    bool empty() const { return e[0] == 0; }
    int length() const;
    bool operator==(const ParamPath& o) const = default;

    // A copy with the element in the first free place; the path unchanged
    // (reported) when all six are in use.
    ParamPath append(uint16_t element) const;
    // Appends Param and index k.
    ParamPath appendParamIndex(uint32_t k) const;

    // --- inspection ------------------------------------------------------
    static ParamRefKind typeOf(const ParamPath& p);
    static bool isScalar(const ParamPath& p);
    static bool isGeneric(const ParamPath& p);
    // Whether the registry has a value descriptor for the path.
    static bool hasInfo(const ParamPath& p);
    // The descriptor of a scalar path; null (reported) for any other path.
    static const ParamInfo* info(const ParamPath& p);
    // Switches, and scalars that share the switch descriptor.
    static bool isOnOff(const ParamPath& p);

    // --- resolution ------------------------------------------------------
    // One step from `current` at `position`; advances position.
    static ParamLocation walk(const ParamPath& p, int& position, ParamLocation current);

    // --- typed access; each locks the record for the whole call ------------
    static bool getFloat(const ParamPath& p, EngineSettings& s, float& out);
    static bool getInt(const ParamPath& p, EngineSettings& s, int32_t& out);
    static bool getBool(const ParamPath& p, EngineSettings& s, bool& out);
    static bool setFloat(const ParamPath& p, EngineSettings& s, float v);
    static bool setInt(const ParamPath& p, EngineSettings& s, int32_t v);
    static bool setBool(const ParamPath& p, EngineSettings& s, bool v);
    // Normalised values (0 to 1) through the path's value descriptor; a
    // generic path reads and writes its canonical path. A failed read gives 0.
    static bool getNormalized(const ParamPath& p, EngineSettings& s, float& out);
    static bool setNormalized(const ParamPath& p, EngineSettings& s, float u, float step);
    static bool getAsDouble(const ParamPath& p, EngineSettings& s, double& out);
    static bool setFromDouble(const ParamPath& p, EngineSettings& s, double v);

    // --- generic paths --------------------------------------------------
    // The direct path of a pedal slot or a generic effect parameter; the path
    // itself for every other path; empty for an effect path without a slot.
    static ParamPath canonical(const ParamPath& p, EngineSettings& s);
    static ParamPath toParamIndexForm(const ParamPath& p);

    // --- events ---------------------------------------------------------
    // Fills kind, number, value and time for the paths the audio thread
    // reacts to at once; false for every other path. `value` is taken as a
    // plain value unless `normalized`.
    static bool toEngineEvent(const ParamPath& p, EngineEvent& event, float value, int32_t time,
        bool normalized = false);

    // --- text forms -----------------------------------------------------
    // Appends the short and long variants of the machine form (display
    // false) or the display form; a non-empty class key picks class display
    // names.
    static void names(const ParamPath& p, ParamNamePair& out, bool display, const std::string& classKey = {});
    static std::string textName(const ParamPath& p, size_t limit);
    static std::string displayName(const ParamPath& p, size_t limit);
    // Reads a machine form (short, long or mixed names); false for text that
    // names no path.
    static bool parse(ParamPath& out, const std::string& text);
};

// [Eff, i] for slots 0 to 2, else the empty path.
ParamPath effectSlotPath(uint32_t slot);
// The one-element path of a pedal function (1 sustain .. 10 glissando); empty
// for any other function.
ParamPath pedalPath(int32_t function);
// The filter that accepts every path.
inline bool alwaysTrue(const ParamPath&) { return true; }

// Reads (write false) or writes the clavinet switch AB (which true) or CD,
// which are a view of the two clavinet microphone values.
void deriveClavinetSwitches(EngineSettings& s, bool which, bool write, bool& value);

} // namespace kelm
