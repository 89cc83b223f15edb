/*
 * Turns a stored sound into bytes and back, and copies its values into other parameter records.
 * writeSettingsStream and readSettingsStream wrap memory in an Archive and go through
 * Preset::serialize, which handles magic and version, then branches to the legacy reader or the
 * XFTP chunk. That chunk carries a digest and a body that is itself an archive, built or parsed in
 * memory by writeBody and readBody. Failures collect in the archive, and the two stream functions
 * turn them into false and a text. partType decides which values are stored, and partGroups and
 * applyTo use it again when values are copied.
 */
#include "eng/presets/presets.h"

#include <ctime>

#include "bas/md5.h"
#include "bas/string_utils.h"
#include "eng/storage/formatter.h"

namespace kelm {

namespace {

// Joined with a number in corrupt-archive errors, so the place of refusal can be told: 84 for a
// bad item code, 94 for values refused before writing, 177 for values that fail the check at the
// end of serialize.
constexpr const char* kPresetsIo = "eng\\presets_io";
// These four tags are part of the stored format. Reader and writer share them, so a changed tag
// would make existing streams unreadable.
constexpr uint32_t kXftp = chunkTag("XFTP");
constexpr uint32_t kDlla = chunkTag("dlla");
constexpr uint32_t kTdtm = chunkTag("tdtM");
constexpr uint32_t kPrsu = chunkTag("PrsU");

std::array<uint8_t, 16> md5Of(const std::vector<uint8_t>& bytes)
{
    std::array<uint8_t, 16> digest{};
    Md5 md5;
    // Bodies are bounded far below the digest's length limit.
    md5.update(bytes.data(), int(bytes.size()));
    md5.final(digest.data());
    return digest;
}

// tm_year counts from 1900 and tm_mon from 0, so 126, 0 and 5 print as 2026/01/05. A time that
// cannot be converted gives an empty string.
std::string today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        return std::string();
    return strFormat("%04d/%02d/%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string currentCreator() { return appFullName() + " " + appVersion(true); }

} // namespace

const char* makerCopyright() { return "Copyright (c) 2026 Norvak. All rights reserved."; }

// ---- PresetItem -------------------------------------------------------------------

void PresetItem::serialize(Archive& ar)
{
    uint32_t version = 1;
    ar.ioInt(version);
    if (ar.isReading() && version > 1)
        ar.setVersionError();
    // Slot and kind share one stored number: slot 2 with kind 100 becomes 20100. When reading,
    // ioInt replaces this value and the division below takes it apart again.
    uint32_t code = slot * 10000u + kind;
    ar.ioInt(code);
    if (ar.isReading()) {
        // Splitting as a signed number makes a word with the top bit set come out negative:
        // 0xFFFFFFFF is -1, which gives s 0 and k -1 and is refused by both tests.
        const int32_t signedCode = int32_t(code);
        const int32_t s = signedCode / 10000;
        const int32_t k = signedCode % 10000;
        // Kinds 0 to 6 go with slot 0 alone, while the effect kind allows slots 0 to 2. So code 3
        // is accepted, and 10003 is refused before slot and kind are touched.
        const bool whole = s == 0 && k >= 0 && k <= 6;
        const bool effect = s >= 0 && s <= 2 && k == int32_t(kPartEffectSlot);
        if (!ar.failed() && !whole && !effect) {
            ar.failCorrupt(kPresetsIo, 84);
            return;
        }
        slot = uint32_t(s);
        kind = uint32_t(k);
    }
    ar.ioString(name);
    ar.ioString(bank);
}

void PresetItem::deserialize(Archive& ar)
{
    // serialize follows the archive's direction, so without this test a writing archive would emit
    // the item instead of filling it.
    if (!KELM_CHECK(ar.isReading())) {
        ar.fail("invalid stream");
        return;
    }
    serialize(ar);
}

// ---- PresetHeader -----------------------------------------------------------------

void PresetHeader::copyHeader(const PresetHeader& o)
{
    // items and matchName are left out here, and assignHeader adds them. A new header field needs
    // a line in one of the two functions, or copies will lose it.
    if (this == &o)
        return;
    kind = o.kind;
    partType = o.partType;
    creator = o.creator;
    date = o.date;
    digest = o.digest;
    copyright = o.copyright;
    name = o.name;
    bank = o.bank;
    fileRef = o.fileRef;
    bankIndex = o.bankIndex;
    bankText = o.bankText;
    extraText = o.extraText;
    attachmentDigest = o.attachmentDigest;
    attachment = o.attachment;
}

void PresetHeader::assignHeader(const PresetHeader& o)
{
    copyHeader(o);
    items = o.items;
    matchName = o.matchName;
}

void PresetHeader::reset(int32_t newKind, uint32_t newPartType)
{
    kind = newKind;
    partType = newPartType;
    copyright = newKind != 2 ? makerCopyright() : "";
    name.clear();
    bank.clear();
    bankText.clear();
    extraText.clear();
    matchName.clear();
    fileRef.clear();
    bankIndex = 0;
    attachment.clear();
    attachmentDigest = {};
    stamp();
}

void PresetHeader::stamp()
{
    creator = currentCreator();
    date = today();
}

bool PresetHeader::setFile(const FsPath& path)
{
    if (!KELM_CHECK(!path.isDirectory()))
        return false;
    // The extension rule applies to kind 2 alone, so kind must be set before this call, as
    // fillUserPresetHeader does. A refused path leaves fileRef as it was.
    if (kind == 2 && !KELM_CHECK(hasExtension(path, "fxp") || hasExtension(path, "mfxp")))
        return false;
    fileRef = path;
    return true;
}

std::pair<std::string, std::string> PresetHeader::namesOf(uint64_t key) const
{
    // Key 0 stands for the preset itself, and other keys are looked up in items. An unknown key
    // yields two empty strings.
    if (key == 0)
        return {name, bank};
    for (const PresetItem& item : items)
        if (item.key() == key)
            return {item.name, item.bank};
    return {};
}

void PresetHeader::setNames(const std::string& newName, const std::string& newBank, uint64_t key)
{
    if (key == 0) {
        name = newName;
        bank = newBank;
        return;
    }
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it->key() != key)
            continue;
        // An empty name deletes the entry. erase invalidates the iterator, and the return below
        // leaves the loop before it could be used again.
        if (newName.empty()) {
            items.erase(it);
        } else {
            it->name = newName;
            it->bank = newBank;
        }
        return;
    }
    // The key is taken apart into its lower and upper 32 bits: 0x0000000200000064 gives 100 and 2.
    items.push_back({uint32_t(key & 0xFFFFFFFFu), uint32_t(key >> 32), newName, newBank});
}

