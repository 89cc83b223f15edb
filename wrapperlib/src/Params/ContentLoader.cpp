/*
 * Turns an instrument's XML description into the parameter lists of an InstrumentParamDesc.
 * ReadContent hands a fill function to LoadOnce; it reads the file and calls Parse, which checks
 * the raw text, builds the document, then reads version, processors, item lists and parameters in
 * that order, since later parts look up earlier ones. Blocks are expanded recursively, with a
 * running index that numbers the parameters. Errors are thrown from any depth and end in
 * ReadContent as a failed result with mLastError set. Processors reach the global registry only
 * after the finished description has passed the check of its mandatory parameters.
 */
#include "Params/ContentLoader.h"

#include "Exception.h"
#include "FilePathIndexer.h"
#include "ISamplesManager.h"
#include "Log.h"
#include "MultiThreadLoader.h"
#include "Params/IParametersModifier.h"
#include "Params/ShellConstants.h"
#include "Resources.h"
#include "Timing.h"
#include "xml_tools.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unordered_set>

namespace Norvak {
namespace WrapperLib {

namespace {

constexpr const char* kCategory = "description";
constexpr const char* kReadContentLocation = "Norvak::WrapperLib::ContentLoader::ReadContent";
constexpr const char* kDiscreteLocation = "Norvak::WrapperLib::ContentLoader::ReadDiscreteParamAttributes";
constexpr uint32_t kReservedVstCount = kReservedVstParamCount;
constexpr uint32_t kMidiHelperCount = kMidiHelperChannels * kMidiHelperControllers;

using Node = rapidxml::xml_node<char>;

// Null means the attribute is absent, which callers keep apart from an empty value. The text lies
// in the buffer of Parse and must be copied if it is to outlive that call.
const char* Attr(const Node* node, const char* name)
{
    const auto* attribute = node->first_attribute(name);
    return attribute ? attribute->value() : nullptr;
}

const char* Required(const Node* node, const char* name)
{
    const auto* attribute = node->first_attribute(name);
    // This has to throw for a missing attribute, because the next line dereferences the pointer
    // untested.
    xml_tools::RequireAttribute(attribute, NORVAK_SOURCE_FILE, __LINE__, name);
    return attribute->value();
}

bool Bool(const char* value, const std::string& attribute, const std::string& label)
{
    // Just the exact texts "0" and "1" pass; "true", " 1" or an empty value throws, so a typing
    // error cannot silently switch something off.
    if (std::strcmp(value, "0") == 0) return false;
    if (std::strcmp(value, "1") == 0) return true;
    NORVAK_THROW("Invalid argument for attribute " + attribute + " in node " + label +
        ": required 0 or 1 instead of : " + value);
}

// The leading decimal integer as atoi reads it, clamped to the int range.
int32_t Int(const char* text)
{
    // Text without a leading number reads as 0 and trailing text is ignored: "12abc" gives 12.
    // strtoll saturates on overflow, so even a very long number ends at the clamp below.
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// A decimal integer as std::stoi reads it, with its error texts.
int32_t StrictInt(const std::string& text, const std::string& what)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success; a stale ERANGE would make
    // the test below refuse a good number.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin) NORVAK_THROW("invalid stoi argument (" + what + ": '" + text + "')");
    if (errno == ERANGE || value > INT32_MAX || value < INT32_MIN)
        NORVAK_THROW("stoi argument out of range (" + what + ": '" + text + "')");
    // Text after the digits is accepted on purpose of the callers: Parse passes "13.4" and gets
    // 13. Use another reader where the whole text must be a number.
    return static_cast<int32_t>(value);
}

uint32_t StrictUnsigned(const std::string& text, const std::string& what)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 10);
    if (end == begin) NORVAK_THROW("invalid stoul argument (" + what + ": '" + text + "')");
    // strtoull wraps a minus sign; a value that does not fit 32 bits is refused.
    if (errno == ERANGE || value > UINT32_MAX || std::strchr(text.c_str(), '-'))
        NORVAK_THROW("stoul argument out of range (" + what + ": '" + text + "')");
    return static_cast<uint32_t>(value);
}

// The text as atof reads it; a value that is not finite is refused.
float Float(const char* text, const std::string& attribute, const std::string& label)
{
    // Text without a number reads as 0. The bound of 3.0e38 lies below the largest float, so the
    // cast at the end stays in range.
    const double value = std::strtod(text, nullptr);
    if (!std::isfinite(value) || std::fabs(value) > 3.0e38)
        NORVAK_THROW("Invalid number for attribute " + attribute + " in node " + label + ": " + text);
    return static_cast<float>(value);
}

std::string JoinWith(const std::string& prefix, const std::string& separator, const std::string& text)
{
    // An empty text adds no separator: "Osc1" joined with "" stays "Osc1", not "Osc1_". Blocks
    // with an empty display or processor name depend on this.
    if (text.empty()) return prefix;
    return prefix + separator + text;
}

} // namespace

// ---- reading context ----

struct ContentLoader::Context {
    explicit Context(InstrumentParamDesc& target) : desc(target) {}
    InstrumentParamDesc& desc;
    // Names taken so far, by both lists and the reserved parameters. It is not cleared between the
    // vst and the internal list, so a name used in one is refused in the other.
    std::unordered_set<std::string> names;
    std::map<const Node*, int64_t> counts;
    bool isVst = true;
    bool withMidiHelpers = false;
    // True until the first vst parameter without the automatable bit is added; from then on
    // AddParamDescriptor refuses automatable ones.
    bool allAutomatable = true;
    // Items charged so far in the whole document. It counts upward and is compared with
    // maxItemsPerDocument.
    uint64_t itemBudget = 0;
    uint64_t instances = 0; // block instances expanded so far
};

// ---- helpers shared with the tests ----

std::string FindInvalidUtf8(const std::string& text)
{
    // Read as unsigned bytes: plain char may be signed, and bytes from 0x80 up would then be
    // negative and pass the ASCII test below.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = bytes[i];
        // The XML parser takes the buffer as a zero-terminated string, so text behind an embedded
        // NUL would be dropped without an error.
        if (c == 0) return "NUL byte at offset " + std::to_string(i);
        size_t length = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the length and the first payload bits. For C3 A9 the length is 2 and
        // code starts as 3; the second byte adds 0x29, giving (3 << 6) | 0x29 = 0xE9. A
        // continuation byte in lead position matches none of the three patterns and is refused.
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return "invalid UTF-8 byte at offset " + std::to_string(i);
        }
        // Must come before the loop, which reads length - 1 bytes past i without a bounds test of
        // its own.
        if (i + length > n) return "truncated UTF-8 sequence at offset " + std::to_string(i);
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return "invalid UTF-8 sequence at offset " + std::to_string(i);
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // The smallest code that needs this length. It refuses overlong forms: C0 AF decodes to
        // 0x2F, which is below 0x80 and belongs in one byte. The next test also refuses surrogates
        // and codes above 0x10FFFF.
        const uint32_t smallest = length == 2 ? 0x80 : (length == 3 ? 0x800 : 0x10000);
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return "invalid UTF-8 sequence at offset " + std::to_string(i);
        i += length;
    }
    return {};
}

// Measures element depth on the raw text, before a parser that recurses per level sees it. It
// scans only for tags and does not check that start and end tags match.
uint32_t XmlNestingDepth(const std::string& text, uint32_t limit)
{
    uint32_t depth = 0;
    uint32_t deepest = 0;
    const size_t n = text.size();
    auto skipPast = [&](size_t from, const char* end) {
        // A construct that is never closed skips to the end of the text; reporting it is left to
        // the parser.
        const size_t at = text.find(end, from);
        return at == std::string::npos ? n : at + std::strlen(end);
    };
    for (size_t i = 0; i < n;) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        // Comments and CDATA must be tested before the plain "<!" case, which they would also
        // match. That case stops at the first '>', so tags inside a comment would then be counted
        // as elements.
        if (text.compare(i, 4, "<!--") == 0) {
            i = skipPast(i + 4, "-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            i = skipPast(i + 9, "]]>");
        } else if (text.compare(i, 2, "<?") == 0) {
            i = skipPast(i + 2, "?>");
        } else if (text.compare(i, 2, "<!") == 0) {
            i = skipPast(i + 2, ">");
        } else if (text.compare(i, 2, "</") == 0) {
            // A stray end tag at depth 0 must not wrap the unsigned counter.
            if (depth > 0) --depth;
            i = skipPast(i + 2, ">");
        } else {
            size_t j = i + 1;
            char quote = 0;
            // Quotes are tracked because a '>' inside an attribute value does not end the tag, as
            // in <a b="x>y">.
            for (; j < n; ++j) {
                const char c = text[j];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            // A tag ending in "/>" opens no level. One cut off by the end of the text counts as
            // open, so the result errs towards deeper.
            if (j >= n || text[j - 1] != '/') {
                ++depth;
                if (depth > deepest) deepest = depth;
                // Stops at the first level beyond the limit: with limit 2, the text <a><b><c>
                // returns 3 at once. The caller therefore learns that the limit is passed, not the
                // full depth.
                if (deepest > limit) return deepest;
            }
            i = j + 1;
        }
    }
    return deepest;
}

