// The header of a stored sound: what identifies and describes a preset apart
// from its parameter values. The engine instance's settings holder keeps the
// header of the sound being played; Preset (eng/presets/presets.h) adds the values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bas/error.h"
#include "bas/fstools.h"

namespace kelm {

class Archive;

// Kinds of preset parts: 0 the whole sound, 1 to 6 one part, 100 one effect slot.
constexpr uint32_t kPartWhole = 0;
constexpr uint32_t kPartEqualizer = 1;
constexpr uint32_t kPartVelocity = 2;
constexpr uint32_t kPartTuning = 5;
constexpr uint32_t kPartEffectSlot = 100;
constexpr bool isPartType(uint32_t type) { return type <= 6 || type == kPartEffectSlot; }

// The names attached to one part of a sound, keyed by (kind, slot).
struct PresetItem {
    uint32_t kind = 0;
    uint32_t slot = 0;
    std::string name;
    std::string bank;

    // Key 0 stands for the preset itself.
    uint64_t key() const { return uint64_t(kind) | uint64_t(slot) << 32; }
    static uint64_t makeKey(uint32_t kind, uint32_t slot) { return uint64_t(kind) | uint64_t(slot) << 32; }

    // Record: u32 version 1, u32 slot x 10000 + kind, name, bank.
    void serialize(Archive& ar);
    void deserialize(Archive& ar);
    bool operator==(const PresetItem& o) const = default;
};

struct PresetHeader {
    static constexpr uint32_t kGuard = 0x9aeff012u;

    int32_t kind = 0; // 0 engine sub-preset, 1 bank preset, 2 user preset or program
    uint32_t partType = 0; // kPartWhole, 1..6, kPartEffectSlot
    std::string creator; // application that last changed the body
    std::string date; // "yyyy/mm/dd" of that change
    std::array<uint8_t, 16> digest{}; // MD5 of the settings body
    std::string copyright;
    std::string name;
    std::string bank;
    FsPath fileRef;
    uint32_t bankIndex = 0;
    std::string bankText;
    std::string extraText;
    std::array<uint8_t, 16> attachmentDigest{}; // MD5 of the attachment, zero when empty
    std::vector<uint8_t> attachment;
    std::vector<PresetItem> items;
    std::string matchName;
    GuardWord<kGuard> guard;

    // Copies every header field but the items, the match name and the guard.
    void copyHeader(const PresetHeader& other);
    // copyHeader, then the items and the match name.
    void assignHeader(const PresetHeader& other);

    // Kind and part type; the maker's copyright for kinds 0 and 1; names, texts,
    // file reference, bank index and attachment cleared; then stamp.
    void reset(int32_t kind, uint32_t partType);
    // Creator: the application's full name and version; date: today.
    void stamp();

    // Refused (internal error, nothing stored) for a directory, and for a user
    // preset without the extension "fxp" or "mfxp".
    bool setFile(const FsPath& path);
    void setBank(const std::string& text) { bank = text; }

    // (name, bank) of a key; two empty texts for a key without an item.
    std::pair<std::string, std::string> namesOf(uint64_t key) const;
    std::string nameOf(uint64_t key) const { return namesOf(key).first; }
    std::string bankOf(uint64_t key) const { return namesOf(key).second; }
    // Key 0 sets the preset's own names; an empty name removes an item.
    void setNames(const std::string& name, const std::string& bank, uint64_t key);
    void setName(const std::string& name, uint64_t key) { setNames(name, bankOf(key), key); }
};

// The fixed copyright line of the engine's own presets.
const char* makerCopyright();

} // namespace kelm