// ---- Preset -----------------------------------------------------------------------

ParamGroup Preset::partGroups(uint32_t slot) const
{
    ParamGroup groups;
    switch (partType) {
    case kPartWhole: groups.set(ParamGroup::kEverything, true); break;
    case 1: groups.set(34, true); break;
    case 2: groups.set(134, true); break;
    case 3: groups.set(123, true); break;
    case 4: groups.set(126, true); break;
    case 5: groups.set(120, true); break;
    case 6:
        for (int g : {128, 129, 130, 126})
            groups.set(g, true);
        break;
    case kPartEffectSlot:
        // Slots 0 to 3 map to consecutive groups from kEffectSlot0. A larger slot is reported and
        // returns the set still empty.
        if (!KELM_CHECK(slot <= 3))
            return groups;
        groups.set(ParamGroup::kEffectSlot0 + int(slot), true);
        break;
    default: break;
    }
    // An engine sub-preset covering exactly group 134 stands for group 35.
    if (kind == 0) {
        // This concerns part type 2 of a kind 0 preset, whose set is exactly {134} and is
        // exchanged for {35}. Other kinds keep 134, so the result depends on kind as well as on
        // partType.
        ParamGroup only134;
        only134.set(134, true);
        if (groups == only134) {
            groups.clear();
            groups.set(35, true);
        }
    }
    return groups;
}

