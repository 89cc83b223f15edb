// Playlists in export bundles: collecting them with their presets, making room for
// imported ones; and the hardware controller's choice of the multi preset's part.
#include <algorithm>
#include <set>

#include "Log.h"
#include "Preset/InstrumentCatalogue.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetBrowserTexts.h"

namespace Norvak {
namespace JuceNorvakLib {

namespace {

// Export and import both build item paths through this one function, from the preset's id.
// ImportPlaylists relies on that when it finds the items of a renamed preset by plain text
// comparison.
std::string RelativePresetPath(const PresetDataId& id)
{
    return id.GetFilePath(GetInstrumentDisplayName(static_cast<unsigned>(id.instrumentId)));
}

} // namespace

std::wstring GetUserFolderName()
{
    return L"User";
}

xml_tools::Node* AddIndexedElement(xml_tools::Document* document, xml_tools::Node* parent, const std::string& name,
    const std::string& index, const std::string& attribute, const std::string& value)
{
    return xml_tools::AddElement(document, name, parent, "idx", index, attribute, value);
}

// Appends to both lists without clearing them. An entry whose file is outside the presets folder
// or cannot be read is skipped, and the others keep their entry numbers, so a gap stays a gap. A
// preset used by two playlists is appended twice.
void PresetBrowserController::CollectPlaylistsForExport(std::vector<PresetData>& presets,
    std::vector<SPlaylistInfo>& playlists)
{
    presets.reserve(16384);
    for (const auto& [name, idx] : GetPlaylists()) {
        SPlaylistInfo info;
        info.idx = idx;
        info.name = name;
        for (const SPresetInfo& entry : GetPlaylistEntries(idx)) {
            if (entry.path.empty())
                continue;
            PresetData preset;
            if (!IsUnderPresetsRoot(entry.path) || !PresetData::ReadPresetFile(entry.path, preset, true, true))
                continue;
            // The id must change before the item path is derived from it, or the playlist would
            // name a pack that the collected preset no longer carries.
            preset.id.factory = false;
            preset.id.pack = "Playlist";
            presets.push_back(preset);
            info.presets.push_back({entry.idx, RelativePresetPath(preset.id)});
        }
        playlists.push_back(std::move(info));
    }
}

// Changes only the two lists passed in: free positions for the playlists, free names for the
// presets. When the playlists do not fit, both lists are emptied and nothing of the bundle is left
// to import.
bool PresetBrowserController::ImportPlaylists(std::vector<PresetData>& presets, std::vector<SPlaylistInfo>& playlists)
{
    if (playlists.empty())
        return true;
    const auto existing = GetPlaylists();
    if (!existing.empty()) {
        std::set<int32_t> used;
        for (const auto& p : existing)
            used.insert(p.second);
        std::vector<int32_t> free;
        for (int32_t i = 0; i < 128; ++i)
            if (used.count(i) == 0)
                free.push_back(i);
        if (free.size() < playlists.size()) {
            CLog::Log("gui", CLog::eError, "[Import Playlist] Not enough space to import playlist");
            presets.clear();
            playlists.clear();
            return false;
        }
        // With positions 0, 1 and 3 taken, two imported playlists get 2 and 4. When no playlist
        // exists yet, this step is not reached and they keep the positions from the bundle.
        for (std::size_t j = 0; j < playlists.size(); ++j)
            playlists[j].idx = free[j];
    }
    for (PresetData& preset : presets) {
        if (GetPresetFilePath(preset.id).empty())
            continue;
        const std::string oldPath = RelativePresetPath(preset.id);
        const std::string base = preset.id.name;
        // Counts up from the original name, not from the last try: "Bass" becomes "Bass_1", then
        // "Bass_2", never "Bass_1_2".
        for (int k = 1;; ++k) {
            preset.id.name = base + "_" + std::to_string(k);
            if (GetPresetFilePath(preset.id).empty())
                break;
        }
        const std::string newPath = RelativePresetPath(preset.id);
        for (SPlaylistInfo& playlist : playlists)
            for (SPresetInfo& entry : playlist.presets)
                if (entry.path == oldPath)
                    entry.path = newPath;
    }
    return true;
}

std::string PresetBrowserController::GetBrowsePartText(int part)
{
    std::string label;
    std::string name;
    if (mOwner != nullptr) {
        const PresetData& current = mOwner->GetCurrent().preset;
        if (part == 0) {
            label = "Preset";
            name = current.id.name;
        } else if (part > 0 && static_cast<std::size_t>(part) <= current.children.size()) {
            // Parts count from 1 and children from 0, so part 2 shows children[1]. A part beyond
            // the children leaves label and name empty, which gives ":\nBrowse to load".
            label = "Preset (Part" + std::to_string(part) + ")";
            name = current.children[static_cast<std::size_t>(part - 1)].name;
        }
    }
    std::string value = name;
    if (name.empty())
        value = "Browse to load";
    else if (name == BrowserTexts::kNewMultiName)
        value = "Multi in progress";
    return label + ":\n" + value;
}

// A preset whose mode is not 1 accepts only parts 1 and 2: part 1 is shown as part 0, the whole
// preset, and part 2 first converts it to a multi. On false, text is left untouched.
bool PresetBrowserController::SelectBrowsePart(int part, std::string& text)
{
    if (mOwner == nullptr)
        return false;
    int reported = part;
    if (mOwner->GetCurrent().preset.id.mode != 1) {
        if (part == 1) {
            reported = 0;
        } else if (part == 2) {
            if (!mOwner->ConvertSingleToMulti())
                return false;
        } else {
            return false;
        }
    }
    SwitchExcludeMulti(reported);
    text = GetBrowsePartText(reported);
    return true;
}

} // namespace JuceNorvakLib
} // namespace Norvak