// Two stages: the spelling of the path is checked first, then the place it really leads to in each
// root. On refusal, reason holds the text for the error message.
bool CheckResourceRelativePath(const std::string& path, const std::vector<std::string>& roots, std::string& reason)
{
    namespace fs = std::filesystem;
    if (path.empty()) {
        reason = "the path is empty";
        return false;
    }
    // An absolute path must go before the roots are tried, because joining it to a root with
    // fs::path would discard the root. The second-character test catches drive letters such as
    // "C:".
    if (path.front() == '/' || path.front() == '\\' || (path.size() > 1 && path[1] == ':')) {
        reason = "the path must be relative to the resource folder";
        return false;
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        // Compares whole path segments, split at both kinds of slash: "a/../b" is refused, while
        // "a..b" is an ordinary name and passes.
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) {
            reason = "the path must not contain \"..\"";
            return false;
        }
        start = end + 1;
    }
    for (const std::string& root : roots) {
        std::error_code error;
        const fs::path candidate = fs::path(root) / path;
        // Not existing in a root is no error here: a path found in none of them passes, and
        // opening the file decides later.
        if (!fs::exists(candidate, error)) continue;
        // canonical resolves symbolic links, so a link inside the folder that points elsewhere is
        // judged by its target.
        const fs::path real = fs::canonical(candidate, error);
        if (error) continue;
        const fs::path realRoot = fs::canonical(fs::path(root), error);
        if (error) continue;
        // The trailing slash makes the prefix end at a folder boundary. Without it the root
        // "/opt/res" would also accept "/opt/res2/x".
        const std::string inside = realRoot.string() + "/";
        if (real.string().compare(0, inside.size(), inside) != 0) {
            reason = "the path resolves to " + real.string() + ", outside the resource folder " + realRoot.string();
            return false;
        }
    }
    return true;
}

// Replaces each IDX_ marker and the block name behind it with that block's number in fullName,
// plus offset. With text "Lfo_IDX_Osc_Dest", fullName "Osc2_Pitch" and offset 0, the block is
// "Osc", its digits are "2" and the result is "Lfo_2_Dest". Offset -1 would give "Lfo_1_Dest";
// singleid uses it to count from zero.
std::string ExpandBlockIndex(const std::string& text, const std::string& fullName, int32_t offset)
{
    std::string result;
    size_t pos = 0;
    for (size_t at = text.find("IDX_"); at != std::string::npos; at = text.find("IDX_", pos)) {
        result.append(text, pos, at - pos);
        const size_t start = at + 4;
        // The block name ends at the next underscore or the next marker, whichever comes first.
        // npos is the largest size_t, so min ignores the one that was not found.
        const size_t end = std::min(text.find('_', start), text.find("IDX_", start));
        const std::string block = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (block.empty()) NORVAK_THROW("Empty block name in '" + text + "' for parameter " + fullName);
        size_t found = fullName.find(block);
        // Looks for an occurrence followed by a digit or the end of the name. For block "Osc" in
        // "Oscillator1_Osc3" the first hit is followed by 'i' and passed over, and the second
        // gives 3.
        while (found != std::string::npos) {
            const size_t after = found + block.size();
            if (after == fullName.size() || std::isdigit(static_cast<unsigned char>(fullName[after]))) break;
            found = fullName.find(block, found + 1);
        }
        if (found == std::string::npos)
            NORVAK_THROW("Couldn't find idx in block " + block + " for parameter " + fullName);
        size_t digitsEnd = found + block.size();
        while (digitsEnd < fullName.size() && std::isdigit(static_cast<unsigned char>(fullName[digitsEnd])))
            ++digitsEnd;
        const std::string digits = fullName.substr(found + block.size(), digitsEnd - found - block.size());
        int32_t number = 0;
        try {
            // digits is empty when the block name ends fullName without a number. StrictInt throws
            // then, as it does on overflow, and the handler turns both into an error that names
            // the parameter.
            number = StrictInt(digits, "block index");
        } catch (const std::exception&) {
            NORVAK_THROW("Bad block index for parameter " + fullName + ": " + digits);
        }
        // Added in 64 bits, so a number at the edge of the int range cannot overflow with the
        // offset.
        result += std::to_string(static_cast<int64_t>(number) + offset);
        pos = end == std::string::npos ? text.size() : end;
    }
    result.append(text, pos, std::string::npos);
    return result;
}

// Checks what other code expects at fixed places of the internal list. Findings are logged as
// errors and the result tells ReadContent to reject the description.
bool CheckInternalNorvakMandatoryParameterDescriptors(const InstrumentParamDesc& desc)
{
    const auto& internal = desc.mInternalParamDescriptors;
    auto fail = [](const std::string& text) {
        CLog::Log(kCategory, CLog::eError, text);
        return false;
    };
    // Guarantees the entries 3, 4 and 5 that are read by index further down.
    if (internal.size() <= 5) return fail("[XML] Missing Internal Params mandatory");
    bool result = true;
    for (uint32_t i = 0; i < kMandatoryInternalParamNames.size(); ++i) {
        if (internal[i].mName != kMandatoryInternalParamNames[i]) {
            fail("[XML] Internal Params Mandatory (" + std::to_string(kInternalParamBit | i) + ") shoud be " +
                kMandatoryInternalParamNames[i] + " but is " + internal[i].mName);
            // A wrong name ends this loop but not the check: the attribute tests below still run,
            // so one attempt can log a further problem too. The result stays false whatever they
            // find.
            result = false;
            break;
        }
    }
    const ParamDescriptor& assignment = internal[4];
    const ParamDescriptor& channel = internal[3];
    const ParamDescriptor& cpu = internal[5];
    const std::string dont = std::string("processor_paramname=\"") + kDontTransmitToEngine + "\"";
    if (!assignment.HasStorageFlag(kNotSetModified))
        return fail("[XML] Internal Params Mandatory kParamIdMidiAssignmentChanged shoud have the flag notsetmodified=1");
    if (!assignment.HasStorageFlag(kTransmittedToProcessor))
        return fail("[XML] Internal Params Mandatory kParamIdMidiAssignmentChanged should have attribute "
                    "transmittedtoprocessor=1");
    if (!assignment.mData.IsData() || assignment.mData.GetDataSize() != kMidiAssignmentChangeSize)
        return fail("[XML] Internal Params Mandatory kParamIdMidiAssignmentChanged should have a datasize of 24");
    if (!channel.HasStorageFlag(kTransmittedToProcessor))
        return fail("[XML] Internal Params Mandatory kMidiChannel shoud be transmitted to the processor : add attribute " +
            dont);
    if (channel.mItemTexts.size() != kMidiChannelItemCount)
        return fail("[XML] Internal Params Mandatory kMidiChannel support only a list of 17 channel [All, 1, ..., 16]");
    if (!cpu.HasStorageFlag(kTransmittedToProcessor))
        return fail("[XML] Internal Params Mandatory kCPU shoud be transmitted to the processor : add attribute " + dont);

    const std::string runText = "[XML] One parameter KeyboardNote is defined - 128 need to be defined to handle the "
                                "keyboard gui automatically";
    for (const char* stem : {kKeyboardNoteStem, kNoteColorStem}) {
        uint32_t first = 0;
        // The run of notes is optional, and its first name decides: without it the stem is
        // skipped; with it the whole run must follow.
        if (!desc.FindParamIndexByName(std::string(stem) + "1", first)) continue;
        // The index from the lookup carries the list in its kInternalParamBit. Masking that bit
        // off leaves the position within the list.
        const bool isInternal = (first & kInternalParamBit) != 0;
        const auto& list = isInternal ? desc.mInternalParamDescriptors : desc.mVstParamDescriptors;
        const uint32_t start = first & ~kInternalParamBit;
        // Tested in 64 bits before the loop indexes the list, so the sum cannot wrap and the run
        // cannot read past the end.
        if (static_cast<uint64_t>(start) + kKeyboardNoteCount > list.size()) return fail(runText);
        for (uint32_t k = 0; k < kKeyboardNoteCount; ++k) {
            const ParamDescriptor& d = list[start + k];
            // The parameters must lie side by side in numeric order, since k = 0 has to be stem +
            // "1", k = 1 stem + "2" and so on. A gap or another parameter in between fails the
            // check.
            if (d.mName != std::string(stem) + std::to_string(k + 1)) return fail(runText);
            // Compares pointers, not text; that works because the loop takes its stems from these
            // same constants. The colour parameters need no transmission mark.
            if (stem == kKeyboardNoteStem && !d.HasStorageFlag(kTransmittedToProcessor))
                return fail("[XML] Internal Params " + d.mName +
                    " shoud be transmitted to the processor : add attribute " + dont);
        }
    }
    return result;
}

// ---- ContentLoader ----

ContentLoader::ContentLoader(uint32_t contentIndex, std::vector<std::string> controllerNames)
    : mContentIndex(contentIndex), mControllerNames(std::move(controllerNames))
{
}

ContentLoader::~ContentLoader() = default;

std::vector<std::string> ContentLoader::ResourceRoots() const
{
    // Folders set on this loader replace the global lookup folders; the two are not merged.
    if (!mResourceRoots.empty()) return mResourceRoots;
    return Resources::GetInstance()->GetLookupFolders();
}

