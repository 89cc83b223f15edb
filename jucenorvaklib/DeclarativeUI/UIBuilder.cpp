/*
 * Turns an XML description into a tree of SmartComponents below a given root and connects their
 * signals to slots. BuildUI runs the sections in a fixed order, and each leaves its results in a
 * shared context that later sections read: constants feed sizes and titles, styles and shared
 * parts precede components, and actions come last because they look up finished components by
 * title. Included files and arrays go back through the same section builders while the outer build
 * is under way. Afterwards the resolution methods size the root, and a moved component's position
 * can be written back into the XML.
 */
#include "UIBuilder.h"

#include "AliasMaps.h"
#include "ArithmeticExpression.h"
#include "DeclarativeUI/IntAttribute.h"
#include "ElementRegistry.h"
#include "Exception.h"
#include "MethodLog.h"
#include "ParameterAttributes.h"
#include "PathTools.h"
#include "Resources.h"
#include "Skin/ALookAndFeel.h"
#include "Skin/NorvakImageManager.h"
#include "SubstituteConstants.h"
#include "Timing.h"
#include "UIBuilderUtils.h"
#include "plugin/MidiAssignments.h"
#include "xml_tools.h"

#include <rapidxml.hpp>
#include <utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

const std::string UIBuilder::ROOTNODE = "rootnode";
const std::string UIBuilder::LOOKANDFEEL = "lookandfeel";
const std::string UIBuilder::CONSTANTS = "constants";
const std::string UIBuilder::RESOLUTIONS = "resolutions";
const std::string UIBuilder::PREDEFINED_STYLES = "predefined-styles";
const std::string UIBuilder::SHAREDCOMPONENTS = "sharedcomponents";
const std::string UIBuilder::COMPONENTS = "components";
const std::string UIBuilder::ACTIONS = "actions";
const std::string UIBuilder::ARRAY = "array";
const std::string UIBuilder::XMLFILE_COMPONENT = "xmlfile_component";
const std::string UIBuilder::GROUP = "group";
const std::string UIBuilder::REPLACE = "replace";
const std::string UIBuilder::ITEM = "item";
const std::string UIBuilder::CONNECT = "connect";
const std::string UIBuilder::MULTI_CONNECT = "multi_connect";
const std::string UIBuilder::PREDEFINED_STYLE = "predefined-style";
const std::string UIBuilder::DOUBLE = "double";
const std::string UIBuilder::STRING = "string";
const std::string UIBuilder::TEXT_TOOLTIP = "text_tooltip";
const std::string UIBuilder::MESSAGEMANAGER = "messagemanager";
const std::string UIBuilder::DIALOG_MIDI_ASSIGN = "dialog_midi_assign";
const std::string UIBuilder::DEBUGTOOLBAR = "debugtoolbar";
const std::string UIBuilder::COLOR_SELECTOR = "color_selector";
const std::string UIBuilder::MULTIPLE_PARAMS = "multiple_params";
const std::string UIBuilder::SUBMENU = "submenu";
const std::string UIBuilder::INPUT_SUBMENU = "input-submenu";
const std::string UIBuilder::OUTPUT_SUBMENU = "output-submenu";
const std::string UIBuilder::SMARTCOMPONENTOVER = "smartcomponent" + std::string("over");
const std::string UIBuilder::VIEW_COMPONENT = "View Component";
const std::string UIBuilder::SKIN_PLACEHOLDER = "__SKIN__";
const std::string UIBuilder::SIZE_PLACEHOLDER = "__SIZE__";
const std::string UIBuilder::BLOCK_IDX = "BLOCK_IDX";
const std::string UIBuilder::ATTR_NAME = "name";
const std::string UIBuilder::ATTR_VALUE = "value";
const std::string UIBuilder::ATTR_IGNORE_IF_EXISTS = "ignore-if-exists";
const std::string UIBuilder::ATTR_FILENAME = "filename";
const std::string UIBuilder::ATTR_SRC = "src";
const std::string UIBuilder::ATTR_DEST = "dest";
const std::string UIBuilder::ATTR_SIGNAL = "signal";
const std::string UIBuilder::ATTR_SLOT = "slot";
const std::string UIBuilder::ATTR_SUBNAME = "subname";
const std::string UIBuilder::ATTR_SELF_CONNECTION = "self_connection";
const std::string UIBuilder::ATTR_PARENT = "parent";

namespace {

// These names sit in the numeric constants with value 0, so an expression that uses one finds it
// even before a real value is set. They also take part in the name conflict test: a numeric
// constant called FILLER is refused because it contains FILL.
const std::string kMacros[] = {"PW", "PH", "PXB", "PXE", "PYB", "PYE", "FILL"};

// Built from pointer and length, so it does not depend on a terminating zero after the name.
std::string NameOf(const XmlNode* node) { return std::string(node->name(), node->name_size()); }

bool Is(const XmlNode* node, const std::string& name) { return NameOf(node) == name; }

// Callers use the result without a null check, so a missing attribute has to be stopped inside
// RequireAttribute.
XmlAttribute* Required(XmlNode* node, const std::string& name, const std::string& context = {})
{
    XmlAttribute* attribute = node->first_attribute(name.c_str());
    xml_tools::RequireAttribute(attribute, NORVAK_SOURCE_FILE, __LINE__, name, context);
    return attribute;
}

// Either name holds the other.
bool Overlaps(const std::string& a, const std::string& b)
{
    // Equal names count as overlapping too, so the test also refuses a second definition of the
    // same constant. WIDTH and KNOB_WIDTH clash in either order.
    return a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

} // namespace

// A parsed file with the text it points into.
struct UIBuilder::Document {
    // rapidxml parses in place and its nodes point into this buffer, so the text must not be
    // resized or reassigned after parsing. Declared before xml, it is destroyed after it.
    std::vector<char> text;
    rapidxml::xml_document<char> xml;
};

namespace {

// Reads a GUI description file into `doc`. False when it cannot be opened. Files
// above the bound are refused with a build error rather than read whole.
bool ReadGuiFile(const std::string& path, std::vector<char>& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return false;
    // The length is taken from the end position, so the size limit can be tested before memory is
    // allocated for the text.
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length < 0)
        return false;
    if (length > UIBuilder::kMaxGuiFileBytes)
        NORVAK_THROW("GUI file " + path + " is larger than " + std::to_string(UIBuilder::kMaxGuiFileBytes) + " bytes");
    in.seekg(0, std::ios::beg);
    // One byte more than the file holds, left at zero, because rapidxml expects zero-terminated
    // text: a file of 10 bytes gives a buffer of 11. An empty file gives a lone zero and counts as
    // read; the missing root node stops it later.
    text.assign(static_cast<size_t>(length) + 1, '\0');
    if (length > 0 && !in.read(text.data(), length))
        return false;
    // The framework's strings take their text as UTF-8 and measure it by its lead
    // bytes: other bytes would make them read past the attribute's end.
    const auto end = text.begin() + static_cast<std::ptrdiff_t>(length);
    // The added terminator is left out of the check. The byte number in the message counts from 0.
    const auto invalid = utf8::find_invalid(text.begin(), end);
    if (invalid != end)
        NORVAK_THROW("GUI file " + path + " is not valid UTF-8 (byte " + std::to_string(invalid - text.begin()) + ")");
    return true;
}

} // namespace

