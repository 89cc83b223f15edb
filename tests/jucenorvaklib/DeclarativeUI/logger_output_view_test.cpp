// The log view: lines from any thread reach the document through the queue, each
// coloured by its level.
#include "DeclarativeUI/LoggerOutputView.h"
#include "tests/support/JuceGui.h"
#include "tests/support/LogCapture.h"

#include <atomic>
#include <memory>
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

// The view takes the log's lines while it is open and gives them back to the
// output attached before it when it goes, whichever of two views goes first.
TEST(LoggerOutputView, AClosedViewGivesTheLogBackToTheOutputBeforeIt)
{
    LogCapture capture({"viewtest"});
    const auto logged = [](const char* text) {
        CLog::Log("viewtest", CLog::eError, text);
        CLog::Flush();
    };
    {
        auto first = std::make_unique<LoggerOutputView>("first");
        auto second = std::make_unique<LoggerOutputView>("second");
        logged("while both are open");
        EXPECT_EQ(second->Drain(), 1);
        EXPECT_EQ(first->Drain(), 0);
        first.reset();
        logged("after the first went");
        EXPECT_EQ(second->Drain(), 1);
    }
    EXPECT_FALSE(capture.Contains("while both are open"));
    logged("after both went");
    EXPECT_TRUE(capture.Contains("after both went"));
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