// Reads the content file once per content index. LoadOnce decides whether fill runs, and its
// result is null on failure.
int32_t ContentLoader::ReadContent()
{
    mLastError.clear();
    InstrumentParamDescArray* array = InstrumentParamDescArray::GetInstance();
    if (mPath.empty()) {
        CLog::Log(kCategory, CLog::eNotice, "[XML] File not initialized, unlock and exit.");
        mLastError = "File not initialized";
        return kContentFailed;
    }
    CLog::Log(kCategory, CLog::eNotice, "Parsing processor contents file ", mPath);

    bool filledNow = false;
    auto fill = [&](InstrumentParamDesc& desc) {
        std::vector<ProcessorDescriptor> processors;
        // Exceptions stop here and become a false result with mLastError set, so none of them
        // passes through LoadOnce.
        try {
            std::string text;
            std::error_code error;
            // The size is checked before the file is read into memory. The error_code form does
            // not throw for a missing file; text then stays empty and Parse reports the missing
            // root node.
            const auto size = std::filesystem::file_size(mPath, error);
            if (!error && size > mLimits.maxFileBytes)
                NORVAK_THROW("Description file too large: " + std::to_string(size) + " bytes (at most " +
                    std::to_string(mLimits.maxFileBytes) + ")");
            std::ifstream in(mPath, std::ios::binary);
            if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            Parse(text, desc, processors);
        } catch (const std::exception& e) {
            mLastError = e.what();
            CLog::Log(kCategory, CLog::eError, "[XML] Error on parse file ", mPath, " : ", mLastError);
            return false;
        } catch (...) {
            mLastError = "unknown error";
            CLog::Log(kCategory, CLog::eError, "[XML] Error on parse file ", mPath);
            return false;
        }
        // These hold pointers into the document that was local to Parse and is gone by now. The
        // same reset after LoadOnce covers the paths where fill returned early.
        mItemLists.clear();
        mRootNode = nullptr;
        CLog::Log(kCategory, CLog::eInfo, "[XML] Check Internal Params Mandatory.");
        if (!CheckInternalNorvakMandatoryParameterDescriptors(desc)) {
            mLastError = "[XML] CheckInternalNorvakMandatoryParameterDescriptors failed, exit.";
            CLog::Log(kCategory, CLog::eNotice, mLastError, mPath);
            return false;
        }
        // Registered last, after the mandatory parameters were accepted, so a rejected description
        // leaves no processors behind in the global registry.
        ProcessorDescriptors* registry = ProcessorDescriptors::GetInstance();
        for (const auto& p : processors) {
            if (!registry->AddDescriptor(p.mLibraryPath, p.mProcessorInstanceName, p.mIsMain))
                CLog::Log(kCategory, CLog::eError, "processor descriptor could not be added", "\n[LOG] ## instance_name = ",
                    p.mProcessorInstanceName);
        }
        filledNow = true;
        return true;
    };
    const InstrumentParamDesc* published = array->LoadOnce(mContentIndex, fill);
    mItemLists.clear();
    mRootNode = nullptr;
    if (!published) {
        // No message means that fill did not fail by itself, so the null result is reported as a
        // bad content index.
        if (mLastError.empty()) mLastError = "content index out of range: " + std::to_string(mContentIndex);
        return kContentFailed;
    }
    // Content that was loaded before is no failure: the published description stays as it is and
    // the result is still kContentRead.
    if (!filledNow)
        CLog::Log(kCategory, CLog::eNotice, "[XML] Content already read, kept as it is: ", mContentIndex);
    return kContentRead;
}

void ContentLoader::Parse(const std::string& fileText, InstrumentParamDesc& desc,
    std::vector<ProcessorDescriptor>& processors)
{
    // Everything the parser would trust is checked on the raw text first.
    if (const std::string bad = FindInvalidUtf8(fileText); !bad.empty())
        NORVAK_THROW("Description is not valid UTF-8: " + bad);
    if (XmlNestingDepth(fileText, mLimits.maxDepth) > mLimits.maxDepth)
        NORVAK_THROW("Description nested deeper than " + std::to_string(mLimits.maxDepth) + " elements");

    // The parser works in place: it writes into this buffer, needs the terminating zero, and its
    // names and values point into it. The buffer must therefore live as long as the document, and
    // fileText stays unchanged.
    std::vector<char> buffer(fileText.begin(), fileText.end());
    buffer.push_back('\0');
    xml_tools::Document document;
    if (fileText.empty()) xml_tools::ThrowMissingNode(NORVAK_SOURCE_FILE, __LINE__, xml_tools::kRootNodeName);
    try {
        document.parse<rapidxml::parse_default>(buffer.data());
    } catch (const rapidxml::parse_error& e) {
        // where() points into the buffer, so the difference is the byte offset in the file. It is
        // -1 when the error carries no position.
        const ptrdiff_t offset = e.where<char>() ? e.where<char>() - buffer.data() : -1;
        NORVAK_THROW(std::string("XML parse error: ") + e.what() + " at offset " + std::to_string(offset));
    }
    CheckElements(&document, 0);
    mRootNode = document.first_node(xml_tools::kRootNodeName);
    if (!mRootNode) xml_tools::ThrowMissingNode(NORVAK_SOURCE_FILE, __LINE__, xml_tools::kRootNodeName);

    // Version: three strict numbers, each 0..127.
    const std::string version = Required(mRootNode, "version");
    const size_t firstDot = version.find('.');
    if (firstDot == std::string::npos) throw CException("Version without . : " + version, kReadContentLocation, __LINE__);
    const size_t secondDot = version.find('.', firstDot + 1);
    if (secondDot == std::string::npos)
        throw CException("Version without 2 . : " + version, kReadContentLocation, __LINE__);
    // Each piece runs to the end of the text and StrictInt stops at the next dot. For "2.13.4" the
    // pieces are "2", "13.4" and "4", which give 2, 13 and 4.
    const int32_t parts[3] = {StrictInt(version.substr(0, firstDot), "version"),
        StrictInt(version.substr(firstDot + 1), "version"), StrictInt(version.substr(secondDot + 1), "version")};
    const char* partNames[3] = {"major", "minor", "bugfix"};
    for (int i = 0; i < 3; ++i) {
        // 127 itself is allowed, and with the test for negatives below the later casts to uint8_t
        // lose nothing.
        if (parts[i] > 127)
            throw CException(std::string("Version ") + partNames[i] + " should be inferior to 127", kReadContentLocation,
                __LINE__);
        if (parts[i] < 0)
            throw CException(std::string("Version ") + partNames[i] + " should not be negative", kReadContentLocation,
                __LINE__);
    }
    desc.mVersionMajor = static_cast<uint8_t>(parts[0]);
    desc.mVersionMinor = static_cast<uint8_t>(parts[1]);
    desc.mVersionBugfix = static_cast<uint8_t>(parts[2]);
    const char* generated = Attr(mRootNode, "instrument_version_generated");
    desc.mVersionText = generated ? generated : "";
    if (desc.mVersionText.size() > mLimits.maxTextLength) NORVAK_THROW("instrument_version_generated too long");

    // Only content 0 declares processors; the parameters of other contents refer to ones already
    // in the registry. A sole processor element is the main one unless its is_main says otherwise.
    if (mContentIndex == 0) {
        const Node* first = mRootNode->first_node("processor");
        const Node* last = mRootNode->last_node("processor");
        for (const Node* p = first; p; p = p->next_sibling("processor")) ReadProcessor(p, first == last, processors);
    }
    // Makes the processors just read visible to FindProcessor, since they enter the registry only
    // after Parse has returned.
    mStagedProcessors = &processors;
    Context ctx(desc);
    ReadItemLists(ctx);
    ReadParams(ctx);
    mStagedProcessors = nullptr;
}

// Limits attribute lengths across the whole tree before values are copied, including elements that
// no later step reads. The recursion is bounded by the nesting check Parse made on the raw text.
void ContentLoader::CheckElements(const Node* node, uint32_t depth)
{
    for (const Node* child = node->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element) continue;
        for (const auto* a = child->first_attribute(); a; a = a->next_attribute())
            if (a->value_size() > mLimits.maxTextLength)
                NORVAK_THROW(std::string("Attribute ") + a->name() + " of element " + child->name() + " longer than " +
                    std::to_string(mLimits.maxTextLength) + " characters");
        CheckElements(child, depth + 1);
    }
}

