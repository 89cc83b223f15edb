// The data side of the browser's preset information panel: loads the fields of the
// selected presets and merges them (a field on which they disagree is shown empty
// and marked mixed), writes edited fields back to every selected preset, applies
// characteristic changes and adds pack or type names typed into the panel.
#pragma once

#include <bitset>
#include <map>
#include <string>
#include <vector>

#include "PresetBrowser/PresetBrowserController.h"

namespace Norvak {
namespace JuceNorvakLib {

// An editable combo box of the panel (pack or type).
class IInfoComboBox {
public:
    virtual ~IInfoComboBox() = default;
    virtual std::string GetText() = 0;
    // The selected item; empty for none (or the item at position 0).
    virtual std::string GetSelectedItem() = 0;
    virtual std::vector<std::string> ReloadItems() = 0;
    virtual void SetText(const std::string& text) = 0;
};

class PresetInfoEditModel {
public:
    struct TouchedCharacteristic {
        std::string name;
        bool on = false;
    };

    explicit PresetInfoEditModel(PresetBrowserController& controller);

    void LoadCharacteristicKeys();
    void ClearFields();
    // The first value merged into a field since ClearFields is taken; any later one
    // that differs (an empty one included) empties the field and marks it mixed.
    void MergeField(int index, const std::string& value);
    // Result-row indexes outside the rows are skipped.
    void LoadSelection(const std::vector<int>& rows);
    void GetCharacteristicsOfSelection(std::vector<std::string>& out, int index);
    // One preset gets exactly `names`; each of several keeps its own but for the
    // touched ones. True when the links of a preset changed.
    bool ApplyCharacteristics(const std::vector<std::string>& names, const std::vector<TouchedCharacteristic>& touched);
    // Writes the fields into every selected preset's row and file; with
    // `characteristicsFromDatabase` the files take their presets' characteristics
    // from the database (after ApplyCharacteristics changed them).
    void ApplyFields(const PresetInfoFields& edited, bool characteristicsFromDatabase);
    // Adds the typed name to "Packs" or "Types".
    void AddComboEntry(IInfoComboBox& box, const std::string& table);

    const PresetInfoFields& Fields() const { return fields_; }
    const std::map<std::string, std::string>& CharacteristicKeys() const { return characteristicKeys_; }

private:
    PresetBrowserController& controller_;
    PresetInfoFields fields_;
    std::bitset<PresetInfoFields::kFieldCount> merged_;
    std::map<std::string, std::string> characteristicKeys_;
};

} // namespace JuceNorvakLib
} // namespace Norvak