UIBuilder::UIBuilder(IPresetManager* presets, IPresetTarget* target, WrapperLib::IMidiAssignmentManager* midi,
    SmartComponent* rootComponent, int index)
    : presetManager(presets), presetTarget(target), midiManager(midi), guiIndex(index), root(rootComponent)
{
    // Without a MIDI manager the check is skipped. With one, its table must have the channel and
    // controller counts used here, or no builder is created.
    if (midiManager && !midiManager->CheckConfigDimensions(WrapperLib::kMidiChannelCount, WrapperLib::kMidiCcCount))
        NORVAK_THROW("MidiAssignmentConfig NbChannels/kNbControllersPerChannel not linked to values on VST3 side");
    for (const auto& macro : kMacros)
        context.numericConstants[macro] = 0;
    context.checkPositions = true;
    context.generator = this;
    // The resolver captures this builder, so the context must not be used after the builder is
    // gone.
    context.paramIdResolver = [this](const std::string& component, const std::string& text, bool& internal) {
        return static_cast<int32_t>(GetParamIdFromString(component, text, internal));
    };
    // The root is registered like any other component, so actions can name it and the passes over
    // the component map reach it. A component in the XML with the same title is refused as a
    // duplicate.
    components[VIEW_COMPONENT] = root;
}

UIBuilder::~UIBuilder()
{
    // The teardown order is set here rather than left to the order of the members: listeners
    // first, then the style copies, then the shared parts. Style entries in the context may point
    // into the copies, so no style may be looked up from here on.
    listeners.clear();
    styleCopies.clear();
    DeleteSharedComponents();
}

// Runs on destruction and again at the start of each shared components section, so a second build
// starts without the parts of the first.
void UIBuilder::DeleteSharedComponents()
{
    for (auto& part : sharedParts)
        part.reset();
    // The views and the two context pointers are cleared together with the parts, so that nothing
    // in the context still refers to a destroyed one.
    sharedViews = {};
    context.paramTooltipManager = nullptr;
    context.messageManager = nullptr;
}

void UIBuilder::SetSharedPart(SharedPlace place, std::unique_ptr<SharedPart> part)
{
    // The old part is destroyed while its place is already empty. A move assignment alone would
    // store the new part first and delete the old one afterwards.
    sharedParts[place].reset();
    sharedParts[place] = std::move(part);
}

// Bit 2 turns on debug mode and bit 4 the recording of used element names; bits above the lowest
// three are dropped. For example, 13 is stored as 5: recording on, debug off. Existing components
// are updated in the loop, and later ones take the value in AddComponent.
void UIBuilder::SetFlags(int bits)
{
    optionBits = bits & 7;
    context.debug = (bits & 2) != 0;
    context.recordUsedComponents = (bits & 4) != 0;
    for (auto& [title, component] : components)
        if (component)
            component->debugFlags = optionBits;
}

// Runs again before each component's attributes are read, so that values set for one component are
// not seen by the next.
void UIBuilder::InitMacros()
{
    for (const auto& macro : kMacros)
        context.numericConstants[macro] = 0;
}

uint32_t UIBuilder::GetParamIdFromString(const std::string&, const std::string& text, bool&)
{
    // std::stoi throws when the text does not start with a number. A text of -1 survives the trip:
    // it becomes 4294967295 here and the resolver's cast turns it back into -1. The component name
    // and the flag are not used.
    return static_cast<uint32_t>(std::stoi(text));
}

SmartComponent* UIBuilder::GetComponent(const std::string& title) const
{
    const auto it = components.find(title);
    return it == components.end() ? nullptr : it->second;
}

// Null for an unknown title, and also for connect and multi_connect nodes, whose titles are stored
// without an object.
ISmartComponentListener* UIBuilder::GetComponentListener(const std::string& title) const
{
    const auto it = listeners.find(title);
    return it == listeners.end() ? nullptr : it->second.get();
}

SmartComponent* UIBuilder::GetComponentFromAttribute(const XmlAttribute* attribute, const std::string& attributeName,
    const std::string& nodeName, bool required) const
{
    // An absent attribute gives null when it is optional. An attribute that is present but names
    // an unknown component throws in either case, so a mistyped title is not mistaken for a
    // missing one.
    if (!attribute) {
        if (required)
            xml_tools::RequireAttribute(attribute, NORVAK_SOURCE_FILE, __LINE__, attributeName);
        return nullptr;
    }
    const std::string title = SubstituteConstants(AttributeText(attribute), context.stringConstants);
    SmartComponent* component = GetComponent(title);
    if (!component)
        NORVAK_THROW("Widget (" + title + ") not found on node " + nodeName);
    return component;
}

// The old listener is taken off the components before the new one is added, and passing null just
// removes it. Setting the same listener again does nothing. Components built later get the
// listener in AddComponent.
void UIBuilder::SetGlobalListener(ISmartComponentListener* listener)
{
    if (listener == globalListener)
        return;
    for (auto& [title, component] : components)
        if (component && globalListener)
            component->RemoveSmartComponentListener(globalListener);
    globalListener = listener;
    if (globalListener)
        for (auto& [title, component] : components)
            if (component)
                component->AddSmartComponentListener(globalListener);
}

// ---- the build pass -----------------------------------------------------------