// Validates one processor element and appends it to the staged list. Nothing is registered here,
// so a later error in the document costs no cleanup.
void ContentLoader::ReadProcessor(const Node* element, bool mainDefault, std::vector<ProcessorDescriptor>& processors)
{
    const std::string instance = Required(element, "instance");
    const std::string libname = Required(element, "libname");
    // Must be present although its value is not used; the library path is built from libpath64.
    Required(element, "libpath");
    const std::string libpath64 = Required(element, "libpath64");
    if (processors.size() >= mLimits.maxProcessors)
        NORVAK_THROW("Too many processor elements (at most " + std::to_string(mLimits.maxProcessors) + ")");
    if (instance.size() > mLimits.maxTextLength || libname.size() > mLimits.maxTextLength ||
        libpath64.size() > mLimits.maxTextLength)
        NORVAK_THROW("Processor attribute too long in processor " + instance.substr(0, 64));
    // For example libpath64 "lib64" and libname "Synth" give "lib64/Synth.so".
    const std::string libraryPath = libpath64 + "/" + libname + ".so";
    bool isMain = mainDefault;
    if (const char* main = Attr(element, "is_main")) isMain = Bool(main, "is_main", instance);
    std::string reason;
    // A slash in libname ends the test before CheckResourceRelativePath is called, so reason is
    // still empty then and gets its text inside the branch.
    if (libname.find_first_of("/\\") != std::string::npos ||
        !CheckResourceRelativePath(libraryPath, ResourceRoots(), reason)) {
        if (reason.empty()) reason = "the library name must not name a folder";
        NORVAK_THROW("Unsafe library path " + libraryPath + " of processor " + instance + ": " + reason);
    }
    // The name has to be new both in the registry and among the processors staged from this
    // document, because FindProcessor searches the two together.
    bool duplicate = ProcessorDescriptors::GetInstance()->Exists(instance);
    for (const auto& p : processors) duplicate = duplicate || p.mProcessorInstanceName == instance;
    if (duplicate) NORVAK_THROW("Duplicate processor name " + instance);
    // An empty instance name is logged and the entry skipped, while the other problems in this
    // method abort the whole read.
    if (instance.empty() || libraryPath.empty()) {
        CLog::Log(kCategory, CLog::eError, "empty id or type of descriptor");
        CLog::Log(kCategory, CLog::eError, "processor descriptor could not be added", "\n[LOG] ## instance_name = ",
            instance);
        return;
    }
    ProcessorDescriptor entry;
    entry.mLibraryPath = libraryPath;
    entry.mProcessorInstanceName = instance;
    // Registered plus staged entries give the next position: with 2 registered and 1 staged the
    // new id is 3. ReadParamDescriptor copies this id into the parameters, so the staged order
    // must be kept when ReadContent registers them.
    entry.mProcessorId = static_cast<int32_t>(ProcessorDescriptors::GetInstance()->Count() + processors.size());
    entry.mIsMain = isMain;
    processors.push_back(entry);
    CLog::Log(kCategory, CLog::eInfo, "Processor : id=", instance, ", name=", libraryPath);
}

// The reference may point into the staged vector, which must not grow while it is in use;
// ReadParams runs after the last processor was staged. A result with an empty instance name is how
// the caller recognises an unknown processor.
const ProcessorDescriptor& ContentLoader::FindProcessor(const std::string& instance) const
{
    if (mStagedProcessors)
        for (const auto& p : *mStagedProcessors)
            if (p.mProcessorInstanceName == instance) return p;
    return ProcessorDescriptors::GetInstance()->FindByName(instance);
}

void ContentLoader::ReadItemLists(Context& ctx)
{
    mItemLists.clear();
    for (const Node* list = mRootNode->first_node("item_list"); list; list = list->next_sibling("item_list")) {
        const std::string name = Required(list, "name");
        if (mItemLists.count(name)) NORVAK_THROW("Duplicated Item List name " + name);
        if (mItemLists.size() >= mLimits.maxItemLists)
            NORVAK_THROW("Too many item lists (at most " + std::to_string(mLimits.maxItemLists) + ")");
        // A throwaway description lets the reader for parameter items serve here too. Only its
        // texts and values are kept; the name is set for error messages.
        ParamDescriptor scratch;
        scratch.mName = name;
        ReadDiscreteParamAttributes(list, ctx, scratch);
        // Stored after it was read, so a list can refer to lists before it but not to itself or to
        // later ones.
        mItemLists[name] = ItemList{list, scratch.mItemTexts, scratch.mDiscreteProcessorValues};
    }
}

void ContentLoader::ReadParams(Context& ctx)
{
    const Node* vst = mRootNode->first_node("vst");
    if (!vst) xml_tools::ThrowMissingNode(NORVAK_SOURCE_FILE, __LINE__, "vst");
    if (vst->next_sibling("vst")) NORVAK_THROW("Only one vst node is allowed");
    ctx.isVst = true;
    // Content 0 alone gets the MIDI controller helpers. ReadParamList uses the same mark to keep
    // room for them.
    ctx.withMidiHelpers = mContentIndex == 0;
    ctx.allAutomatable = true;
    auto vstTiming = std::make_unique<CTiming>("Params Vst : Read");
    // The document's own parameters come first and the reserved ones are appended, so the indexes
    // start at 0 with the document's. The controller links need the document's names and therefore
    // run in between.
    ReadParamList(vst, ctx);
    LinkMidiControllerParams(ctx);
    CLog::Log(kCategory, CLog::eInfo, "[XML] Init Vst Reserved parameters.");
    AddReservedVstParams(ctx);
    CLog::Log(kCategory, CLog::eInfo, "[XML] Init Vst Reserved parameters done.");

    const Node* internal = mRootNode->first_node("internal");
    if (!internal) xml_tools::ThrowMissingNode(NORVAK_SOURCE_FILE, __LINE__, "internal");
    if (internal->next_sibling("internal")) NORVAK_THROW("Only one internal node is allowed");
    ctx.counts.clear();
    ctx.allAutomatable = true;
    // From here the shared reading code fills the internal list and applies its rules. The set of
    // names is kept, which makes names unique across both lists.
    ctx.isVst = false;
    auto internalTiming = std::make_unique<CTiming>("Params Internal : Read");
    ReadParamList(internal, ctx);
    AddReservedInternalParams(ctx);
    internalTiming.reset();
    vstTiming.reset();
    CLog::Log(kCategory, CLog::eNotice, "[XML] Parse file OK");
    CLog::Log(kCategory, CLog::eNotice, "[XML] Nb Vst      Params = ", ctx.desc.mVstParamDescriptors.size());
    CLog::Log(kCategory, CLog::eNotice, "[XML] Nb Internal Params = ", ctx.desc.mInternalParamDescriptors.size());
}

void ContentLoader::ReadParamList(const Node* list, Context& ctx)
{
    const int64_t reserved = ctx.isVst ? (kReservedVstCount + (ctx.withMidiHelpers ? kMidiHelperCount : 0))
                                       : kReservedInternalRoom;
    // Counts the fully expanded list before a single description is built, so a small document
    // with huge block counts fails early.
    const int64_t count = CountParams(list, ctx, 1);
    // Identifiers give each list 60000 places per slot; the reserved parameters
    // come after the document's own.
    if (count + reserved > kParamsPerSlot)
        NORVAK_THROW(std::string("Too many parameters in ") + (ctx.isVst ? "vst" : "internal") + ": " +
            std::to_string(count) + " (at most " + std::to_string(kParamsPerSlot - reserved) + ")");
    auto& target = ctx.isVst ? ctx.desc.mVstParamDescriptors : ctx.desc.mInternalParamDescriptors;
    target.reserve(static_cast<size_t>(count + reserved));
    // The index given out last. Starting at -1, the first parameter gets 0.
    int64_t running = -1;
    ReadAndInsertParamsTags(list, ctx, running, Prefixes{}, 1);
}

// Returns the number of parameters below an element after block expansion, without creating them.
// Elements other than param and block are passed over here and refused later by
// ReadAndInsertParamsTags.
int64_t ContentLoader::CountParams(const Node* element, Context& ctx, uint32_t depth)
{
    if (depth > mLimits.maxDepth) NORVAK_THROW("Blocks nested too deeply");
    int64_t count = 0;
    for (const Node* child = element->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element) continue;
        const std::string name = child->name();
        if (name == "param") {
            ++count;
        } else if (name == "block") {
            const int32_t nbblock = Int(Required(child, "nbblock"));
            const char* blockName = Attr(child, "name");
            if (nbblock < 0)
                NORVAK_THROW("Invalid nbblock " + std::to_string(nbblock) + " in block " + (blockName ? blockName : ""));
            const int64_t inner = CountParams(child, ctx, depth + 1);
            // Dividing the limit avoids multiplying first. With 60000 places and nbblock 100, up
            // to 600 parameters per instance pass and 601 throws. nbblock 0 is valid and adds
            // nothing.
            if (nbblock > 0 && inner > kParamsPerSlot / nbblock)
                NORVAK_THROW(std::string("Too many parameters in block ") + (blockName ? blockName : ""));
            count += inner * nbblock;
        }
        // Tested after each child, so the sum stays small however many children follow.
        if (count > kParamsPerSlot) NORVAK_THROW("Too many parameters in " + std::string(element->name()));
    }
    ctx.counts[element] = count;
    return count;
}

