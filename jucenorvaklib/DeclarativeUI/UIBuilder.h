// Builds an editor from one GUI description file: the constants, the predefined
// styles, the shared components, the component tree and the actions, then two
// initialisation passes over everything it built.
//
// The document element is "rootnode"; its sections are read by their first
// occurrence in this order: "lookandfeel" (main editor only), "constants",
// "resolutions", "predefined-styles", "sharedcomponents", "components" (required),
// "actions". A component element names its widget and carries a unique "title"; an
// "array" repeats a subtree under alias values; an "xmlfile_component" inserts the
// components of another file.
//
// Errors while building are exceptions; BuildUI catches them, logs one "gui" line
// naming the file and answers false, leaving what was built in place.
//
// The builder knows no widget: it finds the factory of each element name in the
// editor's element registry (ElementRegistry.h), which every family fills in.
#pragma once

#include "IParameterController.h"
#include "ISmartComponentListener.h"
#include "SmartComponent.h"
#include "UIBuilderContext.h"

#include <rapidxml.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::WrapperLib {
class IMidiAssignmentManager;
}
namespace Norvak::JuceNorvakLib {
class IPresetManager;
class IPresetTarget;
class ColorSelector;
class MessageManager;
class SampleMissingPopup;
class ISamplesManager;
class ParamTooltipManager;
class TextTooltipManager;
class ParamMidiAssignDialog;
} // namespace Norvak::JuceNorvakLib

namespace Norvak::JuceNorvakLib::DeclarativeUI {

class UIBuilder : public IParameterControllerGenerator {
public:
    // An object that an element of the "sharedcomponents" section made (tooltips,
    // message manager, colour selector, MIDI assignment dialog). Its family makes it;
    // the builder owns it until the next build or its own end and tells it what the
    // build does.
    class SharedPart {
    public:
        virtual ~SharedPart() = default;
        // A component with a tooltip text joined the tree.
        virtual void ComponentAdded(SmartComponent* component) {}
        // The component tree and the actions are built.
        virtual void TreeBuilt() {}
        // The editor's width against its first resolution's is now `scale`.
        virtual void ScaleChanged(float scale) {}
    };
    // The places of the shared parts: a part replaces the one in its place, and the
    // parts go in this order.
    enum SharedPlace {
        kParamTooltips,
        kTextTooltips,
        kMessageManager,
        kColorSelector,
        kMidiAssignDialog,
        kSharedPlaces,
    };
    // The shared parts as what they are, for the editor and its widgets: the family
    // that hands a part over fills in its view.
    struct SharedViews {
        MessageManager* messageManager = nullptr;
        TextTooltipManager* textTooltipManager = nullptr;
        ParamTooltipManager* paramTooltipManager = nullptr;
        ColorSelector* colorSelector = nullptr;
        ParamMidiAssignDialog* midiAssignDialog = nullptr;
    };

    // Section and element words.
    static const std::string ROOTNODE, LOOKANDFEEL, CONSTANTS, RESOLUTIONS, PREDEFINED_STYLES, SHAREDCOMPONENTS,
        COMPONENTS, ACTIONS, ARRAY, XMLFILE_COMPONENT, GROUP, REPLACE, ITEM, CONNECT, MULTI_CONNECT, PREDEFINED_STYLE,
        DOUBLE, STRING, TEXT_TOOLTIP, MESSAGEMANAGER, DIALOG_MIDI_ASSIGN, DEBUGTOOLBAR, COLOR_SELECTOR,
        MULTIPLE_PARAMS, SUBMENU, INPUT_SUBMENU, OUTPUT_SUBMENU, SMARTCOMPONENTOVER, VIEW_COMPONENT, SKIN_PLACEHOLDER,
        SIZE_PLACEHOLDER, BLOCK_IDX;
    // Attribute words the builder reads.
    static const std::string ATTR_NAME, ATTR_VALUE, ATTR_IGNORE_IF_EXISTS, ATTR_FILENAME, ATTR_SRC, ATTR_DEST,
        ATTR_SIGNAL, ATTR_SLOT, ATTR_SUBNAME, ATTR_SELF_CONNECTION, ATTR_PARENT;

    // The largest GUI description file read.
    static constexpr int64_t kMaxGuiFileBytes = 8 * 1024 * 1024;
    // Included files nest at most this deep.
    static constexpr int kMaxIncludeDepth = 16;

