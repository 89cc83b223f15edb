// The editor's resource folder of the build tree as the resources folder of a test,
// and a scratch resource folder for files a test makes itself.
#pragma once

#include "Resources.h"
#include "Skin/NorvakImageManager.h"
#include "tests/support/JuceGui.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace Norvak::test {

class SkinResources : public ::testing::Test {
protected:
    void SetUp() override { UseResources(NORVAK_GUI_RESOURCES_DIR); }
    void TearDown() override { Resources::GetInstance()->SetResourcesFolder(NORVAK_GUI_RESOURCES_DIR); }

    static void UseResources(const std::string& folder) { Resources::GetInstance()->SetResourcesFolder(folder); }

    // Writes `bytes` to scratch/relative, making its folders.
    std::string WriteScratch(const std::string& relative, const std::string& bytes)
    {
        const std::filesystem::path path = std::filesystem::path(scratch.path()) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    // Writes `image` as a PNG file to scratch/relative.
    std::string WriteScratchPng(const std::string& relative, const juce::Image& image)
    {
        return WriteScratch(relative, PngBytes(image));
    }

    TempFolder scratch;
};

// A fixture on `Base` whose resources folder is its scratch folder, with an image
// manager of its own that forgets the test's images when it ends.
template <class Base>
class ScratchImages : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        JuceNorvakLib::NorvakImageManager::Kill();
        this->UseResources(this->scratch.path());
    }
    void TearDown() override
    {
        Base::TearDown();
        JuceNorvakLib::NorvakImageManager::Kill();
    }
};

} // namespace Norvak::test