bool UIBuilder::BuildUI(const std::string& path, const std::string& instrumentName, bool addResourceFolders)
{
    CTiming timing("Norvak::JuceNorvakLib::DeclarativeUI::UIBuilder::BuildUI");
    // Stored before anything can fail, because the record of used components is written next to
    // this file and the include check compares against it.
    guiFilePath = path;
    {
        // A missing file ends the build before resource folders are added, with false and a log
        // entry.
        std::ifstream probe(path, std::ios::binary);
        if (!probe.is_open()) {
            CLog::Log("gui", CLog::eError, "[XML] File not existing ", path);
            DumpUsedComponents();
            return false;
        }
    }
    CLog::Log("gui", CLog::eNotice, "[XML] Parse file ", path);
    if (addResourceFolders && instrumentName.empty()) {
        // Without an instrument name the file's own folder is the one resource folder; with a
        // name, two folders are worked out from the position of the file in the tree.
        Resources::GetInstance()->AddNewResourcesPath(GetParentFolder(path) + "/");
    } else if (addResourceFolders) {
        const auto [first, second] = GetResourcePaths(instrumentName, path);
        CLog::Log("init", CLog::eNotice, "[BuildUI Slot] Velmora : instrument_resources_path : ", first);
        Resources::GetInstance()->AddNewResourcesPath(first + "/");
        Resources::GetInstance()->AddNewResourcesPath(second + "/");
    }
    // Each section is called on the left of the &&, so it runs even when an earlier one has
    // returned false. An exception is different: it skips the remaining sections, is logged below
    // and makes the result false.
    bool result = true;
    try {
        // Styles registered from this file are pointers into this document, so they can be used
        // only while it is in scope, which covers the component and action sections.
        Document doc;
        if (!ReadGuiFile(path, doc.text))
            NORVAK_THROW("Cannot read " + path);
        try {
            doc.xml.parse<rapidxml::parse_default>(doc.text.data());
        } catch (const rapidxml::parse_error& e) {
            // rapidxml gives this message for a stray closing bracket, among other causes, so a
            // hint is logged before the exception goes on to the outer handler.
            if (std::strcmp(e.what(), "expected element name") == 0)
                CLog::Log("gui", CLog::eError,
                    " Error parsing the XML document, you might have too many closing brackets ", path);
            throw;
        }
        XmlNode* rootNode = doc.xml.first_node(ROOTNODE.c_str());
        if (!rootNode) {
            CLog::Log("gui", CLog::eError, " Error on opening XML document ", path);
            xml_tools::ThrowMissingNode(NORVAK_SOURCE_FILE, __LINE__, ROOTNODE);
        }
        // The look and feel is one shared instance, so only the builder with index 0 sets it up;
        // further builders leave it alone.
        if (guiIndex == 0)
            result = InitLookAndFeel(rootNode->first_node(LOOKANDFEEL.c_str())) && result;
        result = BuildConstantsAndMacrosNode(rootNode->first_node(CONSTANTS.c_str()), true) && result;
        result = BuildResolutionsNode(rootNode->first_node(RESOLUTIONS.c_str())) && result;
        result = BuildPredefinedStylesNode(rootNode->first_node(PREDEFINED_STYLES.c_str())) && result;
        result = BuildSharedComponentsNode(rootNode->first_node(SHAREDCOMPONENTS.c_str())) && result;
        {
            CTiming components("BuildComponentsNode");
            XmlNode* componentsNode = rootNode->first_node(COMPONENTS.c_str());
            if (!componentsNode)
                xml_tools::ThrowMissingNode(NORVAK_SOURCE_FILE, __LINE__, COMPONENTS);
            // A root with no parent has nothing to take its reference size from, so its own size
            // stands in for PW and PH while its attributes are read. A side that is still 0 leaves
            // the macro as it is.
            if (!root->getParentComponent()) {
                if (root->getWidth() != 0)
                    context.numericConstants["PW"] = root->getWidth();
                if (root->getHeight() != 0)
                    context.numericConstants["PH"] = root->getHeight();
            }
            root->GetSmartComponentAttribute(componentsNode, context);
            // With no resolutions section the list holds one unnamed entry. Its size is known only
            // now, once the root's attributes have been read.
            if (!context.resolutions.empty() && context.resolutions.front().name.empty()) {
                context.resolutions.front().w = root->getWidth();
                context.resolutions.front().h = root->getHeight();
            }
            BuildComponentsNode(componentsNode, root, 0);
        }
        // Connections are resolved by title at once, so the components must exist before the
        // actions are built.
        if (XmlNode* actions = rootNode->first_node(ACTIONS.c_str()))
            result = BuildActionsNode(actions) && result;
        // The shared parts were made before the components, so they are told separately that the
        // tree is complete.
        for (auto& part : sharedParts)
            if (part)
                part->TreeBuilt();
        RunPostPasses();
        CLog::Log("timing", CLog::eNotice, "[Images] Loading time : ", NorvakImageManager::Instance()->LoadTimeMs(),
            " ms.");
        CLog::Log("timing", CLog::eNotice, "[XML] Parse file OK. (", components.size(), " Components)");
    } catch (const std::exception& e) {
        CLog::Log("gui", CLog::eError, "[XML] Error on parse file ", path, " : ", e.what());
        result = false;
    } catch (...) {
        CLog::Log("gui", CLog::eError, "[XML] Error on parse file ", path);
        result = false;
    }
    DumpUsedComponents();
    return result;
}

std::pair<std::string, std::string> UIBuilder::GetResourcePaths(const std::string& instrumentName,
    const std::string& guiPath) const
{
    // Each step climbs one folder. For /r/s/data/x/y/z/gui.xml, f2 is /r/s/data/x and f3 is
    // /r/s/data, so the first path starts at /r with the catalogue folder and the second is
    // /r/s/data/x/<instrument>/resources. When f3 has another name, the first path starts one
    // level above f3 with the instrument's name.
    const std::string f0 = GetParentFolder(guiPath);
    const std::string f1 = GetParentFolder(f0);
    const std::string f2 = GetParentFolder(f1);
    const std::string f3 = GetParentFolder(f2);
    const std::string second = f2 + "/" + instrumentName + "/resources";
    if (GetFileName(StripTrailingSeparators(f3)) == "data")
        return {GetParentFolder(GetParentFolder(f3)) + "/" + GetInstrumentCatalogueFolder(instrumentName) + "/data/resources",
            second};
    return {GetParentFolder(f3) + "/" + instrumentName + "/resources", second};
}

void UIBuilder::RunPostPasses()
{
    {
        CTiming timing("InitAfterAllGUILoaded");
        // This pass runs after the actions, so a component can count on its siblings and
        // connections being there. Listeners follow once the components are done.
        for (auto& [title, component] : components)
            if (component)
                component->InitAfterAllGUILoaded(root);
        for (auto& [title, listener] : listeners)
            if (listener)
                listener->InitAfterAllGUILoaded();
    }
    CTiming timing("InitAsynchronouslyAtTheEnd (not asynchronous for now)");
    // A second loop rather than a second call in the first one: no component starts this step
    // until the components and listeners have finished the previous one.
    for (auto& [title, component] : components)
        if (component)
            component->InitAsynchronouslyAtTheEnd();
}

// ---- resolutions and author files ----------------------------------------------

bool UIBuilder::BuildResolutionsNode(XmlNode* node)
{
    context.resolutions.clear();
    if (!node) {
        // The unnamed entry keeps the list from being empty; BuildUI gives it the root's size
        // later.
        context.resolutions.push_back({});
        return true;
    }
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element)
            continue;
        Resolution resolution;
        resolution.name = AttributeText(Required(child, ATTR_NAME));
        const XmlAttribute* folder = child->first_attribute("path");
        // The image folder may differ from the resolution's name; without a path attribute the
        // name serves as both.
        resolution.path = folder ? AttributeText(folder) : resolution.name;
        const std::string w = AttributeText(Required(child, "w", resolution.name));
        const std::string h = AttributeText(Required(child, "h", resolution.name));
        // Width and height are expressions over the numeric constants, which is one reason the
        // constants section has to come first.
        resolution.w = CheckedIntAttribute(ArithmeticExpression::evaluate(w, context.numericConstants), "w", w);
        resolution.h = CheckedIntAttribute(ArithmeticExpression::evaluate(h, context.numericConstants), "h", h);
        context.resolutions.push_back(resolution);
    }
    // -1 means that no parameter is bound to the size; the checks below apply only when one is.
    if (context.sizeParam == -1)
        return true;
    IParameterController* controller = SizeController();
    if (!controller)
        NORVAK_THROW("Constant " + SIZE_PLACEHOLDER + " bound to a parameter needs a parameter controller");
    if (!context.resolutions.empty())
        NorvakImageManager::Instance()->SetSize(context.resolutions.back().path);
    const std::vector<std::string> texts = controller->GetTextArray();
    const std::string prefix = "The resolutions node doesn't match the size parameter: ";
    // The size parameter selects a resolution by index, so the two lists must agree in number, in
    // names and in order. Otherwise a parameter value would pick the wrong entry.
    if (texts.size() != context.resolutions.size())
        NORVAK_THROW(prefix + "The number of resolutions is not the same.");
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i] != context.resolutions[i].name)
            NORVAK_THROW(prefix + "Got \"" + texts[i] + "\" in param, \"" + context.resolutions[i].name + "\" in resolution node.");
    return true;
}

namespace {
// The usable area (less panels) of the display the component stands on, or of the
// primary display while it is not on the screen.
juce::Rectangle<int> UsableScreenAreaOf(const juce::Component& component)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display =
        component.isShowing() ? displays.getDisplayForRect(component.getScreenBounds()) : nullptr;
    if (!display)
        display = displays.getPrimaryDisplay();
    return display ? display->userArea : juce::Rectangle<int>();
}