    // The managers are not owned; the preset widgets, the actions and the MIDI-aware
    // widgets get them from the builder. `presetTarget` is the preset manager as the
    // actions see it (the same object as `presetManager` in the plug-in). A MIDI
    // manager whose configuration is not 16 channels of 130 controllers is refused
    // (CException).
    UIBuilder(IPresetManager* presetManager, IPresetTarget* presetTarget,
        WrapperLib::IMidiAssignmentManager* midiManager, SmartComponent* root, int guiIndex);
    // A builder without managers (tools and tests that build bare editors).
    UIBuilder(SmartComponent* root, int guiIndex) : UIBuilder(nullptr, nullptr, nullptr, root, guiIndex) {}
    ~UIBuilder() override;
    UIBuilder(const UIBuilder&) = delete;
    UIBuilder& operator=(const UIBuilder&) = delete;

    // Option bits: 2 debug, 4 record used components.
    void SetFlags(int bits);
    bool BuildUI(const std::string& path, const std::string& instrumentName, bool addResourceFolders);

    SmartComponent* GetComponent(const std::string& title) const;
    ISmartComponentListener* GetComponentListener(const std::string& title) const;
    SmartComponent* GetComponentFromAttribute(const XmlAttribute* attribute, const std::string& attributeName,
        const std::string& nodeName, bool required) const;
    void SetGlobalListener(ISmartComponentListener* listener);

    UIBuilderContext& GetContext() { return context; }
    int GetGuiIndex() const { return guiIndex; }
    const std::map<std::string, SmartComponent*>& GetComponents() const { return components; }
    // Enters a component (not owned) in the table under `title`, e.g. the main
    // editor's root as "View Component" of a slot's editor.
    void SetComponent(const std::string& title, SmartComponent* component) { components[title] = component; }
    void RemoveComponent(const std::string& title) { components.erase(title); }
    const std::string& GetGuiFilePath() const { return guiFilePath; }

    // The plug-in's builder makes the real controllers; the base has none to give.
    IParameterController* CreateParameterController(int32_t paramId, void* owner, IViewControlled* view) override
    {
        return nullptr;
    }
    void RebindParameterController(IParameterController* controller, int32_t paramId) override {}
    virtual void DumpParameters(bool) {}
    virtual bool CreateCustomSharedComponent(XmlNode* element) { return true; }
    virtual SmartComponent* CreateCustomComponent(XmlNode* element, const std::string& title) { return nullptr; }
    virtual ISmartComponentListener* CreateCustomAction(XmlNode* element, const std::string& title)
    {
        return nullptr;
    }
    virtual uint32_t GetParamIdFromString(const std::string& componentName, const std::string& text, bool& internal);
    // Configures the editor's look-and-feel from the "lookandfeel" element (none:
    // its defaults).
    virtual bool InitLookAndFeel(XmlNode* element);
    // The popup-menu font of the look-and-feel: a fresh one, and the one menus use.
    virtual juce::Font CreatePopupMenuFont() const;
    virtual void SetPopupMenuFont(const juce::Font& font);
    const juce::Font& GetPopupMenuFont() const { return popupMenuFont; }
    IParameterController* GetSizeParameterController() const { return sizeController.get(); }
    IPresetManager* GetPresetManager() const { return presetManager; }
    IPresetTarget* GetPresetTarget() const { return presetTarget; }
    MessageManager* GetMessageManager() const { return sharedViews.messageManager; }
    TextTooltipManager* GetTextTooltipManager() const { return sharedViews.textTooltipManager; }
    ParamTooltipManager* GetParamTooltipManager() const { return sharedViews.paramTooltipManager; }
    ColorSelector* GetColorSelector() const { return sharedViews.colorSelector; }
    // Puts a shared part in its place; the part there before goes first.
    void SetSharedPart(SharedPlace place, std::unique_ptr<SharedPart> part);
    SharedPart* GetSharedPart(SharedPlace place) const { return sharedParts[place].get(); }
    SharedViews& GetSharedViews() { return sharedViews; }
    // The last "sample-missing-popup" built (it belongs to the component tree).
    SampleMissingPopup* GetSampleMissingPopup() const { return sampleMissingPopup; }
    void SetSampleMissingPopup(SampleMissingPopup* popup) { sampleMissingPopup = popup; }
    // The user-sample manager that sample loaders are built with (not owned); set it
    // before BuildUI.
    void SetSamplesManager(ISamplesManager* manager) { samplesManager = manager; }
    ISamplesManager* GetSamplesManager() const { return samplesManager; }
    WrapperLib::IMidiAssignmentManager* GetMidiAssignmentManager() const { return midiManager; }
    // The MIDI assignment dialog of "dialog_midi_assign"; null without one.
    ParamMidiAssignDialog* GetMidiAssignDialog() const { return sharedViews.midiAssignDialog; }

