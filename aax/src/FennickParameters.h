// The wrapper's effect-parameters object, one per instance: finds the plug-in file,
// accepts or refuses the plug-in it loads, exposes the plug-in's parameters and the
// master bypass, forwards edits both ways, and keeps the instance's state in two
// chunks: 'elck' (the AAX parameters' values) and 'Osn2' (the plug-in's own state).
#pragma once

#include "AaxInterface.h"
#include "FennickConstants.h"
#include "IFakeHost.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Fennick {

class Fennick_Parameters : public EffectParameters {
public:
    struct Options {
        std::string extension = kPluginExtension; // "vst3" or "vst"
        // Folders searched for the plug-in, in order; empty: the resource folders,
        // then ~/.vst3, /usr/local/lib/vst3, /usr/lib/vst3 (".vst" for VST2).
        std::vector<std::string> searchFolders;
    };

    // The create procedure the description registers.
    static EffectParameters* Create();

    Fennick_Parameters();
    explicit Fennick_Parameters(const Options& options);
    ~Fennick_Parameters() override;

    // The plug-in file's path relative to a search folder.
    static std::string PluginRelativePath(const std::string& extension);
    static std::vector<std::string> DefaultSearchFolders(const std::string& extension);
    // Whether the vendor and the unique identifier pass the acceptance rule.
    static bool Accepts(const std::string& vendor, int32_t uniqueId);

    IFakeHost* FakeHost() const { return fakeHost_.get(); }
    bool IsLoadingChunk() const { return chunkLoading_.load(std::memory_order_acquire); }
    const std::string& PluginPath() const { return pluginPath_; }

    Result UpdateParameterNormalizedValue(const std::string& id, double value, int32_t source) override;
    Result ResetFieldData(int32_t field, void* block, uint32_t size) const override;
    Result GetNumberOfChunks(int32_t& count) const override;
    Result GetChunkIDFromIndex(int32_t index, uint32_t& chunkId) const override;
    Result GetChunkSize(uint32_t chunkId, uint32_t& size) const override;
    Result GetChunk(uint32_t chunkId, ChunkRecord& chunk) const override;
    Result SetChunk(uint32_t chunkId, const ChunkRecord& chunk) override;

protected:
    Result EffectInit() override;

private:
    // Brings every AAX parameter to the value the plug-in holds, forwarding nothing:
    // the controls chunk then saves what the plug-in state chunk saves, and setting
    // it after that state changes nothing heard.
    void TakePluginValues();

    std::unique_ptr<IFakeHost> fakeHost_;
    std::atomic<bool> chunkLoading_{false};
    std::string pluginPath_;
};

} // namespace Fennick
