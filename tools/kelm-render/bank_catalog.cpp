/*
 * Turns the .svl files of a folder into plain entries and looks presets up in them by name.
 * readCatalog copies names and reverb settings out of the engine's reader, so the entries outlive
 * it; a bank that does not load keeps an entry with its error and empty lists. A non-empty room
 * list marks a reverb bank, and both lookups depend on that mark.
 */
#include "kelm-render/bank_catalog.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "eng/presets/presets.h"
#include "eng/storage/bank_collection.h"
#include "eng/storage/reverb_params.h"
#include "eng/storage/ustream_provider.h"

namespace fs = std::filesystem;

namespace kelm::render {

std::vector<BankEntry> readCatalog(const std::string& folder)
{
    std::vector<BankEntry> catalog;
    std::error_code ec;
    // With ec, a folder that cannot be opened gives an empty catalogue instead of an exception.
    for (const auto& file : fs::directory_iterator(folder, ec)) {
        if (!file.is_regular_file(ec) || file.path().extension() != ".svl") continue;
        BankEntry entry;
        entry.bank = file.path().stem().string();
        BankCollection banks;
        std::vector<std::unique_ptr<Preset>> presets;
        BankHeader header;
        BankLoadError error;
        banks.loadBank(std::make_unique<UStreamProviderForFileData>(file.path().string()), presets, header, error);
        if (error.code != kBankLoaded) {
            entry.error = error.text.empty() ? "not a bank the engine reads" : error.text;
        } else {
            for (const ReverbParams* r : banks.reverbList()) entry.rooms.push_back(r->name);
            for (const auto& p : presets) {
                entry.presets.push_back(p->name);
                // The rooms must be filled before this test. Pushing in step keeps roomPresets[i]
                // the settings of presets[i].
                if (!entry.rooms.empty()) entry.roomPresets.push_back(p->params.reverb);
            }
        }
        catalog.push_back(std::move(entry));
    }
    // Also fixes which bank wins when two carry the same preset name: the first in name order.
    std::sort(catalog.begin(), catalog.end(), [](const BankEntry& a, const BankEntry& b) { return a.bank < b.bank; });
    return catalog;
}

std::string bankOfPreset(const std::vector<BankEntry>& catalog, const std::string& name)
{
    for (const BankEntry& e : catalog)
        if (e.rooms.empty() && std::find(e.presets.begin(), e.presets.end(), name) != e.presets.end()) return e.bank;
    return {};
}

const ReverbSettings* roomPreset(const std::vector<BankEntry>& catalog, const std::string& name, std::string& bank)
{
    for (const BankEntry& e : catalog)
        for (std::size_t i = 0; i < e.roomPresets.size() && i < e.presets.size(); ++i)
            if (e.presets[i] == name) {
                bank = e.bank;
                // Points into the catalogue, so it is valid only while the caller keeps that
                // unchanged.
                return &e.roomPresets[i];
            }
    return nullptr;
}

} // namespace kelm::render
