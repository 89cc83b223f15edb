// kelm-entry: drives a built engine library through its entry point alone, the
// way a host of either word size does, so that a 32-bit and a 64-bit build can
// be checked alike and their sound compared.
//
// usage: kelm-entry table LIBRARY BANK
//          checks the entry point's answers to a fixed list of calls: refusals
//          of unknown operations and bad fields, a whole instance life, and
//          that pointers written into the 8-byte slots of the request record
//          have a clean upper half
//        kelm-entry render LIBRARY BANK OUTPUT
//          renders a short pedalled phrase (48 kHz, 64-frame blocks, stereo)
//          and writes it as raw 32-bit floats, left channel then right
//        kelm-entry compare REFERENCE OTHER LIMIT_DB
//          the energy of OTHER - REFERENCE against the energy of REFERENCE, in
//          dB; fails above LIMIT_DB, and says so when both are silent
// Exit status: 0 passed or written, 1 failed (one line per fault on stderr),
// 2 on misuse.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "eng/runtime/kal_request.h"
#include "kelm-render/engine_client.h"
#include "platform/Platform.h"

namespace {

using Entry = int (*)(int, KEPlugEngine*, KalRequest*);

// Shared by the table and render modes. At this rate the 1.5 second phrase is 72000 frames,
// exactly 1125 blocks of 64.
constexpr int kRate = 48000;
constexpr int kBlock = 64;
constexpr int kChannels = 2;
constexpr double kPhraseSeconds = 1.5;

// An empty file counts as read and gives an empty vector, so callers test for emptiness
// themselves.
bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A request with each pointer slot null and each number 0. The table starts from a fresh one for
// most steps, so that fields left by an earlier call cannot decide the answer to a later one.
KalRequest blank()
{
    KalRequest r;
    std::memset(&r, 0, sizeof r);
    return r;
}

void silentLog(int, const char*, const char*) {}

// Wraps the entry point and counts faults. A wrong answer is printed and counted but does not stop
// the run, so one run can report several.
class Table {
public:
    explicit Table(Entry entry) : entry_(entry) {}