// index / (count - 1), or 0 for a single value.
float SizeValue(size_t index, int count)
{
    // For three values the indices 0, 1 and 2 give 0, 0.5 and 1. The test avoids a division by
    // zero when there is only one.
    return count - 1 > 0 ? static_cast<float>(index) / static_cast<float>(count - 1) : 0.0f;
}
} // namespace

void UIBuilder::ResizeRoot(const Resolution& r, float scale)
{
    // Resolutions are in physical pixels and component bounds in logical ones, so the size is
    // divided by the scale: a width of 1200 at scale 2 becomes 600. The position is kept.
    root->setBounds(root->getX(), root->getY(), static_cast<int>(static_cast<float>(r.w) * (1.0f / scale)),
        static_cast<int>(static_cast<float>(r.h) * (1.0f / scale)));
    root->SetSize(r.name, r.path);
}

void UIBuilder::FitResolutionToScreen()
{
    const juce::Displays::Display* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (!display)
        return;
    const float scale = static_cast<float>(display->scale);
    // No window theme metrics on this platform: the border and caption terms are 0.
    ApplyFittingResolution(static_cast<int>(display->totalArea.getWidth() * scale),
        static_cast<int>(display->totalArea.getHeight() * scale), scale);
}

void UIBuilder::ApplyFittingResolution(int maxWidth, int maxHeight, float scale)
{
    // Written as a negation so that a scale that is not a number is refused along with zero and
    // negative ones.
    if (context.resolutions.empty() || !(scale > 0))
        return;
    // Both sides must be strictly smaller: a resolution exactly as wide as the screen does not
    // fit.
    const auto fits = [&](const Resolution& r) { return r.w < maxWidth && r.h < maxHeight; };
    IParameterController* controller = context.sizeParam != -1 ? SizeController() : nullptr;
    if (controller) {
        // The size the parameter already holds has priority, as long as its index is in range and
        // it fits. The parameter is then left unchanged.
        const int index = controller->GetDiscreteIndex();
        if (index >= 0 && static_cast<size_t>(index) < context.resolutions.size() && fits(context.resolutions[static_cast<size_t>(index)])) {
            ResizeRoot(context.resolutions[static_cast<size_t>(index)], scale);
            return;
        }
    }
    // The last entry that fits wins, and entry 0 is used when none does. With widths 800, 1200 and
    // 1600, heights that fit and a limit of 1400, the choice is index 1.
    size_t chosen = 0;
    for (size_t i = 0; i < context.resolutions.size(); ++i)
        if (fits(context.resolutions[i]))
            chosen = i;
    const Resolution& r = context.resolutions[chosen];
    CLog::Log("gui", CLog::eNotice, "[XML] Set Current size to ", r.name);
    // The parameter is brought in line with the chosen entry, so that it and the editor's size do
    // not disagree.
    if (controller)
        controller->SetValueNormalized(SizeValue(chosen, controller->GetNbDiscreteValues()), true);
    ResizeRoot(r, scale);
}

void UIBuilder::SetResolution(const std::string& name)
{
    if (name == context.currentResolution)
        return;
    // Stored before the work is done: should setting the parameter below lead back here with the
    // same name, the call ends at the test above. An unknown name is likewise reported once and
    // not on each repeated call.
    context.currentResolution = name;
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const double scale = display && display->scale > 0 ? display->scale : 1.0;
    const auto found = std::find_if(context.resolutions.begin(), context.resolutions.end(),
        [&](const Resolution& r) { return r.name == name; });
    if (found == context.resolutions.end()) {
        CLog::Log("gui", CLog::eError, "Resolution ", name, " not found in UIBuilder");
        // For an unknown name the root takes the size of the last resolution, while the parameter,
        // the images and the ratio stay as they are.
        if (!context.resolutions.empty())
            root->setBounds(root->getX(), root->getY(), static_cast<int>(context.resolutions.back().w / scale),
                static_cast<int>(context.resolutions.back().h / scale));
        return;
    }
    if (IParameterController* controller = context.sizeParam != -1 ? SizeController() : nullptr) {
        const float value = SizeValue(static_cast<size_t>(found - context.resolutions.begin()),
            controller->GetNbDiscreteValues());
        // The parameter is written only when its value differs, which avoids a needless change
        // when the parameter itself caused this call.
        if (controller->GetValueNormalized() != value)
            controller->SetValueNormalized(value, true);
    }
    NorvakImageManager::Instance()->SetSize(found->path);
    // The last resolution is the reference for this ratio, while the shared parts below are scaled
    // against the first. With widths 800 to 1600, choosing 1200 gives a ratio of 0.75 but a part
    // scale of 1.5.
    if (context.resolutions.back().w > 0)
        context.resolutionRatio = static_cast<float>(found->w) / static_cast<float>(context.resolutions.back().w);
    // The tooltip's bubble takes the editor's size against the first (100 %) one.
    if (context.resolutions.front().w > 0)
        for (auto& part : sharedParts)
            if (part)
                part->ScaleChanged(static_cast<float>(found->w) / static_cast<float>(context.resolutions.front().w));

    double width = found->w / scale;
    // The root may be taller than its resolution says, so its present proportions are carried over
    // and the resolution's height is only a minimum. A root of 800 x 500 going to width 1200 gets
    // 750, even if the resolution says 700.
    const double keepAspect = root->getWidth() > 0 ? root->getHeight() * width / root->getWidth() : 0.0;
    double height = std::max(keepAspect, found->h / scale);
    // The editor stays inside the screen's usable area: a size larger than it is
    // drawn as large as fits, in the same proportions.
    const juce::Rectangle<int> usable = UsableScreenAreaOf(*root);
    double fit = 1.0;
    if (!usable.isEmpty() && width > 0 && height > 0) {
        // The smaller of the two quotients decides, and 1.0 keeps a small editor from being
        // enlarged. For 1600 x 1000 in a usable area of 1200 x 900 the factors are 0.75 and 0.9,
        // so the result is 1200 x 750.
        fit = std::min({1.0, usable.getWidth() / width, usable.getHeight() / height});
        width = std::floor(width * fit);
        height = std::floor(height * fit);
    }
    // Popup menus follow the size the editor is drawn at, as its texts do.
    const juce::Font fresh = CreatePopupMenuFont();
    // A font without a typeface has no conversion factor of its own, so 1 is used.
    const float factor = fresh.getTypefacePtr() ? fresh.getTypefacePtr()->getHeightToPointsFactor() : 1.0f;
    // The calculation starts from a newly created font, so repeated size changes do not build on
    // one another.
    const float points =
        fresh.getHeight() * factor * 2.0f / static_cast<float>(scale) * context.resolutionRatio * static_cast<float>(fit);
    if (points > 0.0f)
        SetPopupMenuFont(fresh.withPointHeight(points));
    // The root's own limit is applied last and cuts the height alone, so the proportions can
    // change at this point.
    height = std::min<double>(height, root->GetMaximumHeight());
    root->setBounds(root->getX(), root->getY(), static_cast<int>(width), static_cast<int>(height));
    root->SetSize(found->name, found->path);
}

namespace {

// Searches depth first, in document order, and returns the first match. Titles are compared as
// they are written in the file, without replacing constants.
XmlNode* FindComponentNode(XmlNode* node, const std::string& title)
{
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element)
            continue;
        if (AttributeText(child->first_attribute("title")) == title)
            return child;
        if (XmlNode* found = FindComponentNode(child, title))
            return found;
    }
    return nullptr;
}

