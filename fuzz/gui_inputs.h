// The inputs of the widget targets, shared with the seed generator: which editors
// and elements they drive, and how an input's bytes map onto them.
//
// curve_data: byte 0 picks the editor; then, for each of its data parameters, a
// 16-bit little-endian length and that many bytes; then, for each of its value
// parameters, a 16-bit fraction of the normalised range. Missing bytes read as zero.
//
// widget_attributes: byte 0 picks the element; the rest are lines "name=value",
// each an attribute of the element (the name is kept to the characters a name may
// hold, the value is escaped).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelm::fuzzing {

struct CurveEditorSpec {
    const char* name;
    std::string element;
    int w, h;
    std::vector<int32_t> data; // ids of data parameters
    std::vector<int32_t> values; // ids of value parameters
    std::vector<std::pair<int32_t, int>> discrete; // ids with their number of items
    std::vector<std::pair<int32_t, size_t>> sizes; // data parameters' sizes when the editor is built
};

inline std::string ListedParams(int32_t first, int count, const std::vector<std::pair<int, std::string>>& titles = {})
{
    std::string e;
    for (int k = 0; k < count; ++k) {
        e += "<multiple_params param='" + std::to_string(first + k) + "'";
        for (const auto& [at, title] : titles)
            if (at == k)
                e += " title='" + title + "'";
        e += "/>";
    }
    return e;
}

inline std::vector<int32_t> Ids(int32_t first, int count)
{
    std::vector<int32_t> ids;
    for (int k = 0; k < count; ++k)
        ids.push_back(first + k);
    return ids;
}