bool Preset::applyTo(AllUserParams& target, uint32_t slot) const
{
    // A slot other than 0 makes sense for effect presets alone. The test comes before any copying,
    // so a refusal leaves the target unchanged.
    if (slot != 0 && !KELM_CHECK(partType == kPartEffectSlot))
        return false;
    switch (partType) {
    case kPartWhole:
        target = params;
        return true;
    case kPartEffectSlot:
        if (!KELM_CHECK(slot < target.effectSlots.size()))
            return false;
        // An effect preset keeps its values in its own slot 0 whatever the destination: applied to
        // slot 2, its slot 0 goes to the target's slot 2.
        target.effectSlots[slot] = params.effectSlots[0];
        return true;
    case 5: {
        // A reference frequency of 0 in the preset means it brings none. The target's value is
        // saved before the copy can overwrite it: with 440 in the target, a preset holding 0
        // leaves 440, and one holding 442 is left to the group copy.
        const float diapason = target.tuning.layout.referenceFrequency;
        ParamGroup::copySelected(partGroups(slot), params, target);
        if (params.tuning.layout.referenceFrequency == 0.0f)
            target.tuning.layout.referenceFrequency = diapason;
        return true;
    }
    default:
        // An unknown part type also arrives here. Its group set is empty, so no group is selected,
        // and the call still returns true.
        ParamGroup::copySelected(partGroups(slot), params, target);
        return true;
    }
}

bool Preset::init(bool bankPreset, const FsPath& file, uint32_t index, const AllUserParams& values,
    const std::string& presetName, uint32_t type)
{
    // Tested before reset, so a refused call leaves the preset as it was.
    if (type == kPartWhole && !KELM_CHECK(!values.instrumentKey.familyKey.empty()))
        return false;
    // reset comes first because it clears the name, matchName, file reference and bank index that
    // are filled in below. matchName starts equal to the name.
    reset(bankPreset ? 1 : 0, type);
    bank.clear();
    fileRef = file;
    bankIndex = index;
    params = values;
    stamp();
    name = presetName;
    matchName = presetName;
    return true;
}

ProgramList::ProgramList(size_t count) : presets(count)
{
    for (size_t i = 0; i < count; ++i) {
        // Kind and part are set by reset before the name, which reset would clear. A count of 3
        // gives Program0, Program1 and Program2.
        presets[i].reset(2, kPartWhole);
        presets[i].setName(strFormat("Program%d", int(i)), 0);
    }
}

bool isLegacySettingsVersion(uint32_t v) { return v == 0x1000006u || v == 0x1000007u; }

bool isAcceptedSettingsVersion(uint32_t v)
{
    // There is a gap between the ranges: 0x2000004 passes and 0x2000005 does not. The version now
    // written is matched by the constant alone, so raising kSettingsVersion drops the former value
    // unless it is added here.
    return (v >= 0x2000000u && v <= 0x2000004u) || (v >= 0x2000010u && v <= 0x2000016u) || v == kSettingsVersion;
}

void Preset::serialize(Archive& ar, bool takeNames)
{
    // Bit 0 of flags marks an empty record, which may be written without passing the consistency
    // check.
    const bool wasEmpty = (params.flags & 1u) != 0;
    if (!ar.isReading() && !wasEmpty && params.consistencyCode() != 0) {
        // Values that fail their check are not written; the caller gets a failure.
        ar.failCorrupt(kPresetsIo, 94);
        return;
    }

    uint32_t magic = kSettingsMagic;
    ar.ioInt(magic);
    if (ar.isReading() && !ar.failed() && magic != kSettingsMagic)
        ar.fail("Not a " + appBaseName() + " preset!");

    uint32_t version = kSettingsVersion;
    ar.ioInt(version);
    if (ar.isReading() && version > kSettingsVersion)
        ar.setVersionError();
    // A newer version such as 0x2000021 has been marked by setVersionError just above and is then
    // refused here, so the caller gets both the mark and the text. When writing, version is
    // kSettingsVersion and passes.
    if (!isLegacySettingsVersion(version) && !isAcceptedSettingsVersion(version)) {
        ar.fail("This version of " + appBaseName() +
            " cannot read this preset (format has changed). You should look for an update on " +
            appWebSite());
        return;
    }
    // Whatever kind the preset had, a read turns it into kind 2. The kind is not stored in the
    // stream.
    if (ar.isReading())
        kind = 2;
    if (isLegacySettingsVersion(version)) {
        if (!KELM_CHECK(ar.isReading())) {
            ar.fail("invalid stream");
            return;
        }
        serializeLegacy(ar);
    } else if (ar.isReading()) {
        readXftp(ar, takeNames, version);
    } else {
        writeXftp(ar, takeNames);
    }
    if (!wasEmpty && !ar.failed() && params.consistencyCode() != 0)
        ar.failCorrupt(kPresetsIo, 177);
}

void Preset::deserialize(Archive& ar, bool takeNames)
{
    // Keeps a call meant to fill the preset from writing it out, because serialize takes its
    // direction from the archive.
    if (!KELM_CHECK(ar.isReading())) {
        ar.fail("invalid stream");
        return;
    }
    serialize(ar, takeNames);
}