// Collects the includes of one file at any depth of its tree, but does not open them; the caller
// goes through the files one by one. An include that cannot be found is logged and passed over.
void CollectXmlFileComponents(XmlNode* node, std::vector<std::string>& files)
{
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element)
            continue;
        if (std::strcmp(child->name(), "xmlfile_component") == 0) {
            const std::string filename = AttributeText(Required(child, "filename"));
            std::string folder;
            if (Resources::GetInstance()->FindFile(filename, folder))
                files.push_back(folder + filename);
            else
                CLog::Log("gui", CLog::eError, "Could not get xml file: ", filename);
        }
        CollectXmlFileComponents(child, files);
    }
}

} // namespace

// Changes the position only, and only in the file that holds the component's element: this one, or
// else one of its includes. False means that the file could not be read, that saving failed or
// that the title was not found.
bool UIBuilder::SaveComponentBoundsInFile(SmartComponent* component, const std::string& path)
{
    xml_tools::Document doc;
    std::string text;
    try {
        if (!xml_tools::ReadTextFile(path, doc, text, true))
            return false;
    } catch (const rapidxml::parse_error& e) {
        if (std::strcmp(e.what(), "expected element name") == 0)
            CLog::Log("gui", CLog::eError, " Error parsing the XML document, you might have too many closing brackets ",
                path);
        throw;
    }
    XmlNode* rootNode = doc.first_node(ROOTNODE.c_str());
    if (!rootNode) {
        CLog::Log("gui", CLog::eError, " Error on opening XML document ", path);
        xml_tools::ThrowMissingNode(NORVAK_SOURCE_FILE, __LINE__, ROOTNODE);
    }
    CTiming timing("BuildComponentsNode");
    XmlNode* componentsNode = rootNode->first_node(COMPONENTS.c_str());
    if (!componentsNode)
        xml_tools::ThrowMissingNode(NORVAK_SOURCE_FILE, __LINE__, COMPONENTS);
    if (XmlNode* element = FindComponentNode(componentsNode, component->GetTitle())) {
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        const double scale = display && display->scale > 0 ? display->scale : 1.0;
        // Undoes the display scale and the resolution ratio, to get back to the units of the XML:
        // at scale 1.5 and ratio 0.75 the factor is 2, so an x of 30 is written as 60.
        const double m = scale / (context.resolutionRatio > 0 ? context.resolutionRatio : 1.0f);
        const auto rewrite = [&](const char* name, int value) {
            // An attribute the element does not have is not added. rapidxml keeps a pointer and
            // not a copy, so the new text has to live in the document's own memory pool; the
            // temporary string is gone before the file is saved.
            if (XmlAttribute* a = element->first_attribute(name))
                a->value(doc.allocate_string(std::to_string(static_cast<int>(value * m)).c_str()));
        };
        rewrite("x", component->getX());
        rewrite("y", component->getY());
        // The file is replaced only once the new contents are written in full.
        return xml_tools::SaveDocument(path, &doc);
    }
    std::vector<std::string> files;
    CollectXmlFileComponents(componentsNode, files);
    // Reached only when the title is not in this file. The search repeats for each include and
    // ends with the first one that is saved.
    for (const auto& file : files)
        if (SaveComponentBoundsInFile(component, file))
            return true;
    return false;
}

void UIBuilder::DumpUsedComponents()
{
    // BuildUI comes through here on failure as well, so a build that stopped halfway still leaves
    // a record of the names it met.
    if (!context.recordUsedComponents)
        return;
    std::string name = GetFileName(guiFilePath);
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
        name = name.substr(slash + 1);
    // For a description main.xml the record is usedcomponents_main.csv in the same folder; a
    // previous record is overwritten.
    const std::string path = GetParentFolder(guiFilePath) + "/usedcomponents_" + RemoveExtension(name) + ".csv";
    CLog::Log("description", CLog::eNotice, "Record all used components on file ", path);
    std::ofstream out(path, std::ios::trunc);
    for (const auto& used : context.usedNames)
        out << used << ",";
}

// ---- constants and styles -----------------------------------------------------

bool UIBuilder::BuildConstantsAndMacrosNode(XmlNode* node, bool resetMacros)
{
    CTiming timing("Norvak::JuceNorvakLib::DeclarativeUI::UIBuilder::BuildConstantsAndMacrosNode");
    // The main file starts from zeroed macros. An include passes false and leaves them alone.
    if (resetMacros)
        InitMacros();
    if (!node)
        return true;
    auto& numbers = context.numericConstants;
    auto& strings = context.stringConstants;
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        const std::string name = AttributeText(Required(child, ATTR_NAME));
        // An empty name is refused with the same message.
        if (name.empty() || name[0] == '-' || (name[0] >= '0' && name[0] <= '9'))
            NORVAK_THROW("Constants can't begin with a '-' or a number: " + name);
        // With this attribute set to 1, a numeric constant that is already known keeps its value.
        // An included file can so offer a default that the including file overrides.
        if (numbers.count(name) && AttributeText(child->first_attribute(ATTR_IGNORE_IF_EXISTS.c_str())) == "1")
            continue;
        if (Is(child, DOUBLE)) {
            const std::string value = AttributeText(Required(child, ATTR_VALUE));
            // The list searched includes the macros and the constants of files read earlier, so
            // names have to be distinct across includes too.
            for (const auto& [existing, v] : numbers)
                if (Overlaps(existing, name))
                    NORVAK_THROW("Conflict in constant names (one is a substring of the other): " + name + " vs " + existing + " ");
            // strtod takes the number the text starts with: 12px gives 12, and a text without a
            // number gives 0.
            const double number = std::strtod(value.c_str(), nullptr);
            // Every expression over the constants is checked; a constant that is no
            // finite number would only move the fault to each of them.
            if (!std::isfinite(number))
                NORVAK_THROW("Constant " + name + " is not a finite number: " + value);
            numbers[name] = number;
        } else if (Is(child, STRING)) {
            for (const auto& [existing, v] : strings)
                if (Overlaps(existing, name))
                    NORVAK_THROW("Conflict in constant names (one is a substring of the other): " + name + " vs " + existing + " ");
            if (Overlaps(name, BLOCK_IDX))
                NORVAK_THROW("Constant " + name + " conflicts with macro " + BLOCK_IDX + " reserved by ParamBlockSelector.");
            // The skin is either a fixed text in the value attribute or, without that attribute,
            // read from a parameter. The size takes the parameter route even when a value is
            // given.
            if (name == SKIN_PLACEHOLDER && child->first_attribute(ATTR_VALUE.c_str())) {
                context.skin = AttributeText(child->first_attribute(ATTR_VALUE.c_str()));
                NorvakImageManager::Instance()->SetSkin(context.skin);
                CLog::Log("gui", CLog::eNotice, "[XML] Set Current skin to ", context.skin);
            } else if (name == SKIN_PLACEHOLDER || name == SIZE_PLACEHOLDER) {
                ReadParameterConstant(child, name);
            } else {
                // The value may use string constants defined above it, so their order in the file
                // matters.
                strings[name] = SubstituteConstants(AttributeText(Required(child, ATTR_VALUE)), strings);
            }
        } else {
            // An unknown element ends the section with false; the constants read before it stay in
            // place.
            CLog::Log("gui", CLog::eError, "[XML] Constants Node not existing ", NameOf(child), " title = ", name);
            return false;
        }
    }
    return true;
}

// Created on first use and then kept, so the checks and later size changes work on the same
// controller. Null when no size parameter is bound.
IParameterController* UIBuilder::SizeController()
{
    if (!sizeController && context.sizeParam != -1)
        sizeController.reset(CreateParameterController(context.sizeParam, nullptr, nullptr));
    return sizeController.get();
}

