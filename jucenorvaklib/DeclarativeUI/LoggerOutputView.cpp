/*
 * Takes log lines from the writers' threads to a code editor on the message thread. Write only
 * pushes into the ring; the timer calls Drain, which joins the waiting lines into one insertion at
 * the end of the document. The editor then asks the tokeniser for the type of each line, an index
 * into the two level tables, to choose its colour.
 */
#include "LoggerOutputView.h"

#include "Skin/JuceText.h"

namespace Norvak::JuceNorvakLib {

const std::string LoggerOutputView::ELEMENT = "logger_output";

namespace {
const char* const kLevelNames[] = {"debug", "info", "notice", "warning", "error", "except", "assert"};
// ARGB values, matched to kLevelNames by index; both loops over the tables count to 7, so a new
// level needs a change in all these places.
const juce::uint32 kLevelColours[] = {0xff0000ff, 0xff000000, 0xff000000, 0xffffa500, 0xffff0000, 0xff800080, 0xffff0000};
} // namespace

int LoggerOutputView::CodeTok::TypeOf(const juce::String& line, int previous)
{
    // The loop runs on after a match, so the highest index wins, wherever the names stand in the
    // text: "error while reading info" gives 4, not 1.
    int type = -1;
    for (int i = 0; i < 7; ++i)
        if (line.contains(kLevelNames[i])) type = i; // own text: the level names
    return type < 0 ? previous : type;
}

int LoggerOutputView::CodeTok::readNextToken(juce::CodeDocument::Iterator& source)
{
    juce::String line;
    while (!source.isEOF()) {
        const juce::juce_wchar c = source.peekNextChar();
        if (c == '\n' || c == '\r') break;
        line += juce::String::charToString(source.nextChar());
    }
    while (!source.isEOF() && (source.peekNextChar() == '\n' || source.peekNextChar() == '\r')) source.skip();
    // Remembering the type lets a line without a level name, such as the second line of an error,
    // keep the colour of the line before.
    lastType = TypeOf(line, lastType);
    return lastType;
}

juce::CodeEditorComponent::ColourScheme LoggerOutputView::CodeTok::getDefaultColourScheme()
{
    juce::CodeEditorComponent::ColourScheme scheme;
    for (int i = 0; i < 7; ++i) scheme.set(kLevelNames[i], juce::Colour(kLevelColours[i])); // own text: the level names
    return scheme;
}

LoggerOutputView::LoggerOutputView(const std::string& title) : SmartComponent(title)
{
    editor = std::make_unique<juce::CodeEditorComponent>(document, &tokeniser);
    addAndMakeVisible(*editor);
    // Other threads may call Write from here on; the ring, a member, is already built.
    CLog::AttachOutput(this);
    startTimer(kDrainMilliseconds);
}

LoggerOutputView::~LoggerOutputView()
{
    // After DetachOutput returns, no writer is inside Write any more; the output
    // attached before the view is the log's again.
    CLog::DetachOutput(this);
    stopTimer();
}

void LoggerOutputView::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    if (editor) editor->setBounds(0, 0, getWidth(), getHeight());
}

void LoggerOutputView::Write(const std::string& line)
{
    // The result can be ignored because the ring counts a refused line itself, and Drain reports
    // it.
    ring.Push(line);
}

int LoggerOutputView::Drain()
{
    int moved = 0;
    juce::String text;
    while (ring.Pop([&](std::string_view line) {
        text += ToJuceString(line);
        // A line the ring has cut to 511 bytes has lost its line break, so it is put back here.
        if (line.empty() || line.back() != '\n') text += "\n";
    }))
        ++moved;
    if (const uint64_t dropped = ring.TakeDropped()) {
        droppedTotal += dropped;
        text += "[LOG] " + juce::String(static_cast<juce::int64>(dropped)) + " lines dropped: the log view's queue was full\n";
    }
    if (text.isNotEmpty()) document.insertText(document.getNumCharacters(), text);
    return moved;
}

void LoggerOutputView::timerCallback()
{
    try {
        Drain();
    } catch (...) {
        // A failed insertion loses these lines only.
    }
}

} // namespace Norvak::JuceNorvakLib