void Preset::readXftp(Archive& ar, bool takeNames, uint32_t version)
{
    ar.openChunk(kXftp);
    date = ar.readString();
    creator = ar.readString();
    // The stored digest stays in the preset, so that writeXftp can later see whether the body
    // still is the one that date and creator describe.
    digest = ar.readDigest();
    std::vector<uint8_t> body;
    ar.readChunkBytes(kDlla, body);
    if (body.empty())
        ar.fail("empty fxp");
    if (ar.failed())
        return;
    // The digest is compared before any of the body is parsed, so damaged bytes never reach
    // readBody.
    if (md5Of(body) != digest) {
        ar.fail("inconsistent settings");
        return;
    }
    // The body is an archive of its own, with its own error state. That state has to be carried
    // over to the outer archive by hand below, since callers look only at the outer one.
    MemUStream bodyStream(body.data(), body.size());
    Archive inner(&bodyStream, true);
    readBody(inner, takeNames, version);
    if (inner.failed()) {
        // A newer record inside the body is a version problem of the whole stream.
        if (inner.hasEntry("VERSION_ERROR") && !ar.failed())
            ar.setEntry("VERSION_ERROR", nullptr);
        ar.fail(inner.errorText());
        return;
    }
    ar.leaveChunk(kXftp);
}

void Preset::writeXftp(Archive& ar, bool takeNames)
{
    ar.openChunk(kXftp);
    // The digest stands in front of the body in the stream, so the body is first built in memory.
    // An error while building it is passed on before date, creator and digest are written.
    DynamicMemUStream bodyStream;
    Archive inner(&bodyStream, false);
    writeBody(inner, takeNames, kSettingsVersion);
    if (inner.failed()) {
        ar.fail(inner.errorText());
        return;
    }
    const std::vector<uint8_t>& body = bodyStream.data();
    std::array<uint8_t, 16> bodyDigest = md5Of(body);
    // Creator and date describe the last change of the body: kept while the body
    // is what they describe, renewed (in the stream only) otherwise.
    std::string dateOut = date;
    std::string creatorOut = creator;
    // An unchanged body keeps its stored date and creator, so saving the same sound twice gives
    // the same bytes. After one changed value the digests differ and both texts are made anew.
    if (bodyDigest != digest) {
        dateOut = today();
        creatorOut = currentCreator();
    }
    ar.ioString(dateOut);
    ar.ioString(creatorOut);
    ar.ioDigest(bodyDigest);
    ar.writeChunkBytes(kDlla, body);
    ar.leaveChunk(kXftp);
}

// The order and the version limits must match readBody step by step, as the fields carry no names
// of their own. writeXftp passes kSettingsVersion, for which all the optional fields are written.
void Preset::writeBody(Archive& ar, bool takeNames, uint32_t v)
{
    (void)takeNames;
    ar.openChunk(kTdtm);
    ar.ioString(name);
    ar.ioString(bank);
    ar.ioString(copyright);
    ar.ioString(bankText);
    ar.ioString(extraText);
    if (v >= 0x2000004u)
        ar.writeU32(36);
    if (v >= 0x2000001u)
        ar.ioString(matchName);
    if (v >= 0x2000010u)
        ar.ioInt(partType);
    if (v >= 0x2000020u)
        ar.ioRecords(items, [](Archive& a, PresetItem& item) { item.serialize(a); });
    if (v >= 0x2000013u)
        ar.ioBytes(attachment);
    ar.leaveChunk(kTdtm);
    ar.openChunk(kPrsu);
    serializeMiniFxp(ar, params, partType, 0);
    ar.leaveChunk(kPrsu);
}