// Walks the children in document order and adds their parameters, calling itself once per block
// instance. running is shared by reference through the recursion, so numbering continues from one
// instance to the next.
void ContentLoader::ReadAndInsertParamsTags(const Node* element, Context& ctx, int64_t& running,
    const Prefixes& prefixes, uint32_t depth)
{
    CLog::Log(kCategory, CLog::eInfo, "ReadAndInsertParamsTags ", element->name(), ", inBlockNodeName:", prefixes.name);
    if (depth > mLimits.maxDepth) NORVAK_THROW("Blocks nested too deeply");
    // paramid counts from the start of the enclosing element or block instance. If running is 9,
    // base is 10 and paramid 0 and 1 mean 10 and 11; the next instance starts at 12, and the same
    // attributes fit again.
    const int64_t base = running + 1;
    auto checkParamId = [&](const Node* child, const std::string& label) {
        const char* paramid = Attr(child, "paramid");
        if (paramid && std::strcmp(paramid, "next") != 0) {
            const int64_t index = base + Int(paramid);
            // An explicit id only confirms the order and cannot move a parameter. With base 10 and
            // running 10, paramid 0 gives 10 and is a duplicate, 1 fits, and 2 gives 12 and
            // reports 11 as missing.
            if (index == running) NORVAK_THROW("Duplicate param id " + std::to_string(running) + " in " + label);
            if (index != running + 1)
                NORVAK_THROW("Missing param id " + std::to_string(running + 1) + " (" + label + " has id " +
                    std::to_string(index) + ")");
        }
        return running + 1;
    };
    for (const Node* child = element->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element) continue;
        const std::string childName = child->name();
        if (childName == "param") {
            // Read before the id is checked, so that the error message can carry the full name
            // with its block prefixes.
            const ParamDescriptor d = ReadParamDescriptor(child, ctx, prefixes);
            running = checkParamId(child, d.mName);
            AddParamDescriptor(ctx, d, false);
        } else if (childName == "block") {
            const std::string name = Required(child, "name");
            // The id of a block must equal the index its first parameter would get. The result is
            // dropped because a block takes no index of its own.
            checkParamId(child, "Block " + name);
            const int32_t nbblock = Int(Required(child, "nbblock"));
            uint32_t firstblock = 1;
            if (const char* first = Attr(child, "firstblock")) firstblock = StrictUnsigned(first, "firstblock");
            bool underscore = true;
            if (const char* u = Attr(child, "underscore")) underscore = Bool(u, "underscore", "block");
            const char* displayName = Attr(child, "display_name");
            const char* procName = Attr(child, "block_procname");
            for (int32_t k = 1; k <= nbblock; ++k) {
                // Empty blocks add no parameters but still cost their expansion.
                if (++ctx.instances > mLimits.maxBlockInstances)
                    NORVAK_THROW("Too many block instances (at most " + std::to_string(mLimits.maxBlockInstances) + ")");
                // With firstblock 3 and two instances the numbers are 3 and 4. The sum is made in
                // 64 bits, so a large firstblock cannot wrap.
                const uint64_t number = static_cast<uint64_t>(firstblock) + static_cast<uint64_t>(k) - 1;
                // A block with a single instance carries no number, even when firstblock is given.
                const std::string t = nbblock == 1 ? std::string() : std::to_string(number);
                // The per-instance attributes count from 1 whatever firstblock is: block1_name
                // belongs to the first instance, even if that one is numbered 3.
                const std::string key = "block" + std::to_string(k);
                const char* ownName = Attr(child, (key + "_name").c_str());
                const char* ownDisplay = Attr(child, (key + "_displayname").c_str());
                // An instance's own name replaces both the block name and the number.
                const std::string r = ownName ? ownName : name + t;
                // The display name is taken from the instance's own attribute as written, else
                // from display_name with the number, else from the instance name. An empty
                // display_name adds nothing to the parameters' display names.
                std::string instanceDisplay = r;
                if (ownDisplay)
                    instanceDisplay = ownDisplay;
                else if (displayName)
                    instanceDisplay = *displayName ? std::string(displayName) + t : std::string();
                const std::string instanceProc = procName ? std::string(procName) + t : std::string();
                Prefixes inner;
                // The separator is chosen by the enclosing block; this block's own underscore
                // setting, stored below, applies to what lies inside it. An outer "Voice1" with
                // underscore and an instance "Osc2" give "Voice1_Osc2".
                inner.name = prefixes.name.empty() ? r : JoinWith(prefixes.name, prefixes.underscore ? "_" : "", r);
                inner.display = prefixes.display.empty() ? instanceDisplay
                                                         : JoinWith(prefixes.display, " ", instanceDisplay);
                inner.processor = prefixes.processor.empty() ? instanceProc
                                                             : JoinWith(prefixes.processor, "_", instanceProc);
                inner.underscore = underscore;
                if (inner.name.size() > mLimits.maxTextLength) NORVAK_THROW("Block name too long: " + name);
                ReadAndInsertParamsTags(child, ctx, running, inner, depth + 1);
            }
        } else {
            // Unknown elements abort the read, so a misspelled param or block is not silently left
            // out, which would shift the indexes after it.
            NORVAK_THROW("Node not enabled " + childName + " under parent " + element->name());
        }
    }
}