void UIBuilder::ReadParameterConstant(XmlNode* element, const std::string& name)
{
    const ParametersAttributes record = GetParametersAttributes(element, name, context);
    if (name == SIZE_PLACEHOLDER) {
        // Must be set before the next call, because SizeController creates nothing while the id is
        // -1.
        context.sizeParam = record.paramId;
        IParameterController* controller = SizeController();
        if (!controller)
            NORVAK_THROW("Constant " + name + " bound to a parameter needs a parameter controller");
        context.sizeParamText = controller->GetValueText();
        return;
    }
    // The skin is read once, so its controller lives only until this method returns, unlike the
    // one for the size.
    const std::unique_ptr<IParameterController> controller(CreateParameterController(record.paramId, nullptr, nullptr));
    if (!controller)
        NORVAK_THROW("Constant " + name + " bound to a parameter needs a parameter controller");
    context.skin = controller->GetValueText();
    NorvakImageManager::Instance()->SetSkin(context.skin);
    CLog::Log("gui", CLog::eNotice, "[XML] Set Current skin to ", context.skin);
}

bool UIBuilder::BuildPredefinedStylesNode(XmlNode* node)
{
    if (!node)
        return true;
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        if (Is(child, PREDEFINED_STYLE))
            AddPredefinedStyle(child);
        else if (Is(child, ARRAY))
            BuildPredefinedStylesArray(child);
        else
            NORVAK_THROW("predefined-styles\t- Node not existing\t" + NameOf(child));
    }
    return true;
}

void UIBuilder::AddPredefinedStyle(XmlNode* element)
{
    const std::string title = SubstituteConstants(AttributeText(Required(element, "title")), context.stringConstants);
    if (context.predefinedStyles.count(title))
        NORVAK_THROW("Style\t" + title + " already found\tin predefined styles");
    // What is stored is a pointer to the node and not a copy: the document that holds it must stay
    // alive for as long as the style can be looked up.
    context.predefinedStyles[title] = element;
}

void UIBuilder::BuildPredefinedStylesArray(XmlNode* element)
{
    for (const AliasEntry& entry : ReplaceNodeGetListOfAliasMap(element, context.numericConstants)) {
        // Each entry replaces the aliases of the one before it, so the styles are copied below
        // while this entry's values are in force.
        ApplyAliasMap(entry.aliases, context.stringConstants);
        XmlNode* styles = entry.node->first_node(PREDEFINED_STYLES.c_str());
        if (!styles)
            xml_tools::ThrowMissingNode(NORVAK_SOURCE_FILE, __LINE__, PREDEFINED_STYLES);
        auto copy = std::make_unique<Document>();
        XmlNode* copied = CopyNodeWithConstants(copy->xml, PREDEFINED_STYLES, nullptr, styles, context.stringConstants);
        // The copy gets a document of its own, and styleCopies keeps it until the builder is
        // destroyed. The document sits behind a pointer, so node addresses stay valid when the
        // vector grows.
        copy->xml.append_node(copied);
        styleCopies.push_back(std::move(copy));
        // Going back through the section builder registers the copied styles and handles arrays
        // nested in them. Two entries that give the same title throw, so a title has to contain
        // something that varies with the entry.
        BuildPredefinedStylesNode(copied);
    }
}

// Follows the same walk as the build, so that the titles come out the same and the right entries
// are erased. An include needs this because its document, and the style nodes in it, end with the
// include.
void UIBuilder::UnloadPredefinedStylesNode(XmlNode* node)
{
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        if (Is(child, PREDEFINED_STYLE)) {
            context.predefinedStyles.erase(
                SubstituteConstants(AttributeText(Required(child, "title")), context.stringConstants));
        } else if (Is(child, ARRAY)) {
            for (const AliasEntry& entry : ReplaceNodeGetListOfAliasMap(child, context.numericConstants)) {
                // The aliases have to be set again, since a title built from them could not be
                // found otherwise.
                ApplyAliasMap(entry.aliases, context.stringConstants);
                XmlNode* styles = entry.node->first_node(PREDEFINED_STYLES.c_str());
                if (!styles)
                    xml_tools::ThrowMissingNode(NORVAK_SOURCE_FILE, __LINE__, PREDEFINED_STYLES);
                UnloadPredefinedStylesNode(styles);
            }
        } else {
            NORVAK_THROW("predefined-styles\t- Node not existing\t" + NameOf(child));
        }
    }
}

bool UIBuilder::InitLookAndFeel(XmlNode* element)
{
    return ALookAndFeel::GetInstance()->InitFromXML(element, context.stringConstants);
}

juce::Font UIBuilder::CreatePopupMenuFont() const { return ALookAndFeel::GetInstance()->CreatePopupMenuFont(); }

void UIBuilder::SetPopupMenuFont(const juce::Font& font)
{
    popupMenuFont = font;
    ALookAndFeel::GetInstance()->SetPopupMenuFont(font);
}

bool UIBuilder::BuildSharedComponentsNode(XmlNode* node)
{
    CTiming timing("Norvak::JuceNorvakLib::DeclarativeUI::UIBuilder::BuildSharedComponentsNode");
    // Comes before the null test, so a description without this section also ends up with no
    // shared parts.
    DeleteSharedComponents();
    if (!node)
        return true;
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        if (context.recordUsedComponents)
            context.usedNames.insert(NameOf(child));
        // The two fixed names are tried first, then the registry, then the custom hook. The hook
        // is called inside the condition and does its work there; the exception follows only when
        // it returns false.
        if (Is(child, DEBUGTOOLBAR))
            context.debugToolbar = true;
        else if (Is(child, PREDEFINED_STYLE))
            AddPredefinedStyle(child);
        else if (const auto make = ElementRegistry::Editor().FindShared(NameOf(child)))
            make(child, *this);
        else if (!CreateCustomSharedComponent(child))
            NORVAK_THROW("sharedcomponent - Node not existing " + NameOf(child));
    }
    return true;
}

// ---- components ---------------------------------------------------------------

SmartComponent* UIBuilder::CreateComponent(XmlNode* element, const std::string& elementName, const std::string& title,
    bool& buildChildren)
{
    // Components from the custom hook keep this default and have their children built from the
    // XML; a registry entry can turn that off. Null means that neither source knows the element,
    // and the caller throws.
    buildChildren = true;
    if (const ElementRegistry::Component* entry = ElementRegistry::Editor().FindComponent(elementName)) {
        buildChildren = entry->buildsChildren;
        return entry->make(element, title, *this);
    }
    return CreateCustomComponent(element, title);
}

