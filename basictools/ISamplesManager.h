// The user-sample manager interface of the editor library. This header holds the
// sample reference that data parameters store; the manager's operations belong to
// the same class.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
        // Keeps at most the first 255 bytes of `text`, cut before a UTF-8 character
        // that does not fit whole; indexerId and fileIndex stay.
        void SetPath(const std::string& text);
    };

    // Sample status codes the listeners receive: the file is in place, no sample is
    // set; any other code means the sample is missing or refused (1: the parameter
    // holds no sample, 2: its indexer or entry, 4 to 7: the file or its folder cannot
    // be found or read).
    static constexpr int kSampleInPlace = 0;
    static constexpr int kNoSample = 9;

    class IListener {
    public:
        virtual ~IListener() = default;
        // On the message thread, whenever a sample parameter changes.
        virtual void SampleStatusChanged(int32_t sampleParamId, int status, const std::string& path) = 0;
    };

    // The record a sample parameter holds; the empty record by default.
    virtual AudioSample GetAudioSample(int32_t) const { return {}; }
    // The status of the file a record names (its path in `path`); by default no sample.
    virtual int ResolveSamplePath(const AudioSample&, std::string&) const { return kNoSample; }

    virtual void AddListener(IListener* listener) = 0;
    virtual void RemoveListener(IListener* listener) = 0;
    virtual std::vector<int32_t> GetSampleParamIds() const = 0;
    // Accepted file extensions, each with its leading dot.
    virtual std::vector<std::string> GetFileExtensions() const = 0;
    // Stores the file as the sample of that parameter (and sends the path on to the
    // processor when asked); the listeners then hear the new status.
    virtual void SetSampleFile(const std::string& path, int32_t sampleParamId, bool sendToProcessor) = 0;
    // The user found the file of a missing sample at `path` (sent on to the
    // processor). A manager that keeps samples relative to folders may take it as
    // the new place of the sample's folder; by default it is a newly chosen file.
    virtual void LocateSampleFile(const std::string& path, int32_t sampleParamId)
    {
        SetSampleFile(path, sampleParamId, true);
    }
};

} // namespace Norvak::JuceNorvakLib