// Builds one description in numbered steps whose order matters: later steps test or override what
// earlier ones set. An absent optional attribute leaves the description's default in place.
ParamDescriptor ContentLoader::ReadParamDescriptor(const Node* element, Context& ctx, const Prefixes& prefixes)
{
    ParamDescriptor d;
    // 1. Names.
    const std::string name = Required(element, "name");
    std::string fullName = name;
    if (!prefixes.name.empty()) fullName = JoinWith(prefixes.name, prefixes.underscore ? "_" : "", name);
    const char* displayAttr = Attr(element, "display_name");
    std::string display = displayAttr ? displayAttr : name;
    if (!prefixes.display.empty()) display = JoinWith(prefixes.display, " ", display);
    if (fullName.size() > mLimits.maxTextLength) NORVAK_THROW("Parameter name too long: " + fullName.substr(0, 64));
    d.mName = fullName;
    d.mDisplayName = display;
    // Name on the processor side: the block's processor prefix wins, then the ordinary name
    // prefix, else the bare name. With processor prefix "osc2" and underscore on, "pitch" becomes
    // "osc2_pitch".
    auto processorName = [&](const std::string& engineName) {
        if (!prefixes.processor.empty()) return JoinWith(prefixes.processor, prefixes.underscore ? "_" : "", engineName);
        if (!prefixes.name.empty()) return JoinWith(prefixes.name, prefixes.underscore ? "_" : "", engineName);
        return engineName;
    };

    // 2. The processor the parameter belongs to.
    const std::string instance = Required(element, "processor_instance");
    const ProcessorDescriptor& processor = FindProcessor(instance);
    if (processor.mProcessorInstanceName.empty()) NORVAK_THROW("Processor name not defined " + instance);
    d.mProcessorInstance = processor.mProcessorId;

    // 3. The processor parameter.
    const char* transmitted = Attr(element, "transmittedtoprocessor");
    // An absent attribute counts as transmitted, and processor_paramname is mandatory in that
    // case.
    if (!transmitted || Bool(transmitted, "transmittedtoprocessor", fullName)) {
        const char* procName = Attr(element, "processor_paramname");
        if (!procName)
            NORVAK_THROW("Param " + fullName +
                "] A ProcessorParamName is mandatory, with one of the following choice: SAME_AS_VST_NAME, "
                "DONT_TRANSMIT_TO_ENGINE, engine param name");
        if (std::strcmp(procName, kSameAsVstName) == 0) {
            d.mProcessorParamName = fullName;
        } else if (std::strcmp(procName, kDontTransmitToEngine) == 0) {
            // Keeps the parameter away from the engine but leaves its transmitted-to-processor
            // mark alone. The branch for transmittedtoprocessor="0" below clears both.
            d.mProcessorParamName = kDontTransmitToEngine;
            d.mTransmittedToEngine = 0;
        } else {
            d.mProcessorParamName = processorName(procName);
        }
        if (const char* id = Attr(element, "processor_paramid")) {
            d.mRequestedProcessorParamId = StrictInt(id, "processor_paramid");
            if (d.mRequestedProcessorParamId < 0 || !d.mTransmittedToEngine)
                NORVAK_THROW(fullName + ": processor_paramid needs a processor parameter and must not be negative");
        }
    } else {
        d.ClearStorageFlag(kTransmittedToProcessor);
        d.mProcessorParamName = kDontTransmitToEngine;
        d.mTransmittedToEngine = 0;
    }

    // 4. Data blocks and discrete values.
    if (const char* datasize = Attr(element, "datasize")) {
        // Data blocks exist only for internal parameters. As datasize is tested first, item
        // children of such a parameter are not read.
        if (ctx.isVst) NORVAK_THROW("Param Data not allowed in vst params " + fullName);
        const int32_t size = Int(datasize);
        if (size < 0 || static_cast<uint32_t>(size) > mLimits.maxDataSize)
            NORVAK_THROW("Invalid datasize " + std::string(datasize) + " for param " + fullName + " (0 to " +
                std::to_string(mLimits.maxDataSize) + ")");
        if (const char* variable = Attr(element, "variablesize"); variable && Bool(variable, "variablesize", fullName)) {
            if (d.HasStorageFlag(kTransmittedToProcessor))
                NORVAK_THROW(fullName + ": variablesize param MUST have transmittedtoprocessor=\"0\"");
            d.SetStorageFlag(kVariableSize);
        }
        if (const char* init = Attr(element, "datainitval")) {
            // The block is filled with copies of one float, so its size must divide by 4: datasize
            // 16 gives four floats.
            if (size % 4 != 0) NORVAK_THROW(fullName + ": When using datainitval, the datasize should be a multiple of 4");
            const float value = Float(init, "datainitval", fullName);
            std::vector<float> data(static_cast<size_t>(size / 4), value);
            d.mData.SetData(data.data(), static_cast<uint64_t>(size));
        } else {
            d.mData.SetData(nullptr, static_cast<uint64_t>(size));
        }
    } else if (element->first_node("item") || element->first_node("item_list")) {
        // This also sets the value, to 0 or to the position of default_item; defaultvalnorm in
        // step 9 can still replace it.
        ReadDiscreteParamAttributes(element, ctx, d);
    }

    // 5. Single identifier.
    if (const char* single = Attr(element, "singleid"))
        d.mSingleId = static_cast<uint32_t>(StrictInt(ExpandBlockIndex(single, fullName, -1), "singleid"));

    // 6. MIDI learn.
    if (const char* assignable = Attr(element, "midiassignable")) {
        // The attribute's presence is enough for the error, even with the value 0.
        if (!ctx.isVst) NORVAK_THROW("An internal parameter cannot be midiassignable : " + fullName);
        d.mMidiAssignable = Bool(assignable, "midiassignable", fullName);
    }
    if (!ctx.isVst) d.mMidiAssignable = 0;

    // 7. Modulation mapping.
    if (const char* mappable = Attr(element, "mappable")) {
        d.mMappable = Bool(mappable, "mappable", fullName);
        // Required as soon as mappable is present, even as 0. Offset 0 keeps the block number as
        // it stands in the name, while singleid subtracts one.
        d.mMappingParam = ExpandBlockIndex(Required(element, "mapping_param"), fullName, 0);
        if (const char* amount = Attr(element, "amount_param")) d.mAmountParam = ExpandBlockIndex(amount, fullName, 0);
        if (const char* nb = Attr(element, "nb_mapping")) {
            d.mMappingCount = StrictInt(nb, "nb_mapping");
            if (d.mMappingCount < 0 || static_cast<uint32_t>(d.mMappingCount) > mLimits.maxMappings)
                NORVAK_THROW("Invalid nb_mapping " + std::string(nb) + " for param " + fullName);
        }
        if (const char* slot = Attr(element, "mapped_slot"))
            d.mMappedSlot = static_cast<uint32_t>(StrictInt(ExpandBlockIndex(slot, fullName, 0), "mapped_slot"));
        // Assignable unless map_assignable says otherwise, but only for parameters that carry the
        // mappable attribute.
        d.mMapAssignable = 1;
        if (const char* assignable = Attr(element, "map_assignable"))
            d.mMapAssignable = Bool(assignable, "map_assignable", fullName);
    }

    // 8. Mapping roles.
    const char* isMapping = Attr(element, "is_mapping_param");
    const char* isAmount = Attr(element, "is_mapping_amount_param");
    const char* isMacro = Attr(element, "is_macro_name_param");
    if (isMapping && Bool(isMapping, "is_mapping_param", fullName)) d.SetIsMappingParam();
    if (isAmount) {
        d.mIsMappingAmountParam = Bool(isAmount, "is_mapping_amount_param", fullName);
        // The three mapping roles exclude each other. is_mapping_param is evaluated first, so each
        // later role has just the earlier ones to test against.
        if (d.mIsMappingAmountParam && d.mIsMappingParam)
            NORVAK_THROW("Param " + fullName + " can't have is_mapping_param and is_mapping_amount_param at the same time.");
    }
    if (isMacro) {
        d.mIsMacroNameParam = Bool(isMacro, "is_macro_name_param", fullName);
        if (d.mIsMacroNameParam && (d.mIsMappingParam || d.mIsMappingAmountParam))
            NORVAK_THROW("Param " + fullName +
                " can't have is_macro_name_param and is_mapping_param or is_mapping_amount_param at the same time.");
        // Relies on step 4 having set the data block already.
        if (d.mData.IsFloat())
            NORVAK_THROW("Parameter with is_macro_name_param must be a data parameter. (requires attribute datasize)");
    }

    // 9. Default and reset values.
    if (const char* value = Attr(element, "defaultvalnorm")) {
        // Replaces a default_item from step 4 and serves as the reset value too, unless
        // resetvalnorm below gives another.
        const float v = Float(value, "defaultvalnorm", fullName);
        d.mData.SetFloat(v);
        d.mResetValue = v;
    }
    if (const char* resetable = Attr(element, "resetable")) d.mResetable = Bool(resetable, "resetable", fullName);
    if (const char* reset = Attr(element, "resetvalnorm")) d.mResetValue = Float(reset, "resetvalnorm", fullName);
    if (const char* unitId = Attr(element, "vstunitid")) d.mVstUnitId = static_cast<uint32_t>(Int(unitId));

    // 10. Value mapping.
    const char* mapping = Attr(element, "mapping");
    const char* mappingMin = Attr(element, "mapping-min");
    const char* mappingMax = Attr(element, "mapping-max");
    if (mapping || mappingMin || mappingMax) {
        // Any one of the three mapping attributes makes both limits mandatory. These calls
        // guarantee that mappingMin and mappingMax are not null when they are converted.
        Required(element, "mapping-min");
        Required(element, "mapping-max");
        d.mMapping.min = Float(mappingMin, "mapping-min", fullName);
        d.mMapping.max = Float(mappingMax, "mapping-max", fullName);
        d.mMapping.curve = MappingTools::GetPotardMapping(mapping ? mapping : "linear");
    }
    if (const char* precision = Attr(element, "mapping-precision")) {
        d.mMapping.precision = Int(precision);
        // Fine tuning uses the normal precision unless it has its own attribute, which is read
        // only when mapping-precision is present.
        d.mMapping.fineTunePrecision = d.mMapping.precision;
        if (const char* fine = Attr(element, "mapping-precision-finetune")) d.mMapping.fineTunePrecision = Int(fine);
    }

    // 11. Host flags.
    static const char* const kFlagNames[] = {"vstnoflag", "bypass", "automatable", "midicc", "isprogramchange"};
    int flagCount = 0;
    // Counts the attributes that are present, not those switched on, so two of them clash even if
    // one is "0".
    for (const char* flag : kFlagNames) flagCount += Attr(element, flag) ? 1 : 0;
    if (flagCount > 1)
        NORVAK_THROW("Attributes vstnoflag, bypass, automatable, midicc, and isprogramchange are exclusive.");
    if (!ctx.isVst) {
        if (flagCount > 0) NORVAK_THROW("Internal parameter " + fullName + " can't have vst flags.");
        d.mVst3Flags = 0;
    } else if (const char* v = Attr(element, "vstnoflag")) {
        // A flag attribute must change something: vstnoflag="0" would only restate the default and
        // is refused as useless. isprogramchange is the exception, as its "0" is accepted and
        // keeps the default flags.
        if (std::strcmp(v, "1") != 0) NORVAK_THROW("Useless parameters vstnoflag");
        d.mVst3Flags = 0;
    } else if (const char* v = Attr(element, "bypass")) {
        if (std::strcmp(v, "1") != 0) NORVAK_THROW("Useless parameters bypass");
        // Bit 0 stays set here, so AddParamDescriptor treats a bypass parameter as automatable.
        // The values the other flag attributes assign lack this bit, and no automatable parameter
        // may follow one of them.
        d.mVst3Flags = 0x10001;
    } else if (const char* v = Attr(element, "automatable")) {
        if (std::strcmp(v, "0") != 0) NORVAK_THROW("Useless parameters CanAutomate");
        d.mVst3Flags = 2;
    } else if (const char* v = Attr(element, "midicc")) {
        if (std::strcmp(v, "0") == 0) NORVAK_THROW("Useless parameters IsMidiCCHelper");
        d.mVst3Flags = 16;
    } else if (const char* v = Attr(element, "isprogramchange")) {
        if (Bool(v, "isprogramchange", fullName)) d.mVst3Flags = 0x8000;
    }

    // 12. Unit.
    if (const char* unit = Attr(element, "unit")) {
        if (!UnitFromName(unit, d.mUnit)) NORVAK_THROW("Unit not defined " + std::string(unit) + " for param " + fullName);
        d.mUnitText = d.mUnit == 9 ? std::string() : std::string(unit);
    }

    // 13. Storage marks, in this order.
    auto flagAttr = [&](const char* attribute, auto&& onValue) {
        // Absent attributes leave the default mark alone; only an explicit 0 or 1 reaches onValue.
        if (const char* v = Attr(element, attribute)) onValue(Bool(v, attribute, fullName));
    };
    auto setOrClear = [&](StorageFlag bit) {
        return [&d, bit](bool on) { on ? d.SetStorageFlag(bit) : d.ClearStorageFlag(bit); };
    };
    flagAttr("savedinpreffile", setOrClear(kSavedInPrefFile));
    flagAttr("notsetmodified", setOrClear(kNotSetModified));
    flagAttr("savedinstate", setOrClear(kSavedInState));
    flagAttr("savedinpreset", setOrClear(kSavedInPreset));
    // Unlike the marks above, a 0 here clears nothing. It must be read before optimizeload and
    // optimizesaveload, which look for this mark to find the conflict.
    flagAttr("ignoreonload", [&](bool on) { if (on) d.SetStorageFlag(kIgnoreOnLoad); });
    flagAttr("resetonload", [&](bool on) { if (on) d.SetStorageFlag(kResetOnLoad); });
    flagAttr("enginelistener", [&](bool on) { d.mEngineListener = on; });
    const char* saveLoad = Attr(element, "optimizesaveload");
    // optimizesaveload stands for both single attributes, so its presence alone forbids them,
    // whatever the values.
    if (saveLoad && Attr(element, "optimizesave"))
        NORVAK_THROW(fullName + ": Can't have optimizesave if optimizesaveload is present.");
    if (saveLoad && Attr(element, "optimizeload"))
        NORVAK_THROW(fullName + ": Can't have optimizeload if optimizesaveload is present.");
    const std::string ignoreConflict = fullName + ": Can't have optimizeload and ignoreonload on a parameter.";
    flagAttr("optimizesave", [&](bool on) { if (on) d.SetStorageFlag(kOptimizeSave); });
    flagAttr("optimizeload", [&](bool on) {
        if (!on) return;
        if (d.HasStorageFlag(kIgnoreOnLoad)) NORVAK_THROW(ignoreConflict);
        d.SetStorageFlag(kOptimizeLoad);
    });
    flagAttr("optimizesaveload", [&](bool on) {
        if (!on) return;
        if (d.HasStorageFlag(kIgnoreOnLoad)) NORVAK_THROW(ignoreConflict);
        d.SetStorageFlag(kOptimizeSave);
        d.SetStorageFlag(kOptimizeLoad);
    });
    if (const char* stream = Attr(element, "stream")) {
        d.mHasStream = 1;
        d.mStream = static_cast<uint32_t>(StrictInt(stream, "stream"));
    }

    // 14. Data kinds.
    auto on = [&](const char* attribute) {
        const char* v = Attr(element, attribute);
        return v && Bool(v, attribute, fullName);
    };
    // The three kinds form a chain in which the first one switched on wins. Each replaces the data
    // that step 4 may have set.
    if (on("is_file_indexer")) {
        if (d.HasStorageFlag(kTransmittedToProcessor))
            NORVAK_THROW(fullName + ": file indexer param MUST have transmittedtoprocessor=\"0\"");
        d.SetStorageFlag(kIsFileIndexer);
        int32_t capacity = FilePathIndexer::kDefaultCapacity;
        if (const char* count = Attr(element, "indexer_max_paths_count")) capacity = Int(count);
        // A count that is zero, negative or not a number falls back to the default capacity, while
        // one above the maximum is an error.
        if (capacity <= 0) capacity = FilePathIndexer::kDefaultCapacity;
        if (capacity > FilePathIndexer::kMaxCapacity)
            NORVAK_THROW("indexer_max_paths_count above " + std::to_string(FilePathIndexer::kMaxCapacity) +
                " for param " + fullName);
        // The starting value is the serialised form of a new indexer, so the size of the data
        // follows from the capacity and not from datasize.
        const std::string bytes = FilePathIndexer(-1, capacity).Serialize();
        d.mData.SetData(bytes.data(), bytes.size());
    } else if (on("is_audio_sample_object")) {
        if (d.mTransmittedToEngine)
            NORVAK_THROW(fullName + ": audio sample object param MUST have processor_paramname=\"DONT_TRANSMIT_TO_ENGINE\"");
        d.SetStorageFlag(kIsAudioSampleObject);
        const JuceNorvakLib::ISamplesManager::AudioSample empty;
        // The value is the raw bytes of a default-constructed AudioSample, so its size follows
        // that type's layout.
        d.mData.SetData(&empty, sizeof(empty));
    } else if (on("is_audio_sample_path")) {
        d.SetStorageFlag(kIsAudioSamplePath);
        d.mData.SetData(nullptr, FilePathIndexer::kPathBytes);
    }
    return d;
}

