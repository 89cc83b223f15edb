// The user-sample manager interface of the editor library. This header holds the
// sample reference that data parameters store; the manager's operations belong to
// the same class.
#pragma once

#include <cstdint>
#include <string>

namespace Norvak::JuceNorvakLib {

class ISamplesManager {
public:
    virtual ~ISamplesManager() = default;

    // Reference to one user sample. The layout is stored as is by the sample
    // manager's serialisation: keep the field order and sizes.
    struct AudioSample {
        char path[256]; // zero-terminated, at most 255 bytes of text
        uint64_t pathLength; // number of bytes of `path` in use (<= 255)
        int32_t indexerId; // -1: none
        int32_t fileIndex; // -1: none

        AudioSample();
        // Keeps at most the first 255 bytes of `text`; indexerId and fileIndex stay.
        void SetPath(const std::string& text);
    };
};

} // namespace Norvak::JuceNorvakLib
