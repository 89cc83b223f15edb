// Reads one instrument's description XML into the process-wide tables: the
// processor libraries it declares (ProcessorDescriptors, only for the product's own
// description, content 0) and the parameter descriptions of one row of
// InstrumentParamDescArray. It numbers the parameters (vst list, then internal
// list, blocks expanded), appends the reserved parameters every description gets,
// links the "VST3_" controller parameters and checks the six mandatory internal
// parameters and the keyboard-note and note-colour runs.
//
// Contract: ReadContent answers 0 when the document was read and passed the
// mandatory check, 3 otherwise, and never throws. The file comes from the bundle or
// a user folder, so everything in it is bounded (file size, nesting, counts, text
// lengths, numbers, UTF-8) and every library path it names must stay inside a
// resource folder. A refused document is logged once, its reason is kept in
// LastError(), and nothing of it is published: the row and the processor list keep
// what they held. A row is filled once; reading a filled row again changes nothing.
//
// Threads: call under MultiThreadLoader::ReadContentOnce (one reading at a time).
#pragma once

#include "Params/ParameterDescriptors.h"
#include "Params/ProcessorDescriptors.h"

#include <rapidxml.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

// Bounds on what a description may ask for.
struct DescriptionLimits {
    uint64_t maxFileBytes = 8u << 20;
    uint32_t maxDepth = 32; // element nesting, root included
    uint32_t maxTextLength = 1024; // any attribute value and any full name
    uint32_t maxItemText = 256; // an item's text
    uint32_t maxItemsPerParam = 4096;
    uint32_t maxItemsPerDocument = 1u << 18; // item texts over all parameters and lists
    uint32_t maxDataSize = 1u << 20; // bytes of one data parameter
    uint32_t maxProcessors = 16;
    uint32_t maxItemLists = 1024;
    uint32_t maxMappings = 64; // nb_mapping
    uint32_t maxBlockInstances = 1u << 18; // over the whole document
};

class ContentLoader {
public:
    struct ItemList {
        const rapidxml::xml_node<char>* mNode = nullptr;
        std::vector<std::string> mTexts;
        std::vector<int32_t> mValues;
    };

    ContentLoader(uint32_t contentIndex, std::vector<std::string> controllerNames);
    virtual ~ContentLoader();
    ContentLoader(const ContentLoader&) = delete;
    ContentLoader& operator=(const ContentLoader&) = delete;

    // Reads mPath into row mContentIndex: 0 on success, 3 on any failure.
    virtual int32_t ReadContent();

    // The text of the last failure ("" after a success).
    const std::string& LastError() const { return mLastError; }
    // Folders a library path must resolve inside; the resource search folders when
    // none are given.
    void SetResourceRoots(std::vector<std::string> roots) { mResourceRoots = std::move(roots); }
    void SetLimits(const DescriptionLimits& limits) { mLimits = limits; }

    std::string mPath;
    uint32_t mContentIndex = 0;
    std::vector<std::string> mControllerNames;
    std::map<std::string, ItemList> mItemLists;
    const rapidxml::xml_node<char>* mRootNode = nullptr;

private:
    struct Context;
    struct Prefixes {
        std::string name;
        std::string display;
        std::string processor;
        bool underscore = true;
    };
    using Node = rapidxml::xml_node<char>;

    void Parse(const std::string& text, InstrumentParamDesc& desc, std::vector<ProcessorDescriptor>& processors);
    void CheckElements(const Node* node, uint32_t depth);
    void ReadProcessor(const Node* element, bool mainDefault, std::vector<ProcessorDescriptor>& processors);
    void ReadItemLists(Context& ctx);
    void ReadParams(Context& ctx);
    void ReadParamList(const Node* list, Context& ctx);
    int64_t CountParams(const Node* element, Context& ctx, uint32_t depth);
    void ReadAndInsertParamsTags(const Node* element, Context& ctx, int64_t& running, const Prefixes& prefixes,
        uint32_t depth);
    ParamDescriptor ReadParamDescriptor(const Node* element, Context& ctx, const Prefixes& prefixes);
    void ReadDiscreteParamAttributes(const Node* element, Context& ctx, ParamDescriptor& d);
    void ReadItemListRef(const Node* element, Context& ctx, ParamDescriptor& d);
    void AddParamDescriptor(Context& ctx, const ParamDescriptor& d, bool midiHelper);
    void LinkMidiControllerParams(Context& ctx);
    void AddReservedVstParams(Context& ctx);
    void AddReservedInternalParams(Context& ctx);
    const ProcessorDescriptor& FindProcessor(const std::string& instance) const;
    std::vector<std::string> ResourceRoots() const;

    std::string mLastError;
    std::vector<std::string> mResourceRoots;
    DescriptionLimits mLimits;
    const std::vector<ProcessorDescriptor>* mStagedProcessors = nullptr;
};

// "IDX_<block>" placeholders of `text` replaced by the instance number that follows
// <block> in `fullName`, plus `offset`. Throws CException for an empty block name,
// a block that is not in the name, or digits that are no number.
std::string ExpandBlockIndex(const std::string& text, const std::string& fullName, int32_t offset);

// The mandatory internal parameters and the note runs; logs each failure.
bool CheckInternalNorvakMandatoryParameterDescriptors(const InstrumentParamDesc& desc);

// A path a description names must be relative, free of "..", and, where it exists
// below one of `roots`, must resolve (symbolic links followed) inside that root.
// False with the reason otherwise.
bool CheckResourceRelativePath(const std::string& path, const std::vector<std::string>& roots, std::string& reason);

// Why `text` is not well-formed UTF-8 (empty when it is); NUL bytes are refused too.
std::string FindInvalidUtf8(const std::string& text);

// Element nesting depth of an XML text (comments, CDATA, declarations and quoted
// attribute values skipped); stops counting above `limit`.
uint32_t XmlNestingDepth(const std::string& text, uint32_t limit);

} // namespace WrapperLib
} // namespace Norvak