// Reads items from references to shared lists or from the element's own item children. It serves
// parameters and, through ReadItemLists, the shared lists themselves.
void ContentLoader::ReadDiscreteParamAttributes(const Node* element, Context& ctx, ParamDescriptor& d)
{
    d.mDiscrete = 1;
    d.mItemTexts.clear();
    d.mDiscreteProcessorValues.clear();
    d.mItemListVersions.clear();
    // Charges items against the limits per parameter and per document before they are created. A
    // range from 0 to 2000000000 is thus refused before it takes memory.
    auto spend = [&](uint64_t items) {
        if (d.mItemTexts.size() + items > mLimits.maxItemsPerParam)
            NORVAK_THROW("Too many items in " + d.mName + " (at most " + std::to_string(mLimits.maxItemsPerParam) + ")");
        ctx.itemBudget += items;
        if (ctx.itemBudget > mLimits.maxItemsPerDocument)
            NORVAK_THROW("Too many items in the description (at most " + std::to_string(mLimits.maxItemsPerDocument) + ")");
    };
    // A single item_list child switches to references, and direct item children are then ignored.
    if (element->first_node("item_list")) {
        for (const Node* ref = element->first_node("item_list"); ref; ref = ref->next_sibling("item_list")) {
            ReadItemListRef(ref, ctx, d);
            // Adds nothing but checks the size per parameter, because ReadItemListRef tests only
            // the limit for the document.
            spend(0);
        }
    } else {
        size_t itemCount = 0;
        for (const Node* item = element->first_node("item"); item; item = item->next_sibling("item")) ++itemCount;
        spend(0);
        // The reservation is capped by the limit, so a document with too many items cannot force a
        // large allocation before spend refuses it.
        d.mItemTexts.reserve(std::min<size_t>(itemCount, mLimits.maxItemsPerParam));
        int64_t position = 0;
        bool valuesGiven = false;
        for (const Node* item = element->first_node("item"); item; item = item->next_sibling("item")) {
            const char* text = Attr(item, "text");
            if (text && std::strlen(text) > mLimits.maxItemText) NORVAK_THROW("Item too long " + std::string(text));
            if (const char* from = Attr(item, "from")) {
                const int64_t first = Int(from);
                const int64_t last = Int(Required(item, "to"));
                // Ranges may run backwards: from 3 to 1 gives 3 items, "3", "2", "1". Both ends
                // are held in 64 bits, so even the full int range is counted without overflow.
                const int64_t count = (last >= first ? last - first : first - last) + 1;
                spend(static_cast<uint64_t>(count));
                // Moves the automatic value for this range and what follows. With text "Ch ", from
                // 1 to 3 and first-processor-value 10, the items "Ch 1" to "Ch 3" get 10, 11 and
                // 12, and a plain item after them gets 13.
                if (const char* fpv = Attr(item, "first-processor-value")) position = Int(fpv);
                const int64_t step = last >= first ? 1 : -1;
                for (int64_t n = first, k = 0; k < count; n += step, ++k) {
                    d.mItemTexts.push_back(std::string(text ? text : "") + std::to_string(n));
                    d.mDiscreteProcessorValues.push_back(static_cast<int32_t>(position++));
                }
                continue;
            }
            xml_tools::RequireAttribute(item->first_attribute("text"), NORVAK_SOURCE_FILE, __LINE__, "text");
            spend(1);
            int64_t value = position;
            if (const char* pv = Attr(item, "processorvalue")) {
                const double v = std::strtod(pv, nullptr);
                // Whole numbers written as "2.0" pass and "2.5" does not. A NaN fails the
                // comparison with itself, and an infinity is caught by the range tests, so the
                // cast below is defined.
                if (!(v == std::floor(v)) || v < INT32_MIN || v > INT32_MAX) {
                    const std::string message = d.mName +
                        " uses a non int discrete value, the items should be mapped to int values for the processor";
                    CLog::Log(kCategory, CLog::eError, message);
                    throw CException(message, kDiscreteLocation, __LINE__);
                }
                value = static_cast<int64_t>(v);
                valuesGiven = true;
            } else if (valuesGiven) {
                // After one item has given a value, a later item without one is an error if the
                // parameter goes to the engine. Otherwise it is only logged and the item takes its
                // automatic position.
                CLog::Log(kCategory, CLog::eError, d.mName, " uses item without specifying the value for the processor",
                    "\n", std::string(108, ' '),
                    "If you prefer to have automatic values use just never set the processor value for any of the "
                    "items and values will be starting at zero like an enumeration ");
                if (d.mTransmittedToEngine)
                    xml_tools::RequireAttribute(nullptr, NORVAK_SOURCE_FILE, __LINE__, "processorvalue");
            }
            d.mItemTexts.emplace_back(text);
            d.mDiscreteProcessorValues.push_back(static_cast<int32_t>(value));
            // Advances for items with an explicit value too, so the automatic value follows the
            // count of items and not the last value given.
            ++position;
        }
    }
    const size_t n = d.mItemTexts.size();
    if (const char* defaultItem = Attr(element, "default_item"); defaultItem && n > 0) {
        const int32_t index = Int(defaultItem);
        if (index < 0 || static_cast<size_t>(index) >= n)
            NORVAK_THROW("default_item " + std::string(defaultItem) + " out of range for " + d.mName + " (" +
                std::to_string(n) + " items)");
        // Spreads the items evenly over 0..1: index 2 of 5 items gives 2 / 4 = 0.5. A single item
        // gets 0, which avoids dividing by zero.
        const float value = n == 1 ? 0.0f : static_cast<float>(index) / static_cast<float>(n - 1);
        d.mData.SetFloat(value);
        d.mResetValue = value;
    } else {
        d.mData.SetFloat(0.0f);
    }
}

