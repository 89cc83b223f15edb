// User preferences kept from one use of the plug-in to the next in one XML file:
// the values of parameters marked as preferences (numbers or small data blobs) and
// named values of the editor. The file lives in the user's configuration folder,
// in a folder of the product whose resources folder is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

// $XDG_CONFIG_HOME/Norvak/<product>/plugin.pref.xml, where <product> is the name of
// the product folder that holds the resources folder. Empty (and logged) when the
// resources folder or the configuration folder is not known.
std::string GetPreferencesPath();

class Preferences {
public:
    struct ParamValue {
        std::string name;
        float value = 0.0f;
    };
    struct ParamData {
        std::string name;
        std::vector<uint8_t> data;
    };

    // Replaces the collections with the file's content. False when the file is
    // missing, unreadable or malformed (entries read before a fault stay).
    bool Load();
    // Writes the collections to the file, creating its folder (mode 0700). False,
    // with a log line, when the path is unknown or the file cannot be written.
    bool Save();
    void Clear();

    // Updates the first entry with that name, or appends one.
    void SetParamValue(const std::string& name, float value);
    void SetParamData(const std::string& name, const void* data, std::size_t size);
    // True and the value when the editor value exists.
    bool GetGuiValue(const std::string& name, float& value) const;

    std::vector<ParamValue> paramValues;
    std::vector<ParamData> paramData;
    std::map<std::string, float> guiValues; // set directly by name
};

} // namespace WrapperLib
} // namespace Norvak
