/*
 * Resolves constants in a text by a whole-text lookup, then one replacing pass per key, then a
 * second whole-text lookup.
 */
#include "SubstituteConstants.h"

namespace Norvak {

std::string SubstituteConstants(const std::string& text, const std::map<std::string, std::string>& constants)
{
    if (const auto whole = constants.find(text); whole != constants.end())
        return whole->second;
    std::string result = text;
    bool replaced = false;
    for (const auto& [key, value] : constants) {
        if (key.empty())
            continue;
        std::string::size_type at = 0;
        while ((at = result.find(key, at)) != std::string::npos) {
            result.replace(at, key.size(), value);
            // Stepping over the inserted value prevents an endless loop when a value contains its
            // own key, such as "a" giving "aa".
            at += value.size();
            replaced = true;
        }
    }
    if (replaced)
        if (const auto whole = constants.find(result); whole != constants.end())
            return whole->second;
    return result;
}

} // namespace Norvak
