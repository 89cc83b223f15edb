// Writes the seed corpora of the fuzz targets with the project's own writers:
// make_seeds DIR makes DIR/<target>/seed-N for every target.
#include <FLAC/stream_encoder.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "FilePathIndexer.h"
#include "Preset/PresetData.h"
#include "PresetBrowser/Database.h"
#include "eng/midi/midi_mappings.h"
#include "eng/params/param_ref.h"
#include "eng/presets/presets.h"
#include "eng/storage/archive.h"
#include "eng/storage/instrument_bank.h"
#include "eng/storage/instrument_data_io.h"
#include "eng/storage/param_io.h"
#include "eng/storage/reverb_params.h"
#include "fuzz/bank_key.h"
#include "fuzz/controller_instance.h"
#include "fuzz/engine_instance.h"
#include "fuzz/gui_inputs.h"
#include "fuzz/preset_folder.h"
#include "fuzz/processor_instance.h"
#include "fuzz/sample_item_input.h"
#include "portable_binary_archive.h"
#include "tests/support/WavFile.h"
#include "vst2/Vst2Chunk.h"
#include "ziptool/src/ZipFile.h"

using namespace kelm;
using Bytes = std::vector<uint8_t>;

namespace {

// Gathers seeds in memory as byte strings per target name, built by one generator function per
// area, and writes them to disk only in main's last loop. A failed check on the way therefore ends
// the program before any seed file exists. A seed's number is its place in the order of add calls
// for its target. The generators share this map, and processorStates reads the controller's seeds
// back out of it, so it has to run after controllerStates.
std::map<std::string, std::vector<Bytes>> g_seeds;

void add(const std::string& target, const Bytes& bytes) { g_seeds[target].push_back(bytes); }
void addText(const std::string& target, const std::string& text) { add(target, Bytes(text.begin(), text.end())); }

// Lets the callback write a record into a memory stream and takes the bytes out. The archive's
// failure flag is looked at once, after the whole record, so the callbacks do no checking of their
// own and a record that failed aborts here instead of becoming a seed.
template <class Fn>
Bytes written(Fn write)
{
    DynamicMemUStream out;
    Archive ar(&out, false);
    write(ar);
    fuzzing::require(!ar.failed(), "a seed record cannot be written");
    return out.takeData();
}

// A short two-tone signal as 16-bit values.
std::vector<int16_t> tone(uint32_t frames, uint32_t channels)
{
    std::vector<int16_t> v(size_t(frames) * channels);
    // Frames are interleaved: channel c of frame i sits at i * channels + c. The two amplitudes
    // add up to at most 18000, so the cast to 16 bits cannot overflow. The first tone advances
    // 0.05 radians a frame in channel 0 and 0.1 in channel 1, which keeps stereo channels
    // different.
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            v[size_t(i) * channels + c] =
                int16_t(12000.0 * std::sin(0.05 * i * (c + 1)) + 6000.0 * std::sin(0.31 * i));
    return v;
}

// The encoder's write callback: the client pointer is the Bytes that flacOf passes at
// initialisation, and each call appends, so the stream comes out in the order the encoder produces
// it.
FLAC__StreamEncoderWriteStatus collect(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t,
    uint32_t, void* client)
{
    auto* out = static_cast<Bytes*>(client);
    out->insert(out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Encodes interleaved 16-bit values into a FLAC stream in memory. The number of values must be a
// multiple of the channel count, since both the estimate and the encode call count frames: 600
// values in two channels are 300 frames.
Bytes flacOf(const std::vector<int16_t>& values, uint32_t channels, uint32_t rate)
{
    Bytes out;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, channels);
    FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
    FLAC__stream_encoder_set_sample_rate(encoder, rate);
    // Small blocks make even a short tone span several FLAC frames: 700 frames of sound become
    // blocks of 256, 256 and 188.
    FLAC__stream_encoder_set_blocksize(encoder, 256);
    FLAC__stream_encoder_set_total_samples_estimate(encoder, values.size() / channels);
    // The settings have to be made before this call, which starts the stream and writes its
    // header. No seek callback is given, so the encoder cannot go back to correct the header at
    // the end; the total it states is the estimate set above, which is exact here.
    fuzzing::require(FLAC__stream_encoder_init_stream(encoder, collect, nullptr, nullptr, nullptr, &out) ==
            FLAC__STREAM_ENCODER_INIT_STATUS_OK,
        "the FLAC encoder does not start");
    // The encoder takes 32-bit integers whatever the sample depth, so the values are widened
    // first.
    std::vector<FLAC__int32> wide(values.begin(), values.end());
    FLAC__stream_encoder_process_interleaved(encoder, wide.data(), uint32_t(values.size() / channels));
    // Finishing encodes the last, partly filled block and still calls collect, so the output is
    // complete only after this line.
    FLAC__stream_encoder_finish(encoder);
    FLAC__stream_encoder_delete(encoder);
    return out;
}

// One reverb for both the lone reverb record and the seed bank; the bank description in texts()
// spells out the same values, so a change here belongs there too.
ReverbParams hall()
{
    ReverbParams r;
    r.name = "Hall";
    r.key = "hall-1";
    r.kind = 3;
    r.factor = 0.5f;
    r.entries.push_back({"Small hall", {0.1f, 2, 3, 4, 5, 6, 7, 8}});
    return r;
}

void records()
{
    AllUserParams sound;
    // The first sound record names an instrument and has its flags cleared; the second is left as
    // constructed, so the defaults are covered as well.
    sound.flags = 0;
    sound.instrumentKey = {"grand", "d", "Grand D"};
    add("sound_record", written([&](Archive& ar) { serialize(ar, sound); }));
    AllUserParams plain;
    add("sound_record", written([&](Archive& ar) { serialize(ar, plain); }));

    InstrumentData instrument = newBankInstrument();
    instrument.info.familyKey = "grand";
    instrument.info.name = "d";
    add("instrument_record", written([&](Archive& ar) { serialize(ar, instrument); }));

    std::vector<ReverbParams> reverbs = {hall()};
    add("reverb_record", written([&](Archive& ar) { ReverbParams::serializeList(reverbs, ar); }));

    Preset preset;
    preset.reset(2, kPartWhole);
    preset.name = "Grand";
    preset.params.flags = 0;
    preset.params.instrumentKey = {"grand", "d", "Grand D"};
    // The same settings stream is stored twice, bare and wrapped as an FXP file, so that the
    // target starts with both forms.
    Bytes stream;
    std::string error;
    fuzzing::require(writeSettingsStream(preset, true, stream, error), "no settings stream");
    add("settings_stream", stream);
    Bytes fxp;
    fuzzing::require(writeFxp("Grand", "Sv6l", stream, fxp), "no FXP");
    add("settings_stream", fxp);
}

void banks()
{
    // The parts of the bank refer to each other by name. The instrument's sample set "pedals" is
    // the name of the sample stream, and the preset's key ("grand", "d") repeats the instrument's
    // family and name. Renaming one side alone leaves a reference that matches nothing.
    BankContents c;
    c.header = {"Seed bank", "2026/12/14", 7};
    BankInstrumentEntry grand;
    grand.entryName = "Grand D";
    grand.sampleSetName = "pedals";
    grand.data = newBankInstrument();
    grand.data.info.familyKey = "grand";
    grand.data.info.name = "d";
    grand.data.info.displayName = "Grand D";
    c.instruments.push_back(grand);
    c.reverbs.push_back(hall());
    BankPresetEntry whole;
    whole.name = "Concert";
    whole.settings.instrumentKey = {"grand", "d", "Grand D"};
    whole.settings.flags = 0;
    c.presets.push_back(whole);
    c.blobs["notes"] = {'h', 'i'};
    BankSampleStream pedals{"pedals", {}};
    BankSampleItem item;
    item.kind = 2;
    // The declared length has to agree with the encoded tone: 600 frames in one channel.
    item.frames = 600;
    item.data = flacOf(tone(600, 1), 1, 44100);
    pedals.items.push_back(item);
    c.sampleStreams.push_back(pedals);
    Bytes bank;
    std::string error;
    // Checked by hand and not with require, so that the writer's own error text is printed.
    if (!writeBank(c, fuzzing::signingKey(), bank, error)) {
        std::fprintf(stderr, "seed bank: %s\n", error.c_str());
        std::exit(1);
    }
    add("bank_file", bank);
    // The body alone: the signed target adds the trailer.
    const size_t trailer = 8 + signatureBytes(fuzzing::signingKey().modulus);
    // The trailer is eight bytes and the signature, whose length follows from the key's modulus: a
    // 256-byte signature takes 264 bytes off the end. The cast makes the step back from end() a
    // signed one.
    add("bank_signed", Bytes(bank.begin(), bank.end() - long(trailer)));
}

void samples()
{
    // Channels, frames and rate are stated beside the stream and again inside it, so each pair of
    // calls must use the same numbers.
    add("flac_item", fuzzing::sampleItemInput(true, 1, 700, 44100, flacOf(tone(700, 1), 1, 44100)));
    add("flac_item", fuzzing::sampleItemInput(true, 2, 300, 48000, flacOf(tone(300, 2), 2, 48000)));
    // The item that is not FLAC holds plain 16-bit values in the machine's byte order: 64 frames
    // of two channels make 256 bytes.
    const std::vector<int16_t> pcm = tone(64, 2);
    Bytes raw(reinterpret_cast<const uint8_t*>(pcm.data()), reinterpret_cast<const uint8_t*>(pcm.data() + pcm.size()));
    add("flac_item", fuzzing::sampleItemInput(false, 2, 64, 22050, raw));
}

// Reads a whole file. One that cannot be opened gives an empty vector and no error, so callers
// that depend on the file check beforehand that it was written.
Bytes fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void basics(const std::filesystem::path& scratch)
{
    // The WAV writer works on a path, so the file passes through the output folder. The same name
    // serves both sounds, each read back before the next overwrites it, and the file is removed so
    // that only target folders stay behind.
    const std::string wav = (scratch / "seed.wav").string();
    testsupport::writeWav16(wav, 44100, 2, tone(100, 2));
    add("wav", fileBytes(wav));
    testsupport::writeWav16(wav, 8000, 1, tone(33, 1));
    add("wav", fileBytes(wav));
    std::filesystem::remove(wav);

    Norvak::zip::ZipFile zip;
    std::istringstream a("first file\n"), b(std::string(300, 'z'));
    zip.AddFile("a.txt", a);
    zip.AddFile("folder/b.bin", b);
    std::ostringstream zipped;
    zip.Save(zipped);
    addText("zip", zipped.str());

    std::stringstream archived;
    {
        // The archive lives in a scope of its own because it must be destroyed, and so finished,
        // before the string stream is read below.
        boost::archive::portable_binary_oarchive archive(*archived.rdbuf(), 0);
        const std::string text = "grand";
        const int16_t small = -3;
        // The integers are picked by width: 70000 does not fit 16 bits, -5000000000 does not fit
        // 32, and the unsigned value is 2 to the power 40. The order of the << chain is the layout
        // of the seed.
        const int32_t word = 70000;
        const int64_t wide = -5000000000;
        const uint64_t unsignedWide = 1ull << 40;
        const bool flag = true;
        const std::vector<int32_t> list = {1, -2, 300};
        const std::vector<std::string> texts = {"a", "", "bc"};
        archive << text << small << word << wide << unsignedWide << flag << list << texts;
    }
    addText("portable_archive", archived.str());

    Norvak::WrapperLib::FilePathIndexer index(3);
    int slot = 0;
    index.AddPath("/home/user/samples/one.wav", slot, 3);
    index.AddPath("/home/user/impulses/hall.aiff", slot, 3);
    addText("file_path_index", index.Serialize());

    addText("xml", "<?xml version=\"1.0\"?>\n<rootnode version=\"1.2.3\">\n  <panel name=\"main\" width=\"W-20\" "
                   "visible=\"true\"><knob id=\"3\"/></panel>\n</rootnode>\n");
    addText("log_conf", "// seed\nOutputFile piano.log\nExtendedFilename 1\nDebugAllFlag 0\ngui 3\nengine 1\n");
    addText("expression", "(W-20)/2");
    addText("expression", "-X*3+H/(1+2)-WIDTH");
    // The paths carry an index on both parts, on the first part only, on a lone part or nowhere,
    // and one name has a space in it.
    for (const char* path : {"Eff[1].Param[3]", "Mic[2].Level[1]", "SustP", "Volume Fine[3].Y", "Pdl[1]"})
        addText("param_path", path);

    Norvak::JuceNorvakLib::PresetData preset;
    preset.id = Norvak::JuceNorvakLib::PresetDataId("Factory", "Grand", "Keys", "Someone");
    preset.id.characteristics = {"Warm"};
    preset.children = {Norvak::JuceNorvakLib::PresetDataId("User", "Part", "Pads", "")};
    preset.values = {{"Vol", 0.5f}};
    preset.dataValues = {{"Blob", "a b"}};
    std::ostringstream text;
    Norvak::JuceNorvakLib::SerializePresetData(text, preset);
    addText("preset_data", text.str());
}

// Mapping files holding the built-in sets' mappings, as the store's texts.
void mappingFiles()
{
    // The registry is held from before the default sets are made until after the last is written;
    // acquire and release have to stay paired.
    fuzzing::require(ParamRegistry::acquire(), "no parameter registry");
    for (int which : {MidiMappingSet::kMinimalistic, MidiMappingSet::kFullFeatured}) {
        MidiMappingSet set;
        set.makeDefault(which);
        set.rehash();
        // A copy, because the archive's io calls take their values by plain reference, the same
        // form that reading would use. The record version below is a local variable for that
        // reason too.
        std::vector<MidiMappingText> texts = set.texts;
        add("midi_mapping_file", written([&](Archive& ar) {
            // The file's layout is written out by hand: the tag, the version, two integers, the
            // hi-res mode, then the records. The integers are -1 and 0 for the minimalistic set
            // and 3 and -12 for the full one, so both signs occur. The chunk must be left with the
            // tag it was opened with.
            ar.openChunk(MidiMappingSet::kFileTag);
            ar.writeU32(MidiMappingSet::kFileVersion);
            ar.writeI32(which == MidiMappingSet::kMinimalistic ? -1 : 3);
            ar.writeI32(which == MidiMappingSet::kMinimalistic ? 0 : -12);
            ar.writeI32(set.hiResMode);
            ar.ioRecords(texts, [](Archive& a, MidiMappingText& t) {
                uint32_t version = 1;
                a.ioInt(version);
                a.ioString(t.midi);
                a.ioString(t.action);
            });
            ar.leaveChunk(MidiMappingSet::kFileTag);
        }));
    }
    ParamRegistry::release();
}

// The instance's own state, bare and in an FXP file's chunk.
void engineStates()
{
    KEPlugEngine* engine = fuzzing::engineInstance();
    // The state is taken as bytes of its own, so every seed here comes from this one snapshot, and
    // the instance is released only at the end.
    const Bytes state = fuzzing::engineState(engine);
    add("engine_state", state);
    Bytes fxp;
    fuzzing::require(writeFxp("Concert", "Sv6l", state, fxp), "no FXP");
    add("engine_state", fxp);
    // A VST2 chunk of the engine's state and a preset text, and one of two empty parts.
    Bytes chunk;
    const std::string text = "preset text";
    fuzzing::require(Norvak::WrapperLib::vst2chunk::Join(state, Bytes(text.begin(), text.end()), chunk), "no chunk");
    add("vst2_chunk", chunk);
    // The buffer can be used again because add keeps a copy of the first chunk.
    fuzzing::require(Norvak::WrapperLib::vst2chunk::Join({}, {}, chunk), "no chunk");
    add("vst2_chunk", chunk);
    fuzzing::releaseEngineInstance();
}

// The controller's state with the product's defaults, and with every parameter
// at a quarter of its range.
void controllerStates()
{
    fuzzing::ControllerRig& rig = fuzzing::controllerRig();
    // The rig is shared, so the untouched state has to be saved first; the second pass changes its
    // parameters for good. A parameter whose information cannot be read is left alone.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            for (Steinberg::int32 i = 0; i < rig.controller->getParameterCount(); ++i) {
                Steinberg::Vst::ParameterInfo info{};
                if (rig.controller->getParameterInfo(i, info) == Steinberg::kResultOk)
                    rig.controller->setParamNormalized(info.id, 0.25);
            }
        }
        Norvak::test::MemoryStream out;
        fuzzing::require(rig.controller->getState(&out) == Steinberg::kResultOk, "the controller gives no state");
        addText("controller_state", out.bytes);
    }
}