inline std::vector<int32_t> Join(std::vector<int32_t> a, const std::vector<int32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline const std::vector<CurveEditorSpec>& CurveEditors()
{
    static const std::vector<CurveEditorSpec> editors = {
        {"note-curve",
            "<notecurveeditor title='W' x='0' y='0' w='400' h='264' segment-color='0xFF40C0FF' max-points='5'>" +
                ListedParams(1000, 128) + ListedParams(2000, 2) + "</notecurveeditor>",
            400, 264, {2000, 2001}, Ids(1000, 128), {}},
        {"multisegment",
            "<multisegment title='W' x='0' y='0' w='300' h='264' segment-color='0xFF40C0FF' max-points='4'>" +
                ListedParams(100, 15,
                    {{11, "EnvelopLastActivePointIndex"}, {12, "Added Point"}, {13, "Edited X"}, {14, "Edited Point"}}) +
                "</multisegment>",
            300, 264, {}, Ids(100, 15), {{111, 4}, {114, 4}}},
        {"multipoint",
            "<multipointenvelopeditor title='W' x='0' y='0' w='200' h='164' segment-color='0xFF40C0FF' max-points='4' "
            "cursor-rate='50'>" +
                ListedParams(200, 8, {{7, "EnvelopLastActivePointIndex"}}) +
                "<multiple_params param='0' title='Gate'/></multipointenvelopeditor>",
            200, 164, Ids(200, 4), Join(Ids(204, 4), {0}), {}},
        {"tarn",
            "<tarn_multipointenvelopeditor title='W' x='0' y='0' w='400' h='200' segment-color='0xFFFF4020' param='310' "
            "max-points='5'>" +
                ListedParams(300, 10, {{9, "EnvelopLastActivePointIndex"}}) + "</tarn_multipointenvelopeditor>",
            400, 200, Ids(300, 5), Ids(305, 6), {}},
        {"curve-editor",
            "<curve-editor title='W' x='0' y='0' w='240' h='100' color='0xFFFFFFFF'>" +
                ListedParams(400, 4, {{0, "Curve"}, {1, "Quantization"}, {2, "Remanence"}, {3, "Tracking"}}) +
                "</curve-editor>",
            300, 200, {400, 402}, {401, 403}, {}},
        {"curve-small-view",
            "<curve-small-view title='W' x='0' y='0' w='480' h='100' color='0xFFFFFFFF'>" +
                ListedParams(400, 4, {{0, "Curve"}, {1, "Quantization"}, {2, "Remanence"}, {3, "Tracking"}}) +
                "</curve-small-view>",
            480, 200, {400, 402}, {401, 403}, {}},
        {"velocity-curve",
            "<velocitycurveeditor title='W' x='0' y='0' w='200' h='100' fg-color='0xFFFF0000'>" +
                ListedParams(1000, 128) + ListedParams(2000, 1) + ListedParams(3000, 40) + "</velocitycurveeditor>",
            200, 200, {}, Join(Join(Ids(1000, 128), {2000}), Ids(3000, 40)), {}},
        {"param-eq",
            "<param-eq title='W' x='0' y='0' w='600' h='301' color='0xFF00FF00'>" + ListedParams(100, 19) +
                "</param-eq>",
            600, 400, {}, Ids(100, 19), {{118, 5}}},
    };
    return editors;
}

// piano_roll_data: the piano rolls' data and values as curve_data has them, then
// the rest of the input drives the pointer: a byte of buttons and keys (bit 0 the
// right button, bit 1 Alt, bit 2 Shift), then points of two bytes (x, y), each
// byte b standing for (b - 32) / 192 of the width (height), so that points fall
// before, inside and past the grid. Roles by id: 1000 + the role's index.
inline std::string PianoRollParams(const std::vector<int>& roles)
{
    static const char* const names[] = {"IsRunning", "PositionPointerCurrentStep", "PositionPointerInStep",
        "SequencerState", "SequencerParam1State", "SequencerParam2State", "TrackLength", "SequencerPolyrhythm", "OnOff"};
    std::string e;
    for (const int role : roles)
        e += "<multiple_params param='" + std::to_string(1000 + role) + "' title='" + names[role] + "'/>";
    return e;
}

inline const std::vector<CurveEditorSpec>& PianoRollEditors()
{
    static const std::vector<CurveEditorSpec> editors = {
        {"pianoroll",
            "<pianoroll title='W' x='0' y='0' w='320' h='80' rows-count='4' steps-count='16' show-param-in-step='1' "
            "show-param2-as-velocity='1' color-key-rows='1'>" +
                PianoRollParams({0, 1, 2, 3, 4, 5, 6, 8}) + "</pianoroll>",
            320, 80, {1003, 1004, 1005}, {1000, 1001, 1002, 1006, 1008}, {{1006, 16}},
            {{1003, 256}, {1004, 256}, {1005, 256}}},
        {"pianoroll-notes",
            "<pianoroll title='W' x='0' y='0' w='160' h='60' rows-count='3' steps-count='8' show-param-in-step='1' "
            "show-param1-as-note='1' edit='1' enable-step-edit='0' show-selected-step='0'>" +
                PianoRollParams({0, 1, 2, 3, 4, 8}) + "</pianoroll>",
            160, 60, {1003, 1004}, {1000, 1001, 1002, 1008}, {}, {{1003, 96}, {1004, 96}}},
        {"pianoroll-polyrhythm",
            "<pianoroll title='W' x='0' y='0' w='160' h='40' rows-count='2' steps-count='8'>" +
                PianoRollParams({0, 1, 2, 3, 6, 7}) + "</pianoroll>",
            160, 40, {1003, 1001, 1002, 1006}, {1000, 1007}, {},
            {{1003, 64}, {1001, 8}, {1002, 8}, {1006, 8}}},
    };
    return editors;
}

struct CurveInput {
    size_t editor = 0;
    std::vector<std::vector<uint8_t>> data;
    std::vector<float> values;
    std::vector<uint8_t> rest; // the bytes after the values
};

inline CurveInput DecodeCurveInput(const uint8_t* bytes, size_t size,
    const std::vector<CurveEditorSpec>& editors = CurveEditors())
{
    size_t at = 0;
    const auto next = [&]() -> uint8_t { return at < size ? bytes[at++] : 0; };
    CurveInput in;
    in.editor = next() % editors.size();
    const CurveEditorSpec& spec = editors[in.editor];
    for (size_t k = 0; k < spec.data.size(); ++k) {
        const size_t length = next() | size_t(next()) << 8;
        const size_t take = std::min(length, size - std::min(at, size));
        in.data.emplace_back(bytes + at, bytes + at + take);
        at += take;
    }
    for (size_t k = 0; k < spec.values.size(); ++k) {
        const unsigned fraction = next() | unsigned(next()) << 8;
        in.values.push_back(float(fraction) / 65535.0f);
    }
    if (at < size)
        in.rest.assign(bytes + at, bytes + size);
    return in;
}

inline std::vector<uint8_t> EncodeCurveInput(const CurveInput& in)
{
    std::vector<uint8_t> out{uint8_t(in.editor)};
    for (const auto& block : in.data) {
        out.push_back(uint8_t(block.size()));
        out.push_back(uint8_t(block.size() >> 8));
        out.insert(out.end(), block.begin(), block.end());
    }
    for (const float v : in.values) {
        const auto fraction = unsigned(std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f);
        out.push_back(uint8_t(fraction));
        out.push_back(uint8_t(fraction >> 8));
    }
    out.insert(out.end(), in.rest.begin(), in.rest.end());
    return out;
}

// The elements whose attributes the attribute target sets: the opening of the tag
// (without its end), the rest after the attributes, and the editor's size.
struct ElementSpec {
    const char* name;
    std::string open, close;
};

inline const std::vector<ElementSpec>& AttributeElements()
{
    static const std::vector<ElementSpec> elements = {
        {"button", "<button title='W' x='0' y='0' w='40' h='20'", "/>"},
        {"icon-button", "<icon-button title='W' x='0' y='0' w='40' h='20' icon='x'", "/>"},
        {"combobox", "<combobox title='W' x='0' y='0' w='40' h='20' param='5'",
            "><submenu title='S' display-order='3'/></combobox>"},
        {"textbox", "<textbox title='W' x='0' y='0' w='40' h='20' param='6'", "/>"},
        {"softbar", "<softbar title='W' x='0' y='0' w='20' h='100' param='7'", "/>"},
        {"softknob", "<softknob title='W' x='0' y='0' w='64' h='64' param='7'", "/>"},
        {"textslider", "<textslider title='W' x='0' y='0' w='64' h='20' param='7'", "/>"},
        {"imageslider", "<imageslider title='W' x='0' y='0' w='48' h='48' param='7'", "/>"},
        {"curve-editor", "<curve-editor title='W' x='0' y='0' w='240' h='100'",
            "><multiple_params param='400' title='Curve'/></curve-editor>"},
        {"basiccurveeditor", "<basiccurveeditor title='W' x='0' y='0' w='200' h='100'", "/>"},
        {"multisegment", "<multisegment title='W' x='0' y='0' w='300' h='264'",
            ">" + ListedParams(100, 15, {{11, "EnvelopLastActivePointIndex"}}) + "</multisegment>"},
        {"param-eq", "<param-eq title='W' x='0' y='0' w='600' h='301'", ">" + ListedParams(100, 19) + "</param-eq>"},
        {"knob", "<knob title='W' x='0' y='0' w='48' h='48' param='7'", "/>"},
        {"fader", "<fader title='W' x='0' y='0' w='20' h='100' param='5'", "/>"},
        {"double_knob", "<double_knob title='W' x='0' y='0' w='48' h='48' param='7'",
            "><multiple_params param='7'/><multiple_params param='8'/></double_knob>"},
        {"hoverable_knob", "<hoverable_knob title='W' x='0' y='0' w='48' h='48' param='7'", "/>"},
        {"opengl_knob", "<opengl_knob title='W' x='0' y='0' w='48' h='48' param='7'", "/>"},
        {"vocalfilter", "<vocalfilter title='W' x='0' y='0' w='120' h='80' param='7'",
            "><multiple_params param='7'/><multiple_params param='8'/></vocalfilter>"},
        {"xyparameterpin", "<xyparameterpin title='W' x='0' y='0' w='16' h='16' param='7'",
            "><multiple_params param='7'/><multiple_params param='8'/></xyparameterpin>"},
        {"corvane-wavedrawer", "<corvane-wavedrawer title='W' x='0' y='0' w='180' h='100' param='7'",
            "><multiple_params param='7'/><multiple_params param='8'/></corvane-wavedrawer>"},
        {"vumeter", "<vumeter title='W' x='0' y='0' w='20' h='100' param='7'", "/>"},
        // Its span ("max_time", required) comes from the input.
        {"timeruler", "<timeruler title='W' x='0' y='0' w='200' h='40' ruler_height='10'", "/>"},
        // The build tree's key pictures (bitmap/keys), 88 keys from A0.
        {"keyboard",
            "<keyboard title='W' x='0' y='0' w='600' h='100' param='1' img-path='bitmap/keys/1x/keyboard' "
            "midi-first='21' nb-keys='88'",
            "/>"},
        {"eight-positions-keyboard",
            "<eight-positions-keyboard title='W' x='0' y='0' w='600' h='100' param='1' img-path='bitmap/keys/1x/eight' "
            "midi-first='21' nb-keys='88'",
            "/>"},
    };
    return elements;
}

// The tuned elements above (their places are the stored inputs' first bytes), then
// every other name of `registered` in its order, each opened with a title, bounds
// and a parameter.
inline std::vector<ElementSpec> WithRegistered(const std::vector<std::string>& registered)
{
    std::vector<ElementSpec> elements = AttributeElements();
    for (const std::string& name : registered) {
        const bool tuned = std::any_of(AttributeElements().begin(), AttributeElements().end(),
            [&](const ElementSpec& e) { return name == e.name; });
        if (!tuned)
            elements.push_back({nullptr, "<" + name + " title='W' x='0' y='0' w='120' h='80' param='7'", "/>"});
    }
    return elements;
}

// The element's XML for an attribute input, byte 0 picking one of `elements`.
inline std::string AttributeElement(const uint8_t* bytes, size_t size, size_t* element,
    const std::vector<ElementSpec>& elements = AttributeElements())
{
    *element = size ? bytes[0] % elements.size() : 0;
    std::string xml = elements[*element].open;
    const std::string text(reinterpret_cast<const char*>(bytes) + (size ? 1 : 0), size ? size - 1 : 0);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t eq = line.find('=');
        std::string name;
        for (const char c : line.substr(0, eq))
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
                name += c;
        // The names the element already carries stay as they are (a repeated
        // attribute is a parse error of its own, not of the widget).
        if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z') || xml.find(" " + name + "='") != std::string::npos)
            continue;
        std::string value;
        for (const char c : eq == std::string::npos ? std::string() : line.substr(eq + 1)) {
            switch (c) {
            case '&': value += "&amp;"; break;
            case '<': value += "&lt;"; break;
            case '\'': value += "&apos;"; break;
            case '"': value += "&quot;"; break;
            case '\0': break;
            default: value += c;
            }
        }
        xml += " " + name + "='" + value + "'";
    }
    return xml + elements[*element].close;
}

} // namespace kelm::fuzzing
