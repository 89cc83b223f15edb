// A preset's information as the browser indexes it and the information panel
// writes it back: the input makes one preset file of the product, the browser
// indexes its folder, and the panel saves the preset's information unedited.
// Nothing the file held is lost: its characteristics (a name listed twice is one),
// comment and metadata read back as they were written. Every type and characteristic
// the filter lists offer, chosen alone, lists the preset.
//
// Input: a choice byte (bit 0: a factory preset), then name, pack, type, designer
// and comment, each a length byte and its bytes; a count byte and that many
// characteristics; a count byte and that many metadata name and value pairs; a
// variation byte; a search text.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "PathTools.h"
#include "Preset/InstrumentCatalogue.h"
#include "Preset/PresetData.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetInfoEditModel.h"
#include "PresetBrowser/PresetVocabulary.h"
#include "fuzz/fuzz_support.h"
#include "tests/jucenorvaklib/PresetBrowser/FilterPanels.h"

using namespace Norvak::JuceNorvakLib;
namespace fs = std::filesystem;

namespace {

constexpr int32_t kInstrument = 28;

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    std::string Text()
    {
        const size_t wanted = Byte(); // read before what is left is counted
        const size_t n = std::min(wanted, size - at);
        std::string text(reinterpret_cast<const char*>(data) + at, n);
        at += n;
        return text;
    }
};

// A name the preset's file can take, as a user could type it.
std::string FileName(std::string name, const char* fallback)
{
    for (char& c : name)
        if (c == '/' || c == '\0' || c == '\\')
            c = '_';
    if (name.empty() || name.front() == '.')
        name = fallback + name;
    return name;
}

std::set<std::string> AsSet(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = [] {
        InstallInstrumentVariations();
        return true;
    }();
    (void)installed;
    Input in{data, size};
    const uint8_t choice = in.Byte();
    PresetData preset;
    preset.id.instrumentId = kInstrument;
    preset.id.factory = choice & 1;
    preset.id.name = FileName(in.Text(), "Preset");
    preset.id.pack = FileName(in.Text(), "Pack");
    preset.id.type = in.Text();
    preset.id.soundDesigner = in.Text();
    preset.id.comment = in.Text();
    for (uint8_t n = in.Byte() % 16; n > 0; --n)
        preset.id.characteristics.push_back(in.Text());
    for (uint8_t n = in.Byte() % 8; n > 0; --n) {
        const std::string name = in.Text();
        preset.id.metadata[name] = in.Text();
    }
    preset.id.instrumentVariation = in.Byte() % 3 == 0 ? -1 : 1;
    preset.values["Volume"] = 0.5f;
    const std::string search = in.Text();

    static int run = 0;
    const fs::path root = fs::path(kelm::fuzzing::scratchFolder()) / ("presets-" + std::to_string(run++));
    std::error_code ignored;
    fs::remove_all(root, ignored);
    const std::string folder = (root / GetInstrumentDisplayName(kInstrument)).string();
    if (!Norvak::IsUsablePresetFileName(preset.id.name) || !Norvak::IsUsablePresetFileName(preset.id.pack) ||
        !PresetData::SaveToFile(preset, folder)) {
        fs::remove_all(root, ignored);
        return 0;
    }
    const std::string path = preset.id.GetFilePath(folder);
    PresetData written;
    kelm::fuzzing::require(PresetData::ReadPresetFile(path, written, false, true), "a written preset does not read");
    {
        PresetBrowserOptions options;
        options.libraryCandidates = {"libsqlite3.so.0"};
        options.playlistFile = (root / "plugin.playlist.xml").string();
        PresetBrowserController browser((root / "db.db3").string(), nullptr,
            std::vector<std::string>{GetInstrumentDisplayName(kInstrument)}, options);
        browser.WaitForUpdate();
        browser.filterPresetList(search, false, 2, 1, false, 0, false);
        browser.filterPresetList("", false, 2, 1, false, 0, false);
        const auto& rows = browser.GetResultRows();
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const ResultRow& r) { return r.id.name == written.id.name; });
        const bool listed = row != rows.end();
        if (listed) {
            PresetInfoEditModel model(browser);
            model.LoadSelection({static_cast<int>(row - rows.begin())});
            model.ApplyFields(model.Fields(), true);
            PresetData saved;
            kelm::fuzzing::require(PresetData::ReadPresetFile(path, saved, false, true),
                "a preset saved unedited does not read");
            kelm::fuzzing::require(AsSet(saved.id.characteristics) == AsSet(written.id.characteristics),
                "an unedited save changed the characteristics");
            kelm::fuzzing::require(saved.id.comment == written.id.comment, "an unedited save changed the comment");
            kelm::fuzzing::require(saved.id.metadata == written.id.metadata, "an unedited save changed the metadata");
        }
        if (listed) {
            Norvak::test::FilterPanels panels;
            panels.AttachTo(browser);
            for (FilterListModel* list : {&panels.types, &panels.characteristics})
                for (const std::string& name : list->Items()) {
                    list->ClearSelection();
                    list->Select(name);
                    browser.filterPresetList("", false, 2, 1, false, 0, false);
                    kelm::fuzzing::require(!browser.GetResultRows().empty(), "a name a filter list offers lists nothing");
                    list->ClearSelection();
                }
            browser.DetachBrowser();
        }
    }
    fs::remove_all(root, ignored);
    return 0;
}
