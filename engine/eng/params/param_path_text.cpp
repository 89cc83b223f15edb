// Text forms of parameter paths: the machine form kept in mapping files and
// the display form shown to users, each in a short and a long variant.
#include <atomic>
#include <cstdio>

#include "bas/error.h"
#include "eng/params/param_path.h"

namespace kelm {

namespace {

// Needs the ids from Eff to Equ3 to stay consecutive. Unlike effectTypeOfRow, it also accepts the
// generic Eff row.
bool isEffectRow(uint16_t id) { return id >= pid::Eff && id <= pid::Equ3; }

// Where the element at `pos` stands, as the parser will see its name.
NameContext contextAt(const ParamPath& p, int pos, uint16_t currentRow)
{
    // Must build the same context as parse does: the last name before this place, even with an
    // index between, and whether an index follows. If the two differ, written text can read back
    // as another row.
    NameContext c;
    c.containerRow = currentRow;
    c.followedByIndex = pos + 1 < ParamPath::kSize && ParamPath::isIndex(p.e[size_t(pos + 1)]);
    return c;
}

// The name of `row` in the machine form that reads back as the same row at
// this place: the wanted name when it does, else the other machine name.
const std::string& readableName(const ParamRegistry& reg, const ParamRef& row, bool wantShort, const NameContext& c)
{
    const std::string& wanted = wantShort ? row.shortName : row.longName;
    const std::string& other = wantShort ? row.longName : row.shortName;
    // StrikeP and StrikePFine share the short name "StrikeP". For a lone StrikePFine the lookup
    // prefers StrikeP (score 3 against 2), so the short form becomes "Strike Point Fine"; with an
    // index after it the scores swap and "StrikeP" is kept.
    if (reg.findByName(wanted, c) == &row) return wanted;
    if (reg.findByName(other, c) == &row) return other;
    return wanted;
}

std::atomic<unsigned> g_overflows{0};

} // namespace

// Appends to out without clearing it, and a failed check leaves the text written so far.
void ParamPath::names(const ParamPath& p, ParamNamePair& out, bool display, const std::string& classKey)
{
    const ParamRegistry* reg = ParamRegistry::instance();
    if (!reg) return;
    bool effectTyped = display && effectTypeOfRow(p.e[0]) != 0 && isIndex(p.e[1]);
    bool wroteAny = false;
    const ParamRef* current = nullptr;
    for (int pos = 0; pos < kSize && p.e[size_t(pos)] != 0; ++pos) {
        uint16_t x = p.e[size_t(pos)];
        if (effectTyped && pos == 1) continue;
        // Parameter names such as "Tremolo Rate" carry their own prefix, so the effect name is
        // dropped: Trem, index 1, TremRate shows "Tremolo Rate #2". Switch, Sync and SS serve
        // every effect and keep it: "Tremolo Switch #2".
        if (effectTyped && pos == 0 && !(p.e[2] == pid::Switch || p.e[2] == pid::Sync || p.e[2] == pid::SS)) {
            current = reg->row(x);
            continue;
        }
        if (!isIndex(x)) {
            const ParamRef* row = reg->row(x);
            if (!KELM_CHECK(row && row->id == x)) return;
            if (wroteAny) {
                out.shortName += display ? " " : ".";
                out.longName += display ? " " : ".";
            }
            if (!display) {
                NameContext c = contextAt(p, pos, current ? uint16_t(current->id) : 0);
                out.shortName += readableName(*reg, *row, true, c);
                out.longName += readableName(*reg, *row, false, c);
            } else if (classKey.empty()) {
                out.shortName += row->displayShortName;
                out.longName += row->displayLongName;
            } else {
                out.shortName += row->classDisplayName(classKey);
                out.longName += row->classDisplayName(classKey);
            }
            current = row;
            wroteAny = true;
            continue;
        }
        if (!KELM_CHECK(current)) return;
        char buf[24];
        // Elements count from zero, text from the row's base: index 1 is "[2]" under Trem but
        // "[1]" under VolumF.
        std::snprintf(buf, sizeof buf, display ? " %d" : "[%d]", current->indexBase + int(x - kIndexElement));
        out.shortName += buf;
        out.longName += buf;
        wroteAny = true;
    }
    if (effectTyped && p.e[1] > kIndexElement) {
        const ParamRef* row = reg->row(p.e[0]);
        // The + 1 below stands for this base, so the two must agree.
        if (!KELM_CHECK(row && row->indexBase == 1)) return;
        char buf[24];
        std::snprintf(buf, sizeof buf, " #%d", int(p.e[1]) - int(kIndexElement) + 1);
        out.shortName += buf;
        out.longName += buf;
    }
}

std::string ParamPath::textName(const ParamPath& p, size_t limit)
{
    ParamNamePair n;
    names(p, n, false);
    // The limit counts bytes and only picks a variant; the short name is returned even when it is
    // longer than the limit.
    return n.longName.size() <= limit ? n.longName : n.shortName;
}

std::string ParamPath::displayName(const ParamPath& p, size_t limit)
{
    ParamNamePair n;
    names(p, n, true);
    // Effect paths get the short name however large the limit is.
    return n.longName.size() <= limit && !isEffectRow(p.e[0]) ? n.longName : n.shortName;
}

bool ParamPath::parse(ParamPath& out, const std::string& text)
{
    // A later refusal leaves the elements read so far in out, so only a true result makes it
    // usable.
    out = ParamPath{};
    const ParamRegistry* reg = ParamRegistry::instance();
    if (!reg) return false;
    const ParamRef* current = nullptr;
    int stored = 0;
    size_t p = 0;
    if (text.empty()) return false;
    while (p < text.size()) {
        uint32_t element = 0;
        if (text[p] == '[' && current) {
            // An index; numbers beyond what a path element holds are refused.
            uint64_t n = 0;
            size_t q = p + 1;
            for (; q < text.size() && text[q] != ']'; ++q) {
                if (text[q] < '0' || text[q] > '9') return false;
                n = n * 10 + uint64_t(text[q] - '0');
                // Tested at each digit, so a long number cannot overflow n. The + 1 admits the
                // last index of a base-one row.
                if (n > uint64_t(kMaxIndex) + 1) return false;
            }
            // "[]" names no index.
            if (q >= text.size() || q == p + 1) return false;
            int64_t i = int64_t(n) - current->indexBase;
            // On a base-one row "[0]" gives -1 and is read as "[1]" is.
            if (i < 0) i = 0;
            if (i > int64_t(kMaxIndex)) return false;
            element = kIndexElement + uint32_t(i);
            p = q + 1;
        } else {
            size_t q = p;
            while (q < text.size() && text[q] != '.' && text[q] != '[') ++q;
            if (q == p) return false;
            NameContext c;
            c.containerRow = current ? current->id : 0;
            c.followedByIndex = q < text.size() && text[q] == '[';
            const ParamRef* row = reg->findByName(std::string_view(text).substr(p, q - p), c);
            // The reserved row 0 ("INVALID") names nothing.
            if (!row || row->id == 0) return false;
            element = row->id;
            current = row;
            p = q;
        }
        if (stored >= kSize) {
            // Only the first overflow in the process warns.
            if (g_overflows.fetch_add(1) == 0) warning("8yrT", "path too short");
            return false;
        }
        out.e[size_t(stored++)] = uint16_t(element);
        if (p < text.size() && text[p] == '.') ++p;
    }
    return true;
}

} // namespace kelm