void Preset::readBody(Archive& ar, bool takeNames, uint32_t v)
{
    ar.openChunk(kTdtm);
    // Both strings are read even when takeNames is false, because the following fields can be
    // reached only by reading past them.
    std::string storedName = ar.readString();
    std::string storedBank = ar.readString();
    if (takeNames) {
        name = std::move(storedName);
        bank = std::move(storedBank);
    }
    copyright = ar.readString();
    bankText = ar.readString();
    extraText = ar.readString();
    if (v >= 0x2000004u)
        ar.readU32();
    if (v >= 0x2000001u)
        matchName = ar.readString();
    else
        matchName.clear();
    // Fields a version lacks get a neutral value, so nothing from an earlier use remains. Version
    // 0x2000012, for example, has matchName and partType but neither items nor attachment, and
    // below 0x2000010 the part is 0, the whole sound.
    partType = v >= 0x2000010u ? ar.readU32() : 0;
    if (v >= 0x2000020u)
        ar.readRecords(items, [](Archive& a, PresetItem& item) { item.deserialize(a); });
    else
        items.clear();
    if (v >= 0x2000013u)
        ar.readBytes(attachment);
    else
        attachment.clear();
    // The attachment's digest is not stored but computed from the bytes just read. It is all zero
    // when there is no attachment.
    attachmentDigest = attachment.empty() ? std::array<uint8_t, 16>{} : md5Of(attachment);
    ar.leaveChunk(kTdtm);
    ar.openChunk(kPrsu);
    // partType selects the layout of the values, so they are not read when the fields before them
    // have failed.
    if (!ar.failed())
        deserializeMiniFxp(ar, params, partType, 0);
    ar.leaveChunk(kPrsu);
}

void Preset::serializeLegacy(Archive& ar)
{
    // The first 25 bytes are read only to move past them. The layout gives no name or bank to the
    // preset, so those two keep their values whatever takeNames says.
    uint8_t skipped[25];
    ar.readRaw(skipped, sizeof skipped);
    copyright.clear();
    bankText.clear();
    date.clear();
    extraText.clear();
    creator = "Sonavel 2.x";
    partType = 0;
    const uint32_t recordVersion = ar.readU32();
    if (recordVersion > 1)
        ar.setVersionError();
    std::string a = ar.readString();
    ar.readString();
    std::string c = ar.readString();
    deserializeMiniFxp(ar, params, kPartWhole, 0);
    // The key is filled in after the record has been read, so that the record cannot overwrite it.
    // The second of the three strings is read and dropped.
    params.instrumentKey.familyKey = std::move(a);
    params.instrumentKey.name.clear();
    params.instrumentKey.displayName = std::move(c);
    params.instrumentKey.normalize();
    params.instrumentKey.mapLegacyKey();
    matchName.clear();
}

// ---- Whole streams ----------------------------------------------------------------

bool writeSettingsStream(Preset& preset, bool takeNames, std::vector<uint8_t>& out, std::string& error)
{
    // Cleared first, so a failed call returns an empty buffer and not an older stream.
    out.clear();
    DynamicMemUStream stream;
    Archive ar(&stream, false);
    preset.serialize(ar, takeNames);
    if (ar.failed()) {
        error = ar.errorText();
        return false;
    }
    // The size is known only once the stream is complete. Exactly 999999 bytes still pass, the
    // same limit readSettingsStream applies, and error is left untouched on success.
    if (stream.data().size() > kMaxEngineStateBytes) {
        error = "settings too large";
        return false;
    }
    out = stream.takeData();
    return true;
}

bool readSettingsStream(Preset& preset, const uint8_t* data, size_t size, bool takeNames, std::string& error,
    bool* versionError)
{
    // Set before the first return, so the flag is defined for refused input too. It becomes true
    // only when the archive failed with a VERSION_ERROR entry, which lets a caller tell a newer
    // format from damage.
    if (versionError)
        *versionError = false;
    if (!data || size == 0 || size > kMaxEngineStateBytes) {
        error = "invalid state";
        return false;
    }
    MemUStream stream(data, size);
    Archive ar(&stream, true);
    preset.deserialize(ar, takeNames);
    if (ar.failed()) {
        error = ar.errorText();
        if (versionError)
            *versionError = ar.hasEntry("VERSION_ERROR");
        return false;
    }
    return true;
}

std::string presetFileName(const std::string& presetName)
{
    // Replacement is byte for byte, so the length stays the same until the cut.
    std::string out;
    out.reserve(presetName.size());
    for (char c : presetName)
        out += isValidFileNameChar(c) ? c : '_';
    if (out.size() > 200) {
        // If a three-byte character fills bytes 199 to 201, byte 200 is a continuation byte, so
        // the cut moves back to 199 and the whole character is dropped.
        size_t cut = 200;
        // Back up to the first byte of a UTF-8 sequence.
        while (cut > 0 && (uint8_t(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    if (out.empty() || out == "." || out == "..")
        out = "_";
    return out;
}

} // namespace kelm
