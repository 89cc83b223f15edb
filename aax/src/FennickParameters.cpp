/*
 * Bridges an AAX effect's parameters and chunks to a VST plug-in loaded through a fake host. The
 * constructor looks for the module, builds the VST2 or VST3 host and keeps it only when vendor and
 * id are accepted; without it, the methods below still answer, with the bypass as the one
 * parameter added here. EffectInit then publishes the plug-in's parameters under their decimal
 * index, and that text is the link used afterwards in both directions.
 * UpdateParameterNormalizedValue carries values to the plug-in, while TakePluginValues brings them
 * back past that override. Saved sessions use two chunks, one for the controls and one for the
 * plug-in's own state.
 */
#include "FennickParameters.h"

#include "FakeHostVST2.h"
#include "FakeHostVST3.h"

#include "Log.h"
#include "Resources.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace Fennick {

namespace {

constexpr char kParametersCategory[] = "parameters";

// Turns a parameter id back into the plug-in's index; index is written only on success. "12" gives
// 12, "12a" is refused because parsing stops at the "a", and "2147483648" is refused as one above
// INT32_MAX.
bool ParseIndex(const std::string& id, int32_t& index)
{
    // Ten characters are enough for INT32_MAX and keep the number within a 64-bit long. The bypass
    // id is longer, so it is refused here and never taken for a plug-in index.
    if (id.empty() || id.size() > 10)
        return false;
    char* end = nullptr;
    const long value = std::strtol(id.c_str(), &end, 10);
    if (*end || value < 0 || value > INT32_MAX)
        return false;
    index = static_cast<int32_t>(value);
    return true;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

EffectParameters* Fennick_Parameters::Create()
{
    CLog::Log(kParametersCategory, CLog::eError, "Fennick_Parameters::Create");
    return new Fennick_Parameters();
}

// "vst3" gives the path inside a bundle, ambrel.vst3/Contents/x86_64-linux/ambrel.so; any other
// extension gives plain ambrel.so.
std::string Fennick_Parameters::PluginRelativePath(const std::string& extension)
{
    if (extension == "vst3")
        return std::string(kPluginModuleName) + ".vst3/Contents/x86_64-linux/" + kPluginModuleName + ".so";
    return std::string(kPluginModuleName) + ".so";
}

// The order is the priority, since the constructor stops at the first folder holding the module:
// the resource folder, the user's own, /usr/local/lib, then /usr/lib. An unset or empty HOME just
// drops the user's entry.
std::vector<std::string> Fennick_Parameters::DefaultSearchFolders(const std::string& extension)
{
    std::vector<std::string> folders;
    std::string found;
    if (Norvak::Resources::GetInstance()->FindFile(PluginRelativePath(extension), found, false))
        folders.push_back(found);
    const std::string kind = extension == "vst3" ? "vst3" : "vst";
    if (const char* home = std::getenv("HOME"); home && *home)
        folders.push_back(std::string(home) + "/." + kind + "/");
    folders.push_back("/usr/local/lib/" + kind + "/");
    folders.push_back("/usr/lib/" + kind + "/");
    return folders;
}

// The vendor is compared without regard to case. An id of 0 means the host has none to offer, as
// the VST3 one always answers, so only the vendor decides then; otherwise the id must equal the
// product id bit for bit.
bool Fennick_Parameters::Accepts(const std::string& vendor, int32_t uniqueId)
{
    return Lower(vendor) == Lower(kMakerName) && (uniqueId == 0 || static_cast<uint32_t>(uniqueId) == cWrapper_ProductID);
}

Fennick_Parameters::Fennick_Parameters() : Fennick_Parameters(Options{}) {}

Fennick_Parameters::Fennick_Parameters(const Options& options)
{
    // The log configuration is read first so that it is in place for the banner and the search
    // messages that follow.
    std::string config;
    if (Norvak::Resources::GetInstance()->FindFile("log.conf", config, false)) {
        CLog::GetInstance()->ReadConfiguration(config + "log.conf", "");
        CLog::Log(kParametersCategory, CLog::eInfo, "Config file : ", config + "log.conf");
    }
    const std::string& extension = options.extension;
    const std::string fileExtension = extension == "vst" ? "so" : extension;
    const char* f = "fakehost";
    CLog::Log(f, CLog::eNotice, "########################################");
    CLog::Log(f, CLog::eNotice, "###########   Bundle Info   ############");
    CLog::Log(f, CLog::eNotice, "########################################");
    CLog::Log(f, CLog::eNotice, "## Bundle id           : ", kBundleIdentifier);
    CLog::Log(f, CLog::eNotice, "## AAX Wrapper Version : ", kWrapperVersion);
    CLog::Log(f, CLog::eNotice, "## VST Plugin          : ", VST_PLUGIN_NAME);
    CLog::Log(f, CLog::eNotice, "## File extension      : ", fileExtension);
    CLog::Log(f, CLog::eNotice, "## AAX Unique ID       : ", cWrapper_ProductID);
    CLog::Log(f, CLog::eNotice, "## Git Revision        : ", kBuildRevision);
    CLog::Log(f, CLog::eNotice, "########################################");

    // Folders given in the options replace the default ones; they are not added to them.
    const std::vector<std::string> folders = options.searchFolders.empty() ? DefaultSearchFolders(extension) : options.searchFolders;
    const std::string relative = PluginRelativePath(extension);
    // Each folder is taken by value because a missing final slash is appended to it.
    for (std::string folder : folders) {
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        const std::string candidate = folder + relative;
        if (std::ifstream(candidate, std::ios::binary).good()) {
            pluginPath_ = candidate;
            break;
        }
        CLog::Log(f, CLog::eWarning, "VST file not found on ", candidate);
    }

    // The host is built even when no folder held the module; pluginPath_ then still has its
    // initial value.
    if (extension == "vst")
        fakeHost_ = std::make_unique<CFakeHostVST2>(this, pluginPath_);
    else if (extension == "vst3")
        fakeHost_ = std::make_unique<CFakeHostVST3>(this, pluginPath_);
    else
        CLog::Log(f, CLog::eError, "Extension not well defined ", Norvak::LogVar("VST_PLUGIN_NAME", VST_PLUGIN_NAME),
            Norvak::LogVar("file_extension", extension));
    if (!fakeHost_) {
        CLog::Log(f, CLog::eError, "Fakehost null.");
        return;
    }
    const std::string vendor = fakeHost_->GetVendor();
    const int32_t uniqueId = fakeHost_->GetUniqueId();
    CLog::Log(f, CLog::eNotice, "###########   Plugins Info   ###########");
    CLog::Log(f, CLog::eNotice, "## Vendor   : ", vendor);
    CLog::Log(f, CLog::eNotice, "## Version  : ", fakeHost_->GetVersion());
    CLog::Log(f, CLog::eNotice, "## Unique ID: ", uniqueId);
    CLog::Log(f, CLog::eNotice, "########################################");
    // The vendor is tested on its own first so that the log can tell the two refusals apart: past
    // this test, Accepts can fail only on the id.
    if (Lower(vendor) != Lower(kMakerName)) {
        CLog::Log(f, CLog::eError, "WARNING !!! Plugins not enabled, coming from ", vendor);
        fakeHost_.reset();
    } else if (!Accepts(vendor, uniqueId)) {
        CLog::Log(f, CLog::eError, "WARNING !!! AAX Plugins product ID different of VST unique id ",
            Norvak::LogVar("cWrapper_ProductID", cWrapper_ProductID), Norvak::LogVar("VSTUniqueID", uniqueId));
        fakeHost_.reset();
    } else {
        // Init runs only for an accepted plug-in; vendor, version and id are therefore asked for
        // before it.
        fakeHost_->Init();
    }
}

Fennick_Parameters::~Fennick_Parameters()
{
    CLog::Log(kParametersCategory, CLog::eInfo, "[Fennick_Parameters::~Fennick_Parameters]");
    if (fakeHost_) {
        // Quit must come before the reset, while the host object still exists.
        fakeHost_->Quit();
        CLog::Log(kParametersCategory, CLog::eInfo, " QUIT OK");
        fakeHost_.reset();
        CLog::Log(kParametersCategory, CLog::eInfo, " DELETE  OK");
        CLog::Log(kParametersCategory, CLog::eInfo, " NULL  OK");
    }
    // The process-wide logger stays: other instances may still be logging.
}

Result Fennick_Parameters::EffectInit()
{
    Parameter bypass;
    bypass.id = kBypassId;
    bypass.name = "Master Bypass";
    bypass.isBoolean = true;
    bypass.steps = 2;
    bypass.automatable = true;
    bypass.packetField = kFieldBypass;
    // The bypass is added before the plug-in's parameters, so a parameter's position in the list
    // is not its plug-in index.
    AddParameter(bypass);
    if (fakeHost_) {
        const int32_t count = fakeHost_->GetParameterCount();
        for (int32_t i = 0; i < count; ++i) {
            std::string name;
            float value = 0.0f;
            bool automatable = false;
            if (!fakeHost_->GetParameterInfo(i, name, value, automatable))
                continue;
            Parameter p;
            // The id is the plug-in's index even when earlier ones were skipped: if index 1 gives
            // no information, the ids are "0", "2" and so on.
            p.id = std::to_string(i);
            p.name = name;
            // The reported value is clamped to the normalized range, so 1.2 becomes 1.0, and
            // serves as both default and starting value.
            p.normalized = p.defaultValue = std::min(1.0, std::max(0.0, static_cast<double>(value)));
            p.steps = 50;
            p.automatable = automatable;
            if (AddParameter(p))
                CLog::Log(kParametersCategory, CLog::eDebug, " Add Parameter id:", p.id, " name:", name, " value:", value, " uid=", p.id);
        }
        // A parameter another one drives (a hardware knob standing for its control)
        // reports its default, not the value it holds.
        TakePluginValues();
        fakeHost_->SetupProcessing();
    }
    return kSuccess;
}

// Copies the values the plug-in holds into the AAX parameters. The base class method is called
// explicitly, because the override would send each value on to the plug-in it came from.
void Fennick_Parameters::TakePluginValues()
{
    if (!fakeHost_)
        return;
    // The identifiers are fixed once EffectInit added them.
    std::vector<std::string> ids;
    for (size_t i = 0; i < Parameters().Count(); ++i)
        ids.push_back(Parameters().At(i).id);
    for (const std::string& id : ids) {
        int32_t index = 0;
        double held = 0.0, value = 0.0;
        // Skips the bypass, whose id is no index, and parameters whose value is unavailable or
        // outside 0 to 1.
        if (!ParseIndex(id, index) || !fakeHost_->GetParameterValue(index, value) || value < 0.0 || value > 1.0)
            continue;
        if (GetParameterNormalizedValue(id, held) == kSuccess && held != value)
            EffectParameters::UpdateParameterNormalizedValue(id, value, 0);
    }
}

Result Fennick_Parameters::UpdateParameterNormalizedValue(const std::string& id, double value, int32_t source)
{
    if (fakeHost_ && id != kBypassId) {
        bool touched = false;
        // While the control is touched, a change with source 0 is not sent to the plug-in, but it
        // is still stored by the base call at the end.
        if (source == 0 && GetTouchState(id, touched) && touched) {
            CLog::Log(kParametersCategory, CLog::eDebug, " Parameter ", id, " was changed from GUI: no need to process it.");
        } else {
            int32_t index = 0;
            std::string name;
            float reported = 0.0f;
            bool automatable = false;
            if (ParseIndex(id, index) && fakeHost_->GetParameterInfo(index, name, reported, automatable)) {
                // The reported value is the fallback for when GetParameterValue supplies none.
                double current = reported;
                fakeHost_->GetParameterValue(index, current);
                // A current value of -1.0 marks a parameter that is not to be written. An equal
                // value is not sent either: with 0.5 held and 0.5 asked for, neither setter is
                // called.
                if (current != -1.0 && value != current) {
                    CLog::Log(kParametersCategory, CLog::eDebug, " Update parameter ", " from ", current, " to ", value);
                    fakeHost_->SetControllerParameter(index, value);
                    fakeHost_->SetParameter(index, value);
                }
            }
        }
    }
    return EffectParameters::UpdateParameterNormalizedValue(id, value, source);
}

Result Fennick_Parameters::ResetFieldData(int32_t field, void* block, uint32_t size) const
{
    CLog::Log(kParametersCategory, CLog::eInfo, "Fennick_Parameters::ResetFieldData");
    EffectParameters::ResetFieldData(field, block, size);
    // The private field receives the address of this object, written after the base reset so that
    // it is not overwritten. The block does not own the object, so the address is valid only
    // during its lifetime, and it must be read back as a Fennick_Parameters pointer.
    if (field == kFieldPrivateData && block && size >= sizeof(void*)) {
        const Fennick_Parameters* self = this;
        std::memcpy(block, &self, sizeof self);
    }
    return kSuccess;
}

Result Fennick_Parameters::GetNumberOfChunks(int32_t& count) const
{
    // Must agree with the indices GetChunkIDFromIndex accepts, 0 and 1.
    count = 2;
    return kSuccess;
}

Result Fennick_Parameters::GetChunkIDFromIndex(int32_t index, uint32_t& chunkId) const
{
    switch (index) {
    case 0:
        chunkId = kControlsChunkId;
        return kSuccess;
    case 1:
        chunkId = kPluginStateChunkId;
        return kSuccess;
    default:
        chunkId = 0;
        return kErrorUnknownChunkIndex;
    }
}

Result Fennick_Parameters::GetChunkSize(uint32_t chunkId, uint32_t& size) const
{
    if (chunkId == kPluginStateChunkId) {
        size = 0;
        // A null data pointer asks the host for the size alone. Without a host the size stays 0
        // and the call still succeeds.
        if (fakeHost_)
            fakeHost_->GetState(size, nullptr);
        return kSuccess;
    }
    if (chunkId == kControlsChunkId)
        return EffectParameters::GetChunkSize(chunkId, size);
    size = 0;
    return kErrorUnknownChunkId;
}

Result Fennick_Parameters::GetChunk(uint32_t chunkId, ChunkRecord& chunk) const
{
    CLog::Log(kParametersCategory, CLog::eInfo, " IN ", " size = ", chunk.Header().size);
    if (chunkId == kControlsChunkId) {
        // The plug-in tells its own changes (a control a knob drives) at its next
        // tick: the controls chunk saves what the plug-in holds now, as its state does.
        const_cast<Fennick_Parameters*>(this)->TakePluginValues();
    }
    if (chunkId != kPluginStateChunkId)
        return EffectParameters::GetChunk(chunkId, chunk);
    if (fakeHost_) {
        // The state is asked for once, into the record, which must hold it.
        uint32_t size = static_cast<uint32_t>(std::min<size_t>(chunk.Capacity(), UINT32_MAX));
        // GetState replaces size with what the state needs, so the room available is kept apart
        // for the comparison. With room for 4096 bytes and a state of 5000, the call fails and the
        // header is left untouched.
        const uint32_t capacity = size;
        fakeHost_->GetState(size, chunk.Data());
        if (size > capacity) {
            CLog::Log(kParametersCategory, CLog::eError, "GetChunk: the record holds ", capacity, " bytes, the state needs ", size);
            return kErrorMalformedChunk;
        }
        chunk.Header().size = static_cast<int32_t>(size);
        chunk.Header().chunkId = chunkId;
        CLog::Log(kParametersCategory, CLog::eInfo, " OUT ", " size = ", size);
    }
    return kSuccess;
}

Result Fennick_Parameters::SetChunk(uint32_t chunkId, const ChunkRecord& chunk)
{
    // Holds chunkLoading_ true for the whole call and clears it on every return, including the
    // refusals and the hand-over to the base class.
    struct Loading {
        std::atomic<bool>& flag;
        explicit Loading(std::atomic<bool>& f) : flag(f) { flag.store(true, std::memory_order_release); }
        ~Loading() { flag.store(false, std::memory_order_release); }
    } loading(chunkLoading_);
    CLog::Log(kParametersCategory, CLog::eInfo, " IN ", " size = ", chunk.Header().size);
    if (chunkId != kPluginStateChunkId)
        return EffectParameters::SetChunk(chunkId, chunk);
    if (fakeHost_) {
        // The size is signed, so a negative one is ruled out before the casts, and SetState is
        // reached only once the size is known to fit the record.
        const int32_t size = chunk.Header().size;
        // The size field counts the data area; it must lie in the record.
        if (size < 0 || static_cast<size_t>(size) > chunk.Capacity() ||
            !fakeHost_->SetState(static_cast<uint32_t>(size), chunk.Data())) {
            CLog::Log(kParametersCategory, CLog::eError, "SetChunk refused a plug-in state of size ", size);
            return kErrorMalformedChunk;
        }
        // The controls chunk saved next to this state holds its values: the host
        // may set it after the state.
        TakePluginValues();
        CLog::Log(kParametersCategory, CLog::eInfo, " OUT ", " size = ", size);
    }
    return kSuccess;
}

} // namespace Fennick