// The processor's state with the product's defaults, and after the controller's
// state with every parameter at a quarter of its range: both are the product's
// preset texts.
void processorStates()
{
    // Taken before the loop, since setState below changes the one shared processor.
    addText("processor_state", fuzzing::processorState());
    // The loop walks the controller's seeds while addText inserts into the same map. That holds
    // because a std::map keeps references to its elements valid on insertion and the new text goes
    // into another target's vector. Without controller seeds the lookup makes an empty list and
    // nothing more is added; a state the processor refuses is skipped.
    for (const Bytes& controller : g_seeds["controller_state"]) {
        Norvak::test::MemoryStream in(std::string(controller.begin(), controller.end()));
        if (fuzzing::processorInstance().setState(&in) == Steinberg::kResultOk)
            addText("processor_state", fuzzing::processorState());
    }
}

void texts()
{
    // A preset at its place ("Pack/Name") and one whose identity differs from it.
    for (const char* name : {"Name", "Grand"}) {
        Norvak::JuceNorvakLib::PresetData preset;
        // The comparison needs a std::string, as two char pointers would be compared by address.
        // "Name" gets the pack "Pack", which fits its place; "Grand" gets "Factory", which does
        // not.
        preset.id = Norvak::JuceNorvakLib::PresetDataId(name == std::string("Name") ? "Pack" : "Factory", name,
            "Keys", "Someone");
        preset.values = {{"Vol", 0.5f}, {"Reverb", 0.25f}};
        preset.children = {Norvak::JuceNorvakLib::PresetDataId("User", "Part", "Pads", "")};
        std::ostringstream text;
        Norvak::JuceNorvakLib::SerializePresetData(text, preset);
        addText("preset_file", text.str());
    }
    // One array sits within another's actions: the outer range runs over numbers, the inner over
    // letters, and the innermost action joins a variable of each level in "$P.$L".
    addText("param_actions",
        "<?xml version=\"1.0\"?>\n<rootnode>\n"
        "  <param_reseter param=\"Volume\" value=\"0.5\"/>\n"
        "  <array>\n    <replace src=\"$N\" from=\"1\" to=\"4\">\n"
        "      <item src=\"$P\" dest=\"Pdl[$N]\"/>\n    </replace>\n"
        "    <actions>\n      <param_info_modifier param=\"$P\" target=\"Mic[$N].Level\"/>\n"
        "      <array><replace src=\"$L\" from=\"a\" to=\"c\"/>\n"
        "        <actions><param_reseter param=\"$P.$L\"/></actions></array>\n"
        "    </actions>\n  </array>\n</rootnode>\n");
    // The description target's folder holds tone.wav, grand.record, sound.fxp and
    // notes.bin.
    addText("bank_description",
        "# a small bank\n[bank]\ntitle = Seed bank\ndate = 2026/12/14\nnumber = 7\n\n"
        "[samples]\nname = pedals\nitem = 2 0 tone.wav 0.5\nitem = 3 1 tone.wav\n\n"
        "[instrument]\nentry = Grand D\nsamples = pedals\nfamily = grand\nname = d\ndisplay = Grand D\n"
        "velocityScale = 1.8\n\n"
        "[instrument]\nentry = Recorded\nsamples = pedals\nrecord = grand.record\n\n"
        "[preset]\nname = Concert\ninstrument = Grand D\nlastDamper = -1\nunisonFine = 1\n\n"
        "[preset]\nname = From file\nsettings = sound.fxp\ncopyright = (c) seed \\# one\n\n"
        "[reverb]\nname = Hall\nkey = hall-1\nkind = 3\nfactor = 0.5\nentry = Small hall | 0.1 2 3 4 5 6 7 8\n\n"
        "[blob]\nname = notes\nfile = notes.bin\n");
}

