// Block context and named parameter slots shared by the effect blocks of the
// processor library (equaliser, delay, compressor, reverb).
//
// Each effect owns a fixed table of slots. A slot holds the value the effect uses,
// a pointer to the owner's source value (null when unbound) and the source's index
// in the owner's list. bind() attaches a source by slot name; pull() copies every
// bound source whose bit pattern differs from the slot and tells whether any did.
// set() writes a slot directly (for unbound slots) and counts as a change at the
// next pull(). pull() only reads plain floats, so it is safe on the audio thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "processor/dsp/effect_block_info.h"

namespace Norvak::dsp {

struct EffectParam {
    float value = 0.0f;
    const float* source = nullptr;
    std::int32_t index = -1;
};

template <std::size_t N>
class EffectParams {
public:
    explicit constexpr EffectParams(const std::array<std::string_view, N>& names)
        : names_(names)
    {
    }

    static constexpr std::size_t size() { return N; }
    std::string_view name(std::size_t i) const { return names_[i]; }
    int find(std::string_view name) const
    {
        for (std::size_t i = 0; i < N; ++i)
            if (names_[i] == name) return static_cast<int>(i);
        return -1;
    }

    // Attaches source to the named slot; false for an unknown name.
    bool bind(std::string_view name, const float* source, std::int32_t index)
    {
        const int i = find(name);
        if (i < 0) return false;
        slots_[i].source = source;
        slots_[i].index = index;
        return true;
    }

    void set(std::size_t i, float v)
    {
        slots_[i].value = v;
        dirty_ = true;
    }

    bool pull()
    {
        bool changed = dirty_;
        dirty_ = false;
        for (EffectParam& p : slots_) {
            if (!p.source) continue;
            const float v = *p.source;
            if (std::memcmp(&v, &p.value, sizeof v) != 0) {
                p.value = v;
                changed = true;
            }
        }
        return changed;
    }

    float operator[](std::size_t i) const { return slots_[i].value; }
    float& operator[](std::size_t i) { return slots_[i].value; }
    const EffectParam& slot(std::size_t i) const { return slots_[i]; }

private:
    std::array<std::string_view, N> names_;
    std::array<EffectParam, N> slots_{};
    bool dirty_ = false;
};

} // namespace Norvak::dsp