    // The two resource folders of an instrument, from the folder layout around the
    // GUI file: the instrument's own, then its sibling under the GUI's tree.
    std::pair<std::string, std::string> GetResourcePaths(const std::string& instrumentName,
        const std::string& guiPath) const;
    // The instrument's folder name in the catalogue; empty when unknown.
    virtual std::string GetInstrumentCatalogueFolder(const std::string& instrumentName) const { return {}; }

    // Resolutions and the files for GUI authors.
    bool BuildResolutionsNode(XmlNode* node);
    void FitResolutionToScreen();
    void ApplyFittingResolution(int maxWidth, int maxHeight, float scale);
    void SetResolution(const std::string& name);
    std::vector<Resolution> GetResolutions() const { return context.resolutions; }
    // Writes the component's position into the GUI file (or the included file that
    // defines it), replacing the file only once the new contents are complete.
    bool SaveComponentBoundsInFile(SmartComponent* component, const std::string& path);
    void DumpUsedComponents();

    bool BuildConstantsAndMacrosNode(XmlNode* node, bool resetMacros);
    bool BuildPredefinedStylesNode(XmlNode* node);
    void UnloadPredefinedStylesNode(XmlNode* node);
    bool BuildSharedComponentsNode(XmlNode* node);
    bool BuildComponentsNode(XmlNode* node, SmartComponent* parent, int depth);
    void AddComponent(SmartComponent* parent, SmartComponent* component, XmlNode* element);
    void BuildXMLFileComponentNode(SmartComponent* parent, int depth, XmlNode* element);
    bool BuildArrayNode(XmlNode* element, SmartComponent* parent, int depth);
    bool BuildActionsNode(XmlNode* node);
    bool BuildActionsArrayNode(XmlNode* element);
    bool Connect(XmlNode* element);
    bool MultiConnect(XmlNode* element);
    void InitMacros();

    SmartComponent* GetRoot() const { return root; }
    const std::map<std::string, std::unique_ptr<ISmartComponentListener>>& GetComponentListeners() const
    {
        return listeners;
    }
    // The signal or slot side of the component of that title, else of the action of
    // that title; null when neither has one.
    Signals* FindSignals(const std::string& title) const;
    Slots* FindSlots(const std::string& title) const;

private:
    struct Document;
    void AddPredefinedStyle(XmlNode* element);
    void BuildPredefinedStylesArray(XmlNode* element);
    SmartComponent* CreateComponent(XmlNode* element, const std::string& elementName, const std::string& title,
        bool& buildChildren);
    void RunPostPasses();
    // The size parameter's controller, made on first need; null when the generator
    // gives none.
    IParameterController* SizeController();
    void ReadParameterConstant(XmlNode* element, const std::string& name);
    void ResizeRoot(const Resolution& resolution, float scale);

    IPresetManager* presetManager = nullptr;
    IPresetTarget* presetTarget = nullptr;
    WrapperLib::IMidiAssignmentManager* midiManager = nullptr;
    int optionBits = 0;
    int guiIndex;
    std::string guiFilePath;
    SmartComponent* root;
    std::map<std::string, SmartComponent*> components;
    std::map<std::string, std::unique_ptr<ISmartComponentListener>> listeners;
    UIBuilderContext context;
    ISmartComponentListener* globalListener = nullptr;
    std::vector<std::unique_ptr<Document>> styleCopies;
    // The files being included, outermost first, to refuse an include cycle.
    std::vector<std::string> includeStack;
    std::unique_ptr<IParameterController> sizeController;
    juce::Font popupMenuFont;
    // The parts of the "sharedcomponents" section by place (the tooltip managers go
    // before the message manager they may show on).
    std::unique_ptr<SharedPart> sharedParts[kSharedPlaces];
    SharedViews sharedViews;
    SampleMissingPopup* sampleMissingPopup = nullptr;
    ISamplesManager* samplesManager = nullptr;
    void DeleteSharedComponents();
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