// The editor side's readers: the product's mapping file, mapping shapes with host
// changes, a preset's information, and a presets folder's database and playlist
// file as the browser writes them.
void editorFiles()
{
    const std::filesystem::path resources = std::filesystem::path(NORVAK_PRODUCT_DESCRIPTION).parent_path();
    add("param_mapping_file", fileBytes((resources / "mapping.pref.xml").string()));
    addText("param_mapping_file",
        "<rootnode><block name=\"B\"><dest name=\"Volume\"/><dest name=\"Dynamics\"/></block>"
        "<param name=\"Knob\" dest_slot=\"0\" allow_empty=\"1\"><block name=\"B\"/></param></rootnode>");

    // A chain 700 -> 701 -> 702 (the first pair modulated), 703 fanning out to three
    // and a controller helper on 701; then host changes, hostile values among them.
    add("mapping_propagation", {2, 0, 1, 1, 1, 1, 2, 3, 3, 4, 5, 6, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 20, 200, 0, 0, 100, 240, 50, 1, 250, 3, 251, 0, 255});
    // One source fanning out to three, changed three times.
    add("mapping_propagation",
        {0, 5, 3, 6, 7, 8, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 128, 5, 7, 6, 0});

    // Appends a text behind a one-byte length, so a text must stay below 256 bytes or its length
    // would be cut. The longest one used here, the two-line comment, has 28.
    auto text = [](Bytes& out, const std::string& t) {
        out.push_back(static_cast<uint8_t>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
    };
    for (uint8_t choice : {0, 1}) {
        Bytes info{choice};
        for (const char* field : {"Evening", "Pack", "Standard", "Someone", "A soft grand\nfor the evening"})
            text(info, field);
        // A 2 goes before two single texts, and below a 1 goes before one pair of texts.
        info.push_back(2);
        text(info, "Bright");
        text(info, "Warm");
        info.push_back(1);
        text(info, "Room");
        text(info, "Studio A");
        info.push_back(1);
        const std::string search = "even";
        // The search text comes last and has no length byte; only the end of the seed ends it.
        info.insert(info.end(), search.begin(), search.end());
        add("preset_metadata", info);
    }

    {
        kelm::fuzzing::PresetFolder folder("seed-playlists");
        Norvak::JuceNorvakLib::PresetBrowserController& browser = folder.Browser();
        browser.SetPlaylist("Seed", 5);
        for (size_t i = 0; i < folder.presets.size(); ++i)
            browser.SetPlaylistEntry(folder.presets[i], 5, static_cast<int32_t>(i));
        // The save is checked because fileBytes would quietly turn a missing file into an empty
        // seed.
        fuzzing::require(browser.SavePlaylistFile(), "the playlist file cannot be written");
        add("playlist_file", fileBytes(folder.PlaylistFile()));
    }
    {
        // The rows name the folder as the target moves them ("/srv/fuzz-db1/top").
        kelm::fuzzing::PresetFolder folder("seed-db");
        // The browser is asked for only so that it fills its database, then dropped, so that it
        // does not hold the file while the rows are changed below.
        folder.Browser();
        folder.browser.reset();
        const std::string database = folder.root + "/db.db3";
        {
            Norvak::JuceNorvakLib::Database db(database, {"libsqlite3.so.0"});
            db.execute("UPDATE Preset_Id SET file_path = replace(file_path, ?, '/srv/fuzz-db1/top')", {folder.root});
            // A committed change may still sit in SQLite's write-ahead log. The full checkpoint
            // moves it into the main file, the only one read below; without it the seed could lack
            // the new paths.
            db.CheckpointWal(Norvak::JuceNorvakLib::Database::kCheckpointFull);
        }
        // One zero byte goes in front, so the database image starts at offset 1 of the seed.
        Bytes db{0};
        const Bytes file = fileBytes(database);
        db.insert(db.end(), file.begin(), file.end());
        add("preset_db", db);
    }
}

// The widget targets: for each curve editor the kind of data its tests use, and
// for each element a few attributes as the gallery sets them.
void widgets()
{
    const auto floats = [](std::vector<float> v) {
        Bytes b(v.size() * 4);
        std::memcpy(b.data(), v.data(), b.size());
        return b;
    };
    const auto& editors = fuzzing::CurveEditors();
    for (size_t e = 0; e < editors.size(); ++e) {
        const fuzzing::CurveEditorSpec& spec = editors[e];
        // Two seeds for each of the eight editors, a full one and a sparse one.
        for (const bool sparse : {false, true}) {
            fuzzing::CurveInput in;
            in.editor = e;
            // Each data parameter must get exactly one block, even an empty one, because the
            // decoder reads a length for each and a missing block would shift all that follows.
            // Empty blocks go to the note curve's second parameter. For the point editors, block k
            // has x = k / 4.
            for (size_t k = 0; k < spec.data.size(); ++k) {
                const std::string& name = spec.name;
                if (name == "note-curve" && k == 0) { // the note record: count, x[32], y[32], tension[31]
                    // 96 floats are the count, 32 x, 32 y and 31 tensions, so x starts at index 1,
                    // y at 33 and tension at 65. Everything not set below stays at 0.5.
                    std::vector<float> record(96, 0.5f);
                    const float x[3] = {0, 0.5f, 1}, y[3] = {0.2f, 0.8f, 0.4f};
                    const int32_t count = sparse ? 2 : 3;
                    for (int i = 0; i < 3; ++i) {
                        record[size_t(1 + i)] = x[i];
                        record[size_t(33 + i)] = y[i];
                    }
                    // The count is an integer, so it is copied over the first four bytes after the
                    // floats are laid out; stored as a float it would have another bit pattern. In
                    // the sparse record it is 2 although three points are written.
                    Bytes bytes = floats(record);
                    std::memcpy(bytes.data(), &count, 4);
                    in.data.push_back(bytes);
                } else if (name == "multipoint" || name == "tarn") // a point: x, y
                    in.data.push_back(floats({float(k) / 4, sparse ? 1.0f : 0.5f}));
                else if (name.rfind("curve", 0) == 0)
                    in.data.push_back(floats(std::vector<float>(sparse ? 3 : 16, 0.25f)));
                else
                    in.data.push_back({});
            }
            // The full seed steps through 0, 1/6 and so on up to 1, then starts again. At k = 3
            // the value 0.5 is encoded as 32768, the bytes 0 and 128.
            for (size_t k = 0; k < spec.values.size(); ++k)
                in.values.push_back(sparse ? 0.0f : float(k % 7) / 6.0f);
            add("curve_data", fuzzing::EncodeCurveInput(in));
        }
    }
    // The piano rolls: blocks of the right sizes with notes, one running past its
    // row, values past 1 and a pointer gesture; then the same with blocks of other
    // sizes, which the roll refuses.
    const auto& rolls = fuzzing::PianoRollEditors();
    for (size_t e = 0; e < rolls.size(); ++e) {
        const fuzzing::CurveEditorSpec& spec = rolls[e];
        for (const bool wrongSizes : {false, true}) {
            fuzzing::CurveInput in;
            in.editor = e;
            for (const int32_t id : spec.data) {
                size_t bytes = 0;
                for (const auto& [sized, size] : spec.sizes)
                    if (sized == id)
                        bytes = size;
                // Sizes are in bytes and blocks in floats: 256 bytes give 64 floats, and the wrong
                // size has one more, 65. A parameter without a listed size would start from zero.
                std::vector<float> block(bytes / 4 + (wrongSizes ? 1 : 0), 0.0f);
                if (id == 1003 && block.size() >= 8) { // notes: one of 2 steps, one past the row's end
                    block[1] = 2.0f;
                    // With 64 floats this is index 62, the last step but one of the fourth row of
                    // 16. Two steps are left there, so a length of 5 runs over the end. The size
                    // check above keeps both indices inside the block.
                    block[block.size() - 2] = 5.0f;
                } else if (id == 1004 || id == 1005) {
                    for (size_t i = 0; i < block.size(); ++i)
                        block[i] = float(i % 5) * 0.5f;
                } else {
                    // The polyrhythm roll's blocks for each row: two rows give 0.5 and 1.5.
                    for (size_t i = 0; i < block.size(); ++i)
                        block[i] = float(i) + 0.5f;
                }
                in.data.push_back(floats(block));
            }
            for (size_t k = 0; k < spec.values.size(); ++k)
                in.values.push_back(k % 2 ? 0.6f : 1.0f);
            // The first byte holds Alt for the right sizes and the right button for the wrong
            // ones; three points follow. A byte b stands for (b - 32) / 192, so 60, 60 is about
            // 0.15 across and down, while 250, 10 is about 1.14 and -0.11, past the right edge and
            // above the top.
            in.rest = {uint8_t(wrongSizes ? 1 : 2), 60, 60, 120, 100, 250, 10};
            add("piano_roll_data", fuzzing::EncodeCurveInput(in));
        }
    }
    // Keyboard folders: a head (kind and flags, first note, key count, x scale) and
    // the files, one a line.
    {
        // The braces build the head from single characters, so a zero byte is kept and not taken
        // as the end of the text. The last one, 16, gives an x scale of 0.25 + 16 / 64 = 0.5.
        const auto keyboard = [](char kind, char first, char count, const std::string& files) {
            addText("keyboard_folder", std::string{kind, first, count, char(16)} + files);
        };
        // Up and down pictures for notes 60 to 64, ten files. The bounds are 6 apart, the width of
        // the picture the target writes: note 60 has 0 and 6, note 64 has 24 and 30.
        std::string image;
        for (int note = 60; note < 65; ++note)
            for (const char* state : {"up", "down"})
                image += std::string("key_") + state + "_" + std::to_string(note) + "_bounds_" +
                    std::to_string((note - 60) * 6) + "_" + std::to_string((note - 59) * 6) + ".png\n";
        keyboard(0, 60, 5, image);
        // Kind 2 turns transparency on, and the leading '#' makes the target write a file that is
        // no picture. The next seed has a key state that is neither up nor down.
        keyboard(2, 60, 5, image + "#key_up_65_bounds_30_36.png\n");
        keyboard(0, 60, 5, image + "key_sideways_61_bounds_0_1.png\n");
        std::string eight;
        // Each key is a subfolder with eight positions, such as key_60/pos_1_x_0.png, so two keys
        // make sixteen files.
        for (int note = 60; note < 62; ++note)
            for (int position = 1; position <= 8; ++position)
                eight += "key_" + std::to_string(note) + "/pos_" + std::to_string(position) + "_x_" +
                    std::to_string((note - 60) * 6) + ".png\n";
        keyboard(1, 60, 2, eight);
        // Kind 5 is the eight-position keyboard (bit 0) with fit (bit 2), here with a ninth
        // position; the seed after it adds a folder not named like a key.
        keyboard(5, 60, 2, eight + "key_61/pos_9_x_0.png\n");
        keyboard(1, 60, 2, eight + "notakey/pos_1_x_0.png\n");
    }
    const std::vector<std::string> attributes[] = {
        {"text=Play", "img-on=", "monostable=1", "text-color-active=0xFFFF0000", "icon=play"},
        {"icon-x=2", "icon-size=12", "vertical-icon=1", "text=Icon"},
        {"nb-char-max=4", "item-height=18", "header=Choose", "uses-icon=0"},
        {"data-type=dec", "editable=1", "max-length=8", "text=12"},
        {"bg-color=0xFF000000", "fg-color=0xFFFFFFFF", "type=fader", "bipolar=1"},
        {"bg-color=0xFF000000", "fg-color=0xFF40C0FF", "bipolar=1"},
        {"text-color=0xFFFFFFFF", "decimals=2"},
        {"image=img/dial_4.png"},
        {"color=0xFFFFFFFF"},
        {"fg-color=0xFFFF0000"},
        {"segment-color=0xFF40C0FF", "max-points=4"},
        {"color=0xFF00FF00"},
        {"style=kVerticalFaderAndBar", "bg-color=0xFF000000", "fg-color=0xFFFFFFFF", "origin=0.5", "inner-width=0.5",
            "show-ghost=1"},
        {"style=kDraggableText", "type-value=1", "discrete-value-offset=1", "focused-bg-color=0xFF202020",
            "focused-border-color=0xFFFFFFFF"},
        {"image=img/dial_4.png", "style=kHorizontalBar", "mapping-min=0", "mapping-max=10", "mapping-precision=1"},
        {"image=img/dial_4.png", "hover-image=img/dial_4.png", "hit-radius=0.25"},
        {"disc_color=0xFFE8A33D", "bipolar=1", "circular=1", "automatic-reset-ms=100"},
        {"fg-color=0xFFE8A33D", "bg-color=0xFF202020"},
        {"time-ms=200", "bg-color=0xFFE8A33D"},
        {"image=bitmap/widgets/1x/drawbars/1.png", "nb-sliders=2"},
        {"time-to-zero=200", "scale-width=4", "scale-marks=-6,-20"},
    };
    // A row's index becomes the seed's first byte, which picks the element, so the rows must keep
    // the order of AttributeElements. The 21 rows reach from the button to the vumeter; the three
    // elements after it get no seed here.
    for (size_t e = 0; e < std::size(attributes); ++e) {
        std::string text(1, char(e));
        for (const auto& line : attributes[e])
            text += line + "\n";
        addText("widget_attributes", text);
    }
    // Numbers that are none (0/0) or that no int holds, for the attributes the
    // widgets keep as whole numbers; mixing the seeds carries them to the others.
    const std::pair<int, std::vector<std::string>> numbers[] = {
        {2, {"item-height=0/0", "nb-char-max=-99999999999"}},
        {3, {"max-length=0-9999999999", "discrete-offset=0/0"}},
        {12, {"automatic-reset-ms=-99999999999", "fader-cursor-size=0/0"}},
        {20, {"time-to-zero=0/0", "scale-width=0-9999999999", "image-nb=-1e300"}},
    };
    // These first bytes are positions in AttributeElements as well: 2 is the combobox, 3 the
    // textbox, 12 the knob and 20 the vumeter.
    for (const auto& [element, lines] : numbers) {
        std::string text(1, char(element));
        for (const auto& line : lines)
            text += line + "\n";
        addText("widget_attributes", text);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    // Set before any generator runs, so that an internal or fatal engine report aborts the run
    // instead of leaving a doubtful seed.
    fuzzing::installFindingHook();
    const std::filesystem::path root(argv[1]);
    std::filesystem::create_directories(root);
    records();
    banks();
    samples();
    basics(root);
    mappingFiles();
    texts();
    editorFiles();
    engineStates();
    controllerStates();
    processorStates();
    widgets();
    // Numbering starts at 0 in each target's folder. A file of the same name is overwritten, but
    // higher numbers left by an earlier, longer run stay.
    for (const auto& [target, seeds] : g_seeds) {
        std::filesystem::create_directories(root / target);
        for (size_t i = 0; i < seeds.size(); ++i) {
            std::ofstream out(root / target / ("seed-" + std::to_string(i)), std::ios::binary);
            out.write(reinterpret_cast<const char*>(seeds[i].data()), std::streamsize(seeds[i].size()));
        }
    }
    return 0;
}
