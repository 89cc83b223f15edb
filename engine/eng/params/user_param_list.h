// The fixed, ordered list of the parameters a user edits on a sound: for each
// a stable index, the path of its value, its names and the group a user
// interface files it under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eng/params/param_path.h"

namespace kelm {

struct UserParamEntry {
    int32_t index = 0;
    ParamPath path;
    std::string displayName; // display form, long unless over 255 characters or an effect path
    std::string shortDisplayName; // the same choice with a limit of 16
    std::string textName; // machine form, long unless over 255 characters
    std::string identifier; // from displayName, see userParamIdentifier
    std::string groupLabel; // may be empty
    bool primaryFlag = true;
    bool secondaryFlag = false;

    // shortDisplayName and identifier follow from displayName and are not compared.
    bool operator==(const UserParamEntry& o) const;
    bool operator!=(const UserParamEntry& o) const { return !(*this == o); }
};

// Lower-case letters, digits and punctuation of the name; every run of other
// bytes (spaces, controls, non-ASCII, '.') becomes one '_'.
std::string userParamIdentifier(std::string_view displayName);

class UserParamList {
public:
    static constexpr std::size_t kEntryCount = 202;

    // Empties the list and appends every user parameter. Needs the parameter
    // registry; false (reported) without it or when the count comes out wrong.
    bool build();
    // Appends one entry named from its path.
    void add(const ParamPath& path, std::string_view groupLabel);

    std::size_t size() const { return entries_.size(); }
    const std::vector<UserParamEntry>& entries() const { return entries_; }
    // Entry i; null outside the list.
    const UserParamEntry* at(std::size_t i) const { return i < entries_.size() ? &entries_[i] : nullptr; }

    bool operator==(const UserParamList& o) const { return entries_ == o.entries_; }
    bool operator!=(const UserParamList& o) const { return !(*this == o); }

private:
    std::vector<UserParamEntry> entries_;
};

} // namespace kelm