// Copies a shared list into the parameter. With several references each one overwrites the current
// items, so the last reference counts, while those with a version attribute are kept in
// mItemListVersions as well.
void ContentLoader::ReadItemListRef(const Node* element, Context& ctx, ParamDescriptor& d)
{
    const std::string name = Required(element, "name");
    const auto it = mItemLists.find(name);
    if (it == mItemLists.end()) NORVAK_THROW("Item List " + name + " not existing");
    if (const char* version = Attr(element, "version")) {
        if (d.mItemListVersions.size() >= mLimits.maxItemLists) NORVAK_THROW("Too many item list versions in " + d.mName);
        // A versioned reference is charged twice, here and below, because its items are copied
        // twice.
        ctx.itemBudget += it->second.mTexts.size();
        d.mItemListVersions.push_back(ItemListVersion{version, it->second.mTexts, it->second.mValues});
    }
    ctx.itemBudget += it->second.mTexts.size();
    if (ctx.itemBudget > mLimits.maxItemsPerDocument)
        NORVAK_THROW("Too many items in the description (at most " + std::to_string(mLimits.maxItemsPerDocument) + ")");
    d.mItemTexts = it->second.mTexts;
    d.mDiscreteProcessorValues = it->second.mValues;
}

// The common entry for document and reserved parameters; it applies the rules that concern the
// list as a whole.
void ContentLoader::AddParamDescriptor(Context& ctx, const ParamDescriptor& d, bool midiHelper)
{
    if (!ctx.names.insert(d.mName).second) NORVAK_THROW(d.mName + ": duplicate parameter name.");
    InstrumentParamDesc& desc = ctx.desc;
    if (ctx.isVst) {
        const bool automatable = (d.mVst3Flags & 1u) != 0;
        // Automatable parameters must form one run at the start of the vst list. In the order
        // automatable, automatable, fixed, automatable, the fourth throws. The reserved parameters
        // lack bit 0 and can therefore follow any document.
        if (!ctx.allAutomatable && automatable)
            NORVAK_THROW("Parameter " + d.mName + " can't be automatable because the previous parameter  is non automatable.");
        if (!automatable) ctx.allAutomatable = false;
        // Taken before the append, when the size equals the index the new parameter is about to
        // get.
        const auto index = static_cast<uint32_t>(desc.mVstParamDescriptors.size());
        desc.AddVstDescriptor(d, midiHelper);
        if (d.mEngineListener) desc.mEngineListenedParams.insert(index);
        if (d.mHasStream) desc.mStreamParams.insert(index);
    } else {
        // The bit marks the index as internal, so the sets of listened and stream parameters can
        // hold entries of both lists without collisions.
        const auto index = static_cast<uint32_t>(desc.mInternalParamDescriptors.size()) | kInternalParamBit;
        desc.AddInternalDescriptor(d);
        if (d.mEngineListener) desc.mEngineListenedParams.insert(index);
        if (d.mHasStream) desc.mStreamParams.insert(index);
    }
}

void ContentLoader::LinkMidiControllerParams(Context& ctx)
{
    // The two tables are paired by position, so a name added to one needs its number at the same
    // place in the other.
    for (size_t i = 0; i < MidiControllerParamNames.size(); ++i)
        ctx.desc.LinkParamToSteinbergId(MidiControllerParamNames[i], MidiControllerNumbers[i], true);
}

namespace {

// A reserved parameter: float value, name and display name, host flags, and the
// marks cleared and set on a new description.
ParamDescriptor Reserved(const std::string& name, float value, uint32_t hostFlags, const char* processorName,
    std::initializer_list<StorageFlag> cleared, std::initializer_list<StorageFlag> set)
{
    ParamDescriptor d;
    d.mName = name;
    d.mDisplayName = name;
    d.mData.SetFloat(value);
    d.mVst3Flags = hostFlags;
    d.mProcessorParamName = processorName;
    d.mTransmittedToEngine = 0;
    for (StorageFlag bit : cleared) d.ClearStorageFlag(bit);
    // StorageFlag values are bit positions, hence the shift. These marks are applied after the
    // cleared ones, so a mark named in both lists ends up set.
    for (StorageFlag bit : set) d.mStorageFlags |= 1u << bit;
    return d;
}

} // namespace

void ContentLoader::AddReservedVstParams(Context& ctx)
{
    // The program parameter is the component's like any host value: its state holds
    // it (a host's preset file may carry no controller part). A preset file does not:
    // loading one names its program afresh. Choosing a program is no edit.
    ParamDescriptor program = Reserved(ReservedVstParamNames[0], 0.0f, 0x8000, "", {kSavedInPreset},
        {kIgnoreOnLoad, kNotSetModified});
    // A list of 128 entries with the texts "0" to "127".
    program.mDiscrete = 1;
    for (int i = 0; i < 128; ++i) program.mItemTexts.push_back(std::to_string(i));
    AddParamDescriptor(ctx, program, false);
    ParamDescriptor loading = Reserved(ReservedVstParamNames[1], 0.0f, 0, kDontTransmitToEngine,
        {kSavedInState, kSavedInPreset}, {kTransmittedToProcessor, kIgnoreOnLoad});
    loading.mResetValue = -1.0f;
    AddParamDescriptor(ctx, loading, false);
    // The browser's and the hardware's own buttons: read-only and hidden from the
    // host's lists (kIsReadOnly | kIsHidden).
    for (size_t i = 2; i < ReservedVstParamNames.size(); ++i) {
        const float value = i >= 12 ? 0.0f : 0.5f; // "Previous Preset", "Next Preset"
        AddParamDescriptor(ctx,
            Reserved(ReservedVstParamNames[i], value, 2 | 16, kDontTransmitToEngine,
                {kSavedInState, kSavedInPreset, kTransmittedToProcessor}, {kIgnoreOnLoad}),
            false);
    }
    // Must agree with ReadParamList, which makes room for the helpers under the same condition.
    if (!ctx.withMidiHelpers) return;
    // A helper rests in the middle until its controller first moves: a host that
    // sends a helper its default changes nothing (ProcessDataManager, BaseController).
    for (uint32_t channel = 1; channel <= kMidiHelperChannels; ++channel) {
        // The channel is the outer loop, so controller c of channel n lies (n - 1) *
        // kMidiHelperControllers + c places after the first helper. Names count channels from 1
        // and controllers from 0, as in "MIDI CC helper 7 [2]".
        for (uint32_t controller = 0; controller < kMidiHelperControllers; ++controller) {
            ParamDescriptor helper = Reserved("MIDI CC helper " + std::to_string(controller) + " [" +
                    std::to_string(channel) + "]",
                kMidiHelperRest, 16, "", {kSavedInState, kSavedInPreset, kTransmittedToProcessor}, {});
            helper.mResetValue = kMidiHelperRest;
            AddParamDescriptor(ctx, helper, true);
        }
    }
}

void ContentLoader::AddReservedInternalParams(Context& ctx)
{
    // Applied to each reserved internal parameter: no display name and no MIDI learn.
    auto internal = [](ParamDescriptor d) {
        d.mDisplayName.clear();
        d.mMidiAssignable = 0;
        return d;
    };
    for (const char* prefix : {kMappedPrefix, kHwMappedPrefix}) {
        // A pointer comparison that picks the run length; it works because the loop takes its
        // prefixes from the same two constants.
        const uint32_t length = prefix == kMappedPrefix ? kReservedRunLengths[0] : kReservedRunLengths[1];
        for (uint32_t i = 0; i < length; ++i) {
            ParamDescriptor d;
            d.mName = prefix + std::to_string(i);
            d.SetIsMappingParam();
            d.ClearStorageFlag(kTransmittedToProcessor);
            d.mVst3Flags = 0;
            AddParamDescriptor(ctx, internal(d), false);
        }
    }
    ParamDescriptor controller = Reserved(ReservedInternalParamNames[2], 0.5f, 2, kDontTransmitToEngine,
        {kSavedInState, kSavedInPreset}, {kTransmittedToProcessor, kIgnoreOnLoad});
    controller.mDiscrete = 1;
    // Without controller names the list still gets one entry, so this discrete parameter is never
    // empty.
    controller.mItemTexts = mControllerNames.empty() ? std::vector<std::string>{"None"} : mControllerNames;
    AddParamDescriptor(ctx, internal(controller), false);
    ParamDescriptor display = Reserved(ReservedInternalParamNames[3], 0.0f, 0, kDontTransmitToEngine,
        {kSavedInState, kSavedInPreset, kTransmittedToProcessor}, {kNotSetModified});
    // Replaces the float set by Reserved with a 32-byte data block.
    display.mData.SetData(nullptr, 32);
    AddParamDescriptor(ctx, internal(display), false);
    for (size_t i = 5; i < ReservedInternalParamNames.size(); ++i) {
        // The value 1.0 selects "On": with two items, index 1 lies at 1 / (2 - 1) = 1.0.
        ParamDescriptor fold = Reserved(ReservedInternalParamNames[i], 1.0f, 0, kDontTransmitToEngine,
            {kSavedInState, kSavedInPreset, kSavedInPrefFile, kTransmittedToProcessor}, {kNotSetModified});
        fold.mDiscrete = 1;
        fold.mItemTexts = {"Off", "On"};
        AddParamDescriptor(ctx, internal(fold), false);
    }
}

} // namespace WrapperLib
} // namespace Norvak
