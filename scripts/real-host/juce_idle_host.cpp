// A JUCE host that measures what an idle open editor costs it: the plug-in loaded
// from its VST3 bundle by the framework's own VST3 hosting, an audio thread playing
// blocks of 512 at 48 kHz in real time (real-time priority when the system grants
// it), and three windows of the same length in turn, nothing touched:
//   closed    the plug-in playing, no window;
//   empty     the framework's own empty window of the editor's size;
//   editor    the plug-in's editor in a window of the host.
// For each: the share of a core the process and its message thread used, the
// message thread's wake-ups a second (voluntary context switches), and the
// editor's cost over the empty window. Built and run by scripts/real-host/juce-idle.sh.
// Usage: juce_idle_host BUNDLE [SECONDS]
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

struct Sample {
    double processSeconds = 0; // all threads
    double threadSeconds = 0; // the message thread
    long threadWakeUps = 0;
    long processWakeUps = 0;
};

// utime + stime of a /proc stat line, in seconds.
double StatSeconds(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip; // state .. cmajflt
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long VoluntarySwitches(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    const std::string key = "voluntary_ctxt_switches:";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
    return 0;
}

Sample Now(pid_t messageThread)
{
    Sample s;
    s.processSeconds = StatSeconds("/proc/self/stat");
    const std::string task = "/proc/self/task/" + std::to_string(messageThread);
    s.threadSeconds = StatSeconds(task + "/stat");
    s.threadWakeUps = VoluntarySwitches(task + "/status");
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        s.processWakeUps += VoluntarySwitches((entry.path() / "status").string());
    return s;
}

struct Figures {
    double processPct = 0, threadPct = 0, threadWakeUps = 0, processWakeUps = 0;
};

Figures Between(const Sample& a, const Sample& b, double wall)
{
    return {100.0 * (b.processSeconds - a.processSeconds) / wall, 100.0 * (b.threadSeconds - a.threadSeconds) / wall,
        static_cast<double>(b.threadWakeUps - a.threadWakeUps) / wall,
        static_cast<double>(b.processWakeUps - a.processWakeUps) / wall};
}

void Print(const char* what, const Figures& f)
{
    std::printf("%-7s process %.2f %% of a core, message thread %.2f %%, message thread wake-ups %.0f/s, "
                "process wake-ups %.0f/s\n",
        what, f.processPct, f.threadPct, f.threadWakeUps, f.processWakeUps);
    std::fflush(stdout);
}

// Plays the plug-in in real time: a block every 512 / 48000 s, whatever the time.
class AudioThread {
public:
    explicit AudioThread(juce::AudioPluginInstance& plugin) : plugin(plugin)
    {
        worker = std::thread([this] { Run(); });
    }
    ~AudioThread()
    {
        running = false;
        worker.join();
    }
    std::atomic<long> blocks{0};

private:
    void Run()
    {
        sched_param param{};
        param.sched_priority = 70;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); // granted or not
        juce::AudioBuffer<float> buffer(std::max(2, plugin.getTotalNumOutputChannels()), kBlock);
        juce::MidiBuffer midi;
        const auto period = std::chrono::nanoseconds(1000000000LL * kBlock / kRate);
        auto next = std::chrono::steady_clock::now();
        while (running) {
            buffer.clear();
            midi.clear();
            plugin.processBlock(buffer, midi);
            ++blocks;
            next += period;
            std::this_thread::sleep_until(next);
        }
    }
    static constexpr int kBlock = 512, kRate = 48000;
    juce::AudioPluginInstance& plugin;
    std::atomic<bool> running{true};
    std::thread worker;
};

// A window of the host holding `content` (owned), on the desktop with no
// decoration of its own (the virtual display runs no window manager).
class HostWindow : public juce::Component {
public:
    explicit HostWindow(juce::Component* content) : content(content)
    {
        setOpaque(true);
        addAndMakeVisible(content);
        setSize(content->getWidth(), content->getHeight());
        addToDesktop(0);
        setVisible(true);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }

private:
    std::unique_ptr<juce::Component> content;
};

// The three windows in turn on the message loop, each settling a second before
// its measure; stops the loop after the last.
class Driver : private juce::Timer {
public:
    Driver(juce::AudioPluginInstance& plugin, pid_t messageThread, int seconds)
        : plugin(plugin), messageThread(messageThread), seconds(seconds)
    {
        startTimer(1000);
    }
    int exitCode = 0;

private:
    void timerCallback() override
    {
        stopTimer();
        if (!measuring) {
            start = Now(messageThread);
            startTime = std::chrono::steady_clock::now();
            measuring = true;
            startTimer(seconds * 1000);
            return;
        }
        measuring = false;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
        const Figures f = Between(start, Now(messageThread), wall);
        switch (phase++) {
        case 0: {
            Print("closed", f);
            auto* content = new juce::Component();
            content->setSize(960, 600);
            window = std::make_unique<HostWindow>(content);
            break;
        }
        case 1: {
            Print("empty", f);
            empty = f;
            window.reset();
            juce::AudioProcessorEditor* editor = plugin.createEditorIfNeeded();
            if (!editor) {
                std::fprintf(stderr, "the plug-in made no editor\n");
                exitCode = 1;
                window.reset();
                juce::MessageManager::getInstance()->stopDispatchLoop();
                return;
            }
            window = std::make_unique<HostWindow>(editor);
            width = editor->getWidth();
            height = editor->getHeight();
            break;
        }
        default:
            Print("editor", f);
            std::printf("editor %d x %d over the empty window: process %+.2f %% of a core, message thread %+.2f %%, "
                        "message thread wake-ups %+.0f/s\n",
                width, height, f.processPct - empty.processPct, f.threadPct - empty.threadPct,
                f.threadWakeUps - empty.threadWakeUps);
            std::fflush(stdout);
            window.reset();
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }
        startTimer(1000);
    }

    juce::AudioPluginInstance& plugin;
    pid_t messageThread;
    int seconds;
    int phase = 0;
    bool measuring = false;
    Sample start;
    std::chrono::steady_clock::time_point startTime;
    Figures empty;
    int width = 0, height = 0;
    std::unique_ptr<HostWindow> window;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BUNDLE [SECONDS]\n", argv[0]);
        return 2;
    }
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    juce::ScopedJuceInitialiser_GUI gui;
    // With no window manager on the virtual display some window properties are
    // refused: the host goes on, as it does under one.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const pid_t messageThread = static_cast<pid_t>(::syscall(SYS_gettid));

    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());
    juce::OwnedArray<juce::PluginDescription> types;
    juce::VST3PluginFormat vst3;
    vst3.findAllTypesForFile(types, juce::String(argv[1]));
    if (types.isEmpty()) {
        std::fprintf(stderr, "no plug-in in %s\n", argv[1]);
        return 1;
    }
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> plugin = formats.createPluginInstance(*types[0], 48000.0, 512, error);
    if (!plugin) {
        std::fprintf(stderr, "the plug-in did not load: %s\n", error.toRawUTF8());
        return 1;
    }
    plugin->enableAllBuses();
    plugin->prepareToPlay(48000.0, 512);
    int exitCode = 0;
    {
        AudioThread audio(*plugin);
        Driver driver(*plugin, messageThread, seconds);
        juce::MessageManager::getInstance()->runDispatchLoop();
        exitCode = driver.exitCode;
        std::printf("audio blocks played: %ld\n", audio.blocks.load());
    }
    plugin->releaseResources();
    plugin.reset();
    return exitCode;
}