bool UIBuilder::BuildComponentsNode(XmlNode* node, SmartComponent* parent, int depth)
{
    const std::string indent(static_cast<size_t>(depth) * 4, ' ');
    int index = 0;
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling(), ++index) {
        if (child->type() != rapidxml::node_element)
            continue;
        const std::string elementName = NameOf(child);
        if (context.recordUsedComponents)
            context.usedNames.insert(elementName);
        // These elements are not components. Without the skip, they would go on to the title check
        // and the component lookup and end the build with an exception.
        if (elementName == SmartComponent::ELEMENT_GRAPHICS || elementName == MULTIPLE_PARAMS || elementName == INPUT_SUBMENU || elementName == OUTPUT_SUBMENU || elementName == SUBMENU)
            continue;
        if (elementName == ARRAY) {
            // Arrays and includes have no component of their own at this point: what they contain
            // is added to the current parent at the same depth.
            BuildArrayNode(child, parent, depth);
            continue;
        }
        if (elementName == XMLFILE_COMPONENT) {
            BuildXMLFileComponentNode(parent, depth, child);
            continue;
        }
        const std::string title = SubstituteConstants(AttributeText(Required(child, "title")), context.stringConstants);
        CLog::Log("gui", CLog::eNotice, "[XML] ", indent, "(", depth, ") Add node ", index, ":", elementName,
            ", attribute = ", title);
        bool buildChildren = true;
        SmartComponent* component = CreateComponent(child, elementName, title, buildChildren);
        if (!component)
            throw CException("[XML] " + indent + "(" + std::to_string(depth) + ") Node not existing " + elementName + " title = " + title,
                "Norvak::JuceNorvakLib::DeclarativeUI::UIBuilder::BuildComponentsNode", __LINE__);
        // The component is added before its children are built, so that a child finds a complete
        // chain of parents. The final update waits until the children are in place.
        AddComponent(parent, component, child);
        if (buildChildren)
            BuildComponentsNode(child, component, depth + 1);
        component->UpdateAfterChildrenLoading();
    }
    return true;
}

void UIBuilder::AddComponent(SmartComponent* parent, SmartComponent* component, XmlNode* element)
{
    // Until it is in its parent's child list the component belongs to this call.
    std::unique_ptr<SmartComponent> owned(component);
    component->setVisible(true);
    // Has to come before the next call, which looks for the render helper by walking up the
    // parents. If reading the attributes throws, the component is deleted and the juce destructor
    // takes it out of the parent.
    parent->addAndMakeVisible(component);
    component->InheritOpenGLRenderHelper();
    component->debugFlags = optionBits;
    // The macros are reset so that this component's expressions do not see the values of the
    // previous one.
    InitMacros();
    component->GetSmartComponentAttribute(element, context);
    if (!component->tooltip.empty())
        for (auto& part : sharedParts)
            if (part)
                part->ComponentAdded(component);
    // Ownership passes to the parent here. The duplicate test comes later, so when it throws the
    // component already has an owner and does not leak.
    parent->AddChild(owned.release());
    const std::string& title = component->GetTitle();
    // The map holds whatever the parent returns for this title, and it does not own it.
    SmartComponent* entry = parent->GetChild(title, false, 0);
    if (components.count(title))
        NORVAK_THROW("Component " + title + " already found.");
    components[title] = entry;
    if (globalListener)
        entry->AddSmartComponentListener(globalListener);
}

void UIBuilder::BuildXMLFileComponentNode(SmartComponent* parent, int depth, XmlNode* element)
{
    constexpr const char* kMethod = "Norvak::JuceNorvakLib::DeclarativeUI::UIBuilder::BuildXMLFileComponentNode";
    const std::string title = SubstituteConstants(AttributeText(Required(element, "title")), context.stringConstants);
    if (element->first_node())
        throw CException("XML File component " + title + " Should not have children", kMethod, __LINE__);
    const std::string filename = AttributeText(Required(element, ATTR_FILENAME));
    std::string folder;
    const bool found = Resources::GetInstance()->FindFile(filename, folder);
    const std::string path = folder + filename;
    CLog::Log("gui", CLog::eInfo, "Read xmlfilecomponent ", path);
    if (!found)
        NORVAK_THROW("File not found " + path);

    // An include of a file that is already being included would never end.
    std::error_code error;
    // The path is normalised so that two spellings of one file, such as a/../b.xml and b.xml,
    // compare equal. The overload with an error code does not throw on a file system error.
    const std::string key = std::filesystem::weakly_canonical(path, error).string();
    const std::string including = includeStack.empty() ? guiFilePath : includeStack.back();
    // The main file is never on the stack, so it is compared separately; otherwise an include of
    // it would go unnoticed on the first round.
    if (std::find(includeStack.begin(), includeStack.end(), key) != includeStack.end() || key == std::filesystem::weakly_canonical(guiFilePath, error).string())
        throw CException("Include cycle: " + including + " includes " + path + " which is already being included",
            kMethod, __LINE__);
    if (static_cast<int>(includeStack.size()) >= kMaxIncludeDepth)
        throw CException("Includes nested deeper than " + std::to_string(kMaxIncludeDepth) + ": " + including + " includes " + path,
            kMethod, __LINE__);
    includeStack.push_back(key);
    // Takes the entry off the stack on every way out, exceptions included, so the same file can be
    // included again later by a sibling.
    struct Pop {
        std::vector<std::string>& stack;
        ~Pop() { stack.pop_back(); }
    } pop{includeStack};

    // Lives only for this call, which is why the file's styles are unloaded before the end.
    Document doc;
    if (!ReadGuiFile(path, doc.text))
        NORVAK_THROW("File not found " + path);
    // A parse error names the included file, not only the file that includes it.
    try {
        doc.xml.parse<rapidxml::parse_default>(doc.text.data());
    } catch (const rapidxml::parse_error& e) {
        throw CException("Error parsing included file " + path + ": " + e.what(), kMethod, __LINE__);
    }
    XmlNode* fileRoot = doc.xml.first_node(ROOTNODE.c_str());
    if (!fileRoot)
        xml_tools::ThrowMissingNode(NORVAK_SOURCE_FILE, __LINE__, ROOTNODE + " in file " + path);
    // The constants stay in the context after the include. A file that is included twice would
    // therefore clash with itself, unless its numeric constants carry ignore-if-exists.
    BuildConstantsAndMacrosNode(fileRoot->first_node(CONSTANTS.c_str()), false);
    XmlNode* styles = fileRoot->first_node(PREDEFINED_STYLES.c_str());
    if (styles)
        BuildPredefinedStylesNode(styles);
    if (XmlNode* componentsNode = fileRoot->first_node(COMPONENTS.c_str())) {
        // A components node with attributes describes a component of its own, so a wrapper with
        // the include's title receives the children. Without attributes the children go straight
        // into the parent.
        if (componentsNode->first_attribute()) {
            auto* wrapper = new SmartComponent(title);
            AddComponent(parent, wrapper, componentsNode);
            BuildComponentsNode(componentsNode, wrapper, depth);
            wrapper->UpdateAfterChildrenLoading();
        } else {
            BuildComponentsNode(componentsNode, parent, depth);
        }
    }
    if (styles)
        UnloadPredefinedStylesNode(styles);
    // The file's actions are connected now, while the outer file is still being built, so they
    // cannot name components that come later there.
    if (XmlNode* actions = fileRoot->first_node(ACTIONS.c_str()))
        BuildActionsNode(actions);
}

bool UIBuilder::BuildArrayNode(XmlNode* element, SmartComponent* parent, int depth)
{
    CTiming timing("Build Array " + AttributeText(element->first_attribute("title")) + " - parent : " + parent->GetTitle());
    for (const AliasEntry& entry : ReplaceNodeGetListOfAliasMap(element, context.numericConstants)) {
        // Entries with a params node are passed over and build no components.
        if (entry.node->first_node("params"))
            continue;
        ApplyAliasMap(entry.aliases, context.stringConstants);
        for (const auto& [alias, value] : entry.aliases) {
            char* end = nullptr;
            const double number = std::strtod(value.c_str(), &end);
            // Only a text that is a number from start to end becomes a numeric constant too: 3
            // does, 3a stays a string. It is written without the name conflict test, so that each
            // entry can replace the value of the one before.
            if (!value.empty() && end && *end == '\0' && std::isfinite(number))
                context.numericConstants[alias] = number;
        }
        XmlNode* componentsNode = entry.node->first_node(COMPONENTS.c_str());
        if (!componentsNode)
            xml_tools::ThrowMissingNode(NORVAK_SOURCE_FILE, __LINE__, COMPONENTS);
        BuildComponentsNode(componentsNode, parent, depth);
    }
    return true;
}

