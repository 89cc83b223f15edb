// The log view: lines from any thread reach the document through the queue, each
// coloured by its level.
#include "DeclarativeUI/LoggerOutputView.h"
#include "tests/support/JuceGui.h"

#include <atomic>
#include <thread>
#include <vector>

namespace Norvak::test {
namespace {

using JuceNorvakLib::LoggerOutputView;

TEST(LoggerOutputView, LineTypeIsTheLastLevelNameFound)
{
    const struct {
        const char* line;
        int previous;
        int type;
    } cases[] = {
        {"[LOG] 12 t gui info hello", 0, 1},
        {"[LOG] 12 t gui info an error here", 0, 4},
        {"[LOG] 12 t gui debug", 4, 0},
        {"[LOG] 12 t gui warning", 0, 3},
        {"[LOG] 12 t gui except", 0, 5},
        {"a continuation line", 3, 3},
        {"assert and debug", 0, 6},
    };
    for (const auto& c : cases) EXPECT_EQ(LoggerOutputView::CodeTok::TypeOf(c.line, c.previous), c.type) << c.line;
    LoggerOutputView::CodeTok tok;
    const auto scheme = tok.getDefaultColourScheme();
    ASSERT_EQ(scheme.types.size(), 7);
    EXPECT_EQ(scheme.types[1].colour, juce::Colour(0xff000000));
    EXPECT_EQ(scheme.types[3].colour, juce::Colour(0xffffa500));
    EXPECT_EQ(scheme.types[4].colour, juce::Colour(0xffff0000));
}

TEST(LoggerOutputView, QueuedLinesReachTheDocumentOnDrain)
{
    LoggerOutputView view("log");
    view.Write("[LOG] first info\n");
    view.Write("[LOG] second error");
    EXPECT_EQ(view.GetDocument().getNumCharacters(), 0); // nothing touched the document yet
    EXPECT_EQ(view.Drain(), 2);
    EXPECT_EQ(view.GetDocument().getAllContent(), "[LOG] first info\n[LOG] second error\n");
}

TEST(LoggerOutputView, FullQueueCountsTheDroppedLines)
{
    LoggerOutputView view("log");
    const size_t total = 1100;
    for (size_t i = 0; i < total; ++i) view.Write("[LOG] x notice line " + std::to_string(i));
    EXPECT_EQ(view.Drain(), 1024);
    EXPECT_EQ(view.GetDroppedTotal(), total - 1024);
    EXPECT_TRUE(view.GetDocument().getAllContent().contains("76 lines dropped"));
}

// Four threads log at once while the view is open and the message thread drains;
// every line is shown or counted as dropped, and the writers never wait on the
// message thread.
TEST(LoggerOutputView, LogStormFromFourThreads)
{
    LoggerOutputView view("log");
    constexpr int kThreads = 4, kLines = 5000;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) view.Write("[LOG] storm " + std::to_string(t) + " info " + std::to_string(i));
            --running;
        });
    int shown = 0;
    while (running.load() > 0) shown += view.Drain();
    for (auto& w : writers) w.join();
    shown += view.Drain();
    EXPECT_EQ(static_cast<uint64_t>(shown) + view.GetDroppedTotal(), static_cast<uint64_t>(kThreads * kLines));
    EXPECT_GT(shown, 0);
}

} // namespace
} // namespace Norvak::test
