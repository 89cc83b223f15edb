// The description reader of kelm-bank: a description file (its format is given
// at the top of main.cpp) read into the contents of a bank. Every fault is
// thrown as a Problem naming it; files the description names are read from its
// folder only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "eng/storage/instrument_bank.h"

namespace kelm::bank_tool {

struct Problem {
    std::string text;
};

[[noreturn]] void refuse(const std::string& text);

// The bank the description at `path` makes; doubtful but valid contents are
// added to `warnings`.
BankContents readDescription(const std::filesystem::path& path, std::vector<std::string>& warnings);

// Contents the engine reads but cannot use as the description meant, as warnings.
void checkReferences(const BankContents& bank, std::vector<std::string>& warnings);

} // namespace kelm::bank_tool