// ---- actions --------------------------------------------------------------------

Signals* UIBuilder::FindSignals(const std::string& title) const
{
    // Components take precedence over listeners. The cast gives null both for an unknown title and
    // for a listener that has no signals.
    if (SmartComponent* component = GetComponent(title))
        return component;
    return dynamic_cast<Signals*>(GetComponentListener(title));
}

Slots* UIBuilder::FindSlots(const std::string& title) const
{
    if (SmartComponent* component = GetComponent(title))
        return component;
    return dynamic_cast<Slots*>(GetComponentListener(title));
}

bool UIBuilder::BuildActionsNode(XmlNode* node)
{
    bool result = true;
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element)
            continue;
        const std::string elementName = NameOf(child);
        if (context.recordUsedComponents)
            context.usedNames.insert(elementName);
        if (elementName == ARRAY) {
            BuildActionsArrayNode(child);
            continue;
        }
        const std::string title = SubstituteConstants(AttributeText(Required(child, "title")), context.stringConstants);
        CLog::Log("gui", CLog::eNotice, "[XML] Add actions ", elementName, " (", title, ")");
        // Stays empty for connect and multi_connect, which do their work at once and leave no
        // object behind.
        std::unique_ptr<ISmartComponentListener> action;
        if (elementName == CONNECT) {
            result = Connect(child) && result;
        } else if (elementName == MULTI_CONNECT) {
            result = MultiConnect(child) && result;
        } else if (const auto factory = ElementRegistry::Editor().FindAction(elementName)) {
            action.reset(factory(child, title, *this));
            if (!action)
                throw CException("Actions - Node not existing " + elementName + " title = " + title,
                    "Norvak::JuceNorvakLib::DeclarativeUI::UIBuilder::BuildActionsNode", __LINE__);
        } else {
            action.reset(CreateCustomAction(child, title));
            if (!action)
                throw CException("Actions - Node not existing " + elementName + " title = " + title,
                    "Norvak::JuceNorvakLib::DeclarativeUI::UIBuilder::BuildActionsNode", __LINE__);
        }
        // Titles are shared between components and actions, because connections look up both by
        // the same name. Connect nodes store their title as well, so theirs must also be unique.
        if (components.count(title))
            NORVAK_THROW("Name already used for component " + title + ".");
        if (listeners.count(title))
            NORVAK_THROW("ComponentListener " + title + " already found.");
        listeners[title] = std::move(action);
    }
    return result;
}

bool UIBuilder::BuildActionsArrayNode(XmlNode* element)
{
    for (const AliasEntry& entry : ReplaceNodeGetListOfAliasMap(element, context.numericConstants)) {
        // Unlike in a component array, the aliases become string constants only; numeric ones are
        // not set.
        ApplyAliasMap(entry.aliases, context.stringConstants);
        XmlNode* actions = entry.node->first_node(ACTIONS.c_str());
        if (!actions)
            xml_tools::ThrowMissingNode(NORVAK_SOURCE_FILE, __LINE__, ACTIONS);
        BuildActionsNode(actions);
    }
    return true;
}

bool UIBuilder::Connect(XmlNode* element)
{
    const auto text = [&](const std::string& name) {
        return SubstituteConstants(AttributeText(Required(element, name)), context.stringConstants);
    };
    const std::string src = text(ATTR_SRC);
    Signals* source = FindSignals(src);
    if (!source)
        NORVAK_THROW("Connector src (" + src + ") not found on component or listener");
    const std::string signal = text(ATTR_SIGNAL), slot = text(ATTR_SLOT), dest = text(ATTR_DEST);
    const int subname = ReadIntAttribute(element->first_attribute(ATTR_SUBNAME.c_str()));
    const auto refused = [&](const std::string& destination) {
        return "Cannot connect signal " + signal + " from component  (" + src + ") to slot " + slot + " for component (" + destination + ")";
    };
    // With * the signal goes to each component, and with a positive subname to those whose title
    // contains dest, so knob matches knob_1. If nothing matches, no connection is made and the
    // result is still true.
    if (dest == "*" || subname > 0) {
        for (auto& [title, component] : components) {
            if (dest != "*" && title.find(dest) == std::string::npos)
                continue;
            // A matching component must accept the slot, or the build stops. The listeners below
            // are treated more leniently: those without the slot are left out.
            if (!SignalConnector(source, component).Connect(signal, slot))
                NORVAK_THROW(refused(title));
        }
        for (auto& [title, listener] : listeners) {
            auto* slots = dynamic_cast<Slots*>(listener.get());
            if (slots && slots->HasSlot(slot) && (dest == "*" || title.find(dest) != std::string::npos))
                SignalConnector(source, slots).Connect(signal, slot);
        }
        return true;
    }
    Slots* destination = FindSlots(dest);
    if (!destination)
        NORVAK_THROW("Component dest (" + dest + ") not found on component or listener");
    if (!SignalConnector(source, destination).Connect(signal, slot))
        NORVAK_THROW(refused(dest));
    return true;
}

bool UIBuilder::MultiConnect(XmlNode* element)
{
    const auto text = [&](const std::string& name) {
        return SubstituteConstants(AttributeText(Required(element, name)), context.stringConstants);
    };
    const std::string signal = text(ATTR_SIGNAL), slot = text(ATTR_SLOT);
    const XmlAttribute* self = element->first_attribute(ATTR_SELF_CONNECTION.c_str());
    // Without the attribute, a name that stands in both lists is also connected to itself.
    const bool selfConnection = self ? xml_tools::GetAttributeBool(self, NameOf(element), context.numericConstants) : true;
    std::vector<std::string> sources, destinations;
    for (XmlNode* child = element->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element)
            continue;
        const XmlAttribute* name = child->first_attribute(ATTR_NAME.c_str());
        const bool isSource = Is(child, ATTR_SRC), isDest = Is(child, ATTR_DEST);
        if (!name || (!isSource && !isDest))
            NORVAK_THROW("[multi_connect] Unknown node " + NameOf(child) + ", or missing name attribute");
        (isSource ? sources : destinations).push_back(SubstituteConstants(AttributeText(name), context.stringConstants));
    }
    // An empty list would make the loops below connect nothing without a word, so it is refused.
    if (sources.empty() || destinations.empty())
        NORVAK_THROW("[multi_connect] Missing sources or destinations");
    // Each source is joined to each destination: 2 sources and 3 destinations give 6 connections.
    // With A and B in both lists and self connection off, only A to B and B to A remain.
    // Connections made before a failing pair are not undone.
    for (const auto& src : sources)
        for (const auto& dest : destinations) {
            if (!selfConnection && src == dest)
                continue;
            Signals* source = FindSignals(src);
            if (!source)
                NORVAK_THROW("[multi_connect] Connector src (" + src + ") not found on component or listener");
            Slots* destination = FindSlots(dest);
            if (!destination)
                NORVAK_THROW("[multi_connect] Component dest (" + dest + ") not found on component or listener");
            if (!SignalConnector(source, destination).Connect(signal, slot))
                NORVAK_THROW("[multi_connect] Cannot connect signal " + signal + " from component  (" + src + ") to slot " + slot + " for component (" + dest + ")");
        }
    return true;
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