    // Records a fault when `got` is not `want`.
    void expect(const char* what, int got, int want)
    {
        if (got == want) return;
        std::fprintf(stderr, "kelm-entry: %s returned %d, expected %d\n", what, got, want);
        ++faults_;
    }
    // Here `what` words the fault itself, not the expectation: it is printed as it stands when
    // `ok` is false.
    void check(const char* what, bool ok)
    {
        if (ok) return;
        std::fprintf(stderr, "kelm-entry: %s\n", what);
        ++faults_;
    }
    int call(int op, KEPlugEngine* engine, KalRequest* r) { return entry_(op, engine, r); }
    int faults() const { return faults_; }

private:
    Entry entry_;
    int faults_ = 0;
};

// Runs one instance life in order: start, bank, instance, rate, information, notes, blocks, state,
// end, release. Later steps rely on the earlier ones having worked. The expected answers are -1
// for a refusal and 0 for success, except for the first start, which gives 1.
int runTable(Entry entry, const std::vector<std::uint8_t>& bank)
{
    Table t(entry);
    KalRequest r = blank();
    // Before any start: unknown operations and instance operations without an
    // instance are refused.
    for (int op : {0, '*' - 1, ';' + 1, 255})
        t.expect("an unknown operation", t.call(op, nullptr, &r), -1);
    // These operations act on an instance, so a null engine must be refused even though the
    // request is present.
    for (int op : {'.', '/', '1', '2', '9', ';'})
        t.expect("an instance operation without an instance", t.call(op, nullptr, &r), -1);
    t.expect("a start without a request", t.call('*', nullptr, nullptr), -1);

    r = blank();
    r.data.set(const_cast<char*>("Norvak"));
    r.text1.set("kelm-entry");
    r.text2.set("1.0");
    r.a = 5;
    r.b = 50;
    r.c = 60;
    r.logCallback.set(&silentLog);
    t.expect("the first start", t.call('*', nullptr, &r), 1);

    r = blank();
    // The blank request has a null pointer and size 0, which must be refused; the same request is
    // then filled in. The bank bytes belong to main's vector, which lives until after the release.
    t.expect("an empty bank", t.call(',', nullptr, &r), -1);
    r.data.set(const_cast<std::uint8_t*>(bank.data()));
    r.a = std::int32_t(bank.size());
    t.expect("the bank", t.call(',', nullptr, &r), 0);

    // The engine clears the whole slot before writing a pointer into it.
    r = blank();
    // Every bit is set beforehand so that a half-written slot shows. In a 32-bit build the pointer
    // 0x08001000 must leave 0x0000000008001000; writing only the low half would leave
    // 0xffffffff08001000, and the shift below would find the upper bits. In a 64-bit build the
    // upper half is part of the address, so the check passes at once.
    r.data.raw = ~std::uint64_t(0);
    t.expect("making an instance", t.call('-', nullptr, &r), 0);
    auto* engine = static_cast<KEPlugEngine*>(r.data.get());
    t.check("the instance pointer's slot has bits above the pointer",
        sizeof(void*) == 8 || (r.data.raw >> 32) == 0);
    // Nothing after this point can run without an instance. The missing instance is added to the
    // count as a fault of its own, and the engine is still released to match the start.
    if (!engine) {
        std::fprintf(stderr, "kelm-entry: no instance; %d faults\n", t.faults() + 1);
        t.call('+', nullptr, nullptr);
        return 1;
    }

    r = blank();
    // Only the rate is out of range here; the channel count and block size stay the same for the
    // accepted call, so the refusal can be put down to the rate.
    r.a = 1000;
    r.b = kChannels;
    r.d = kBlock;
    t.expect("a rate of 1 kHz", t.call('/', engine, &r), -1);
    r.a = kRate;
    t.expect("a rate of 48 kHz", t.call('/', engine, &r), 0);

    KalInfo info;
    std::memset(&info, 0, sizeof info);
    r = blank();
    t.expect("information without a record", t.call('7', engine, &r), -1);
    r.data.set(&info);
    t.expect("information", t.call('7', engine, &r), 0);
    // memchr looks only inside the array, where strlen would run past its end if the terminator
    // were missing.
    t.check("the information's name is not terminated", std::memchr(info.name, 0, sizeof info.name) != nullptr);

    r = blank();
    // MIDI notes run from 0 to 127, so 128 is the first number past the end.
    r.a = 128;
    r.value = 0.5f;
    t.expect("note 128", t.call('9', engine, &r), -1);
    r.a = 60;
    // Comparisons with NaN are false, so a range test written as "below the minimum or above the
    // maximum" would let it through; it needs a case of its own.
    r.value = std::nanf("");
    t.expect("a velocity that is not a number", t.call('9', engine, &r), -1);
    r.value = 0.5f;
    t.expect("note 60 on", t.call('9', engine, &r), 0);

    std::vector<float> left(kBlock), right(kBlock);
    // The slot carries a pointer to this array of channel pointers, not to samples. Each buffer
    // holds kBlock frames, the block size the instance was set up with.
    float* channels[kChannels] = {left.data(), right.data()};
    r = blank();
    r.data.set(channels);
    r.a = -1;
    t.expect("a negative frame count", t.call(';', engine, &r), -1);
    r.a = kBlock;
    t.expect("a block", t.call(';', engine, &r), 0);
    r = blank();
    r.a = kBlock;
    t.expect("a block without buffers", t.call(';', engine, &r), -1);
    // The same number was refused before the start without an instance; with a live one, the
    // refusal has to come from the operation itself.
    t.expect("an unknown instance operation", t.call(';' + 1, engine, &r), -1);

    // The state goes out in a block the caller hands back, and comes in again.
    r = blank();
    r.data.raw = ~std::uint64_t(0);
    t.expect("the state", t.call('4', engine, &r), 0);
    t.check("the state's slot has bits above the pointer", sizeof(void*) == 8 || (r.data.raw >> 32) == 0);
    const bool haveState = r.data.get() != nullptr && r.a > 0;
    t.check("the state is empty", haveState);
    if (haveState) {
        // The bytes are copied while the block is still on loan. Once it has been given back, its
        // pointer must not be read, so the restore works from this copy.
        const std::vector<std::uint8_t> state(static_cast<const std::uint8_t*>(r.data.get()),
            static_cast<const std::uint8_t*>(r.data.get()) + r.a);
        // The request goes back as the engine filled it in, so the pointer and length are the ones
        // it handed out.
        t.expect("giving the state back", t.call('5', engine, &r), 0);
        r = blank();
        r.data.set(const_cast<std::uint8_t*>(state.data()));
        r.a = std::int32_t(state.size());
        // The bytes are valid in both calls and only the mode changes, so the refusal is about the
        // mode; mode 0 then restores the same state.
        r.b = 2;
        t.expect("a restore mode of 2", t.call('6', engine, &r), -1);
        r.b = 0;
        t.expect("restoring the state", t.call('6', engine, &r), 0);
    }

    // The instance ends before the engine is released; both calls go without a request.
    t.expect("ending the instance", t.call('.', engine, nullptr), 0);
    t.expect("the release", t.call('+', nullptr, nullptr), 0);
    if (t.faults()) return 1;
    std::printf("kelm-entry: the entry point answered all %zu-bit calls as expected\n", sizeof(void*) * 8);
    return 0;
}

// A short pedalled phrase: a chord, a melody over it, pedal up at the end.
int runRender(const std::string& library, const std::vector<std::uint8_t>& bank, const std::string& output)
{
    kelm::render::EngineClient engine(false);
    std::string error;
    // The steps run in this order and stop at the first that fails, so `error` holds that step's
    // reason.
    if (!engine.load(library, error) || !engine.addBank(bank, error) ||
        !engine.create(kRate, kBlock, kChannels, 0, error)) {
        std::fprintf(stderr, "kelm-entry: %s\n", error.c_str());
        return 1;
    }
    struct Event {
        double seconds;
        int kind; // 0 note on, 1 note off, 2 sustain pedal
        int number;
        float value;
    };
    // Must stay sorted by time, because the loop below walks the list once with a single index. An
    // entry placed too late in the list would be sent with a negative offset.
    const Event events[] = {{0.00, 2, 0, 1.0f}, {0.00, 0, 48, 0.6f}, {0.00, 0, 55, 0.5f}, {0.00, 0, 64, 0.55f},
        {0.25, 0, 72, 0.8f}, {0.50, 1, 72, 0.3f}, {0.50, 0, 74, 0.7f}, {0.75, 1, 74, 0.3f}, {0.75, 0, 76, 0.9f},
        {0.90, 0, 33, 1.0f}, {1.10, 2, 0, 0.0f}, {1.10, 1, 48, 0.3f}, {1.10, 1, 55, 0.3f}, {1.10, 1, 64, 0.3f},
        {1.20, 1, 76, 0.3f}, {1.20, 1, 33, 0.3f}};
    // Rounds down to whole blocks, so each render call gets a full block and the copies end
    // exactly at the end of each half of `out`.
    const int frames = int(kPhraseSeconds * kRate) / kBlock * kBlock;
    // Left and right are stored one after the other: 72000 left samples, then 72000 right ones.
    // The right half therefore starts at index `frames`.
    std::vector<float> out(std::size_t(frames) * kChannels);
    std::vector<float> left(kBlock), right(kBlock);
    float* const channels[kChannels] = {left.data(), right.data()};
    std::size_t next = 0;
    for (int at = 0; at < frames; at += kBlock) {
        // Sends every event that falls before the end of this block, ahead of rendering it. The
        // event at 0.25 s is frame 12000: the block at 11904 ends at 11968 and leaves it, and the
        // block at 11968 takes it with offset 32. Events at the same time go out in list order, so
        // the pedal is down before the first chord.
        for (; next < std::size(events) && int(events[next].seconds * kRate) < at + kBlock; ++next) {
            const Event& e = events[next];
            const int offset = int(e.seconds * kRate) - at;
            const bool ok = e.kind == 0 ? engine.noteOn(e.number, e.value, offset)
                : e.kind == 1           ? engine.noteOff(e.number, e.value, offset)
                                        : engine.setParameter(kelm::render::EngineClient::kSustainIndex, e.value, offset);
            if (!ok) {
                std::fprintf(stderr, "kelm-entry: the engine refused an event at %.2f s\n", e.seconds);
                return 1;
            }
        }
        if (!engine.render(channels, kBlock)) {
            std::fprintf(stderr, "kelm-entry: the engine refused to render\n");
            return 1;
        }
        std::memcpy(&out[std::size_t(at)], left.data(), sizeof(float) * kBlock);
        std::memcpy(&out[std::size_t(frames + at)], right.data(), sizeof(float) * kBlock);
    }
    engine.printWarnings();
    // The file is opened only after the whole phrase has rendered, so a refusal on the way leaves
    // an existing output untouched. Samples are written in the machine's own byte order.
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size() * sizeof(float)));
    // flush pushes the buffered bytes out now, so that a write error is seen here and not lost in
    // the destructor.
    if (!file.flush()) {
        std::fprintf(stderr, "kelm-entry: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}

// Sums the squares of the reference and of the sample-by-sample difference, then compares their
// ratio in dB with the limit. The channel layout does not matter, as long as both files use the
// same one.
int runCompare(const std::string& referencePath, const std::string& otherPath, double limitDb)
{
    std::vector<std::uint8_t> a, b;
    if (!readFile(referencePath, a) || !readFile(otherPath, b)) {
        std::fprintf(stderr, "kelm-entry: cannot read both renders\n");
        return 1;
    }
    // After this, n is at least 1 and every index in the loop is valid for both files.
    if (a.size() != b.size() || a.empty() || a.size() % sizeof(float) != 0) {
        std::fprintf(stderr, "kelm-entry: the renders differ in length (%zu and %zu bytes)\n", a.size(), b.size());
        return 1;
    }
    const std::size_t n = a.size() / sizeof(float);
    double signal = 0.0, difference = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        float x, y;
        // The files are held as bytes, so each sample is copied into a float; reading through a
        // cast pointer would break the aliasing rules.
        std::memcpy(&x, &a[i * sizeof(float)], sizeof x);
        std::memcpy(&y, &b[i * sizeof(float)], sizeof y);
        // A NaN would spread into the sums, and since `db > limitDb` is false for NaN, a broken
        // render would pass.
        if (!std::isfinite(x) || !std::isfinite(y)) {
            std::fprintf(stderr, "kelm-entry: a render holds samples that are not numbers\n");
            return 1;
        }
        signal += double(x) * x;
        difference += (double(y) - x) * (double(y) - x);
    }
    // Both silent cases come before the division by `signal`. This one must be first, as the next
    // test alone would also catch two equal silent renders and fail them.
    if (signal == 0.0 && difference == 0.0) {
        std::printf("kelm-entry: both renders are silent (and so equal)\n");
        return 0;
    }
    if (signal == 0.0) {
        std::fprintf(stderr, "kelm-entry: the reference is silent, the other is not\n");
        return 1;
    }
    // Energies take 10 times the logarithm: a reference of constant 0.5 against 0.505 gives a
    // ratio of 0.0001, so -40 dB. Identical renders would need the logarithm of 0, so -999 stands
    // in.
    const double db = difference == 0.0 ? -999.0 : 10.0 * std::log10(difference / signal);
    // The mean square against full scale 1.0: a constant 0.5 gives 0.25, about -6.0 dB. `signal`
    // is above 0 here.
    const double rmsDb = 10.0 * std::log10(signal / double(n));
    std::printf("kelm-entry: difference %.1f dB against the reference (reference level %.1f dBFS rms)\n", db, rmsDb);
    if (db > limitDb) {
        std::fprintf(stderr, "kelm-entry: the difference is above %.1f dB\n", limitDb);
        return 1;
    }
    return 0;
}

// Returns the misuse status, so that callers can print the text and leave in one statement.
int usage()
{
    std::fprintf(stderr,
        "usage: kelm-entry table LIBRARY BANK\n"
        "       kelm-entry render LIBRARY BANK OUTPUT\n"
        "       kelm-entry compare REFERENCE OTHER LIMIT_DB\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    // Handled first because comparing needs neither a bank nor a library.
    if (mode == "compare") {
        if (argc != 5) return usage();
        char* end = nullptr;
        const double limit = std::strtod(argv[4], &end);
        // The whole argument has to be a number: "-60dB" stops at the 'd' and is refused, and an
        // empty argument converts nothing and leaves `end` at its start.
        if (end == argv[4] || *end != 0) return usage();
        return runCompare(argv[2], argv[3], limit);
    }
    // Passes only "table" with 4 arguments or "render" with 5, program name included. An unknown
    // mode makes both halves true and is refused.
    if ((mode != "table" || argc != 4) && (mode != "render" || argc != 5)) return usage();
    std::vector<std::uint8_t> bank;
    if (!readFile(argv[3], bank) || bank.empty()) {
        std::fprintf(stderr, "kelm-entry: cannot read the bank %s\n", argv[3]);
        return 1;
    }
    // Rendering loads the library through its own client, so only the table mode opens it below.
    if (mode == "render") return runRender(argv[2], bank, argv[4]);
    plat::DynamicLibrary library;
    if (!library.Open(argv[2], true)) {
        std::fprintf(stderr, "kelm-entry: cannot load %s: %s\n", argv[2], library.LastError().c_str());
        return 1;
    }
    // The cast cannot check the signature: Entry has to match the function the library exports.
    // `library` stays in scope until runTable returns, which keeps the pointer valid throughout
    // the calls.
    const auto entry = reinterpret_cast<Entry>(library.Symbol("kal_callback"));
    if (!entry) {
        std::fprintf(stderr, "kelm-entry: %s has no entry point\n", argv[2]);
        return 1;
    }
    return runTable(entry, bank);
}
