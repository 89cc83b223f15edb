// A view of the process's log inside the editor ("logger_output"): every line the
// logger writes, from any thread, coloured by its level. Writers only queue the
// line in a bounded lock-free ring; a message-thread timer moves the queued lines
// into the document (and notes how many a full ring dropped). The view is the
// logger's output from its construction to its destruction.
#pragma once

#include "Log.h"
#include "LogLineRing.h"
#include "SmartComponent.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <string>

namespace Norvak::JuceNorvakLib {

class LoggerOutputView : public DeclarativeUI::SmartComponent, public CLog::Output, private juce::Timer {
public:
    static const std::string ELEMENT;
    static constexpr int kDrainMilliseconds = 50;

    // One token is one line; its type is the last level name found in it.
    class CodeTok : public juce::CodeTokeniser {
    public:
        int readNextToken(juce::CodeDocument::Iterator& source) override;
        juce::CodeEditorComponent::ColourScheme getDefaultColourScheme() override;
        // The level of a line: the last level name in it, else `previous`.
        static int TypeOf(const juce::String& line, int previous);

    private:
        int lastType = 0;
    };

    explicit LoggerOutputView(const std::string& title);
    ~LoggerOutputView() override;

    void ResizeChildren() override;
    // Any thread: queues the line.
    void Write(const std::string& line) override;
    // Message thread: moves the queued lines into the document; the number moved.
    int Drain();

    const juce::CodeDocument& GetDocument() const { return document; }
    juce::CodeEditorComponent& GetEditor() { return *editor; }
    uint64_t GetDroppedTotal() const { return droppedTotal; }

private:
    void timerCallback() override;

    CodeTok tokeniser;
    juce::CodeDocument document;
    std::unique_ptr<juce::CodeEditorComponent> editor;
    LogLineRing<> ring;
    uint64_t droppedTotal = 0;
};

} // namespace Norvak::JuceNorvakLib
