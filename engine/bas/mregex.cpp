/*
 * Compiles a pattern by recursive descent into linked nodes in one int array and steps that
 * automaton over a text; a separate set of functions matches shell wildcards. The parse methods
 * append nodes and hand back fragments whose open successor cells are linked once the following
 * node is known. run advances an ordered list of threads byte by byte, each with its own group
 * offsets, and leaves the winner's in captures_, from which group and convert read. A successful
 * compile must come first, and the matched text must stay alive while groups are read, as only a
 * view of it is kept.
 */
#include "bas/mregex.h"

#include "bas/error.h"
#include "bas/string_utils.h"

#include <algorithm>
#include <cstdint>

namespace kelm {

namespace {

// Node codes. A node is: code, visit mark, successor[, second successor or group].
constexpr int kSplit = 0x1000001;
constexpr int kGroupStart = 0x1000002;
constexpr int kGroupEnd = 0x1000003;
constexpr int kEndOfText = 0x1000004;
constexpr int kStartOfMatch = 0x1000005;
// Covers kClass to kClass + 255, which ends below kSet, so adding a letter cannot collide with
// another node code. Literal bytes are stored as themselves and stay below 256.
constexpr int kClass = 0x1000006; // + the escape letter
constexpr int kAny = kClass + '.'; // 0x1000034
constexpr int kSet = 0x1000107;
constexpr int kNegatedSet = 0x1000108;
constexpr int kSetEnd = 0x1000109;
constexpr int kWordBoundary = 0x100010A;
constexpr int kNotWordBoundary = 0x100010B;

// Cell offsets within a node. kExtra exists only in splits (second successor) and group nodes
// (group number); in a set node the same offset holds the first member.
constexpr int kMark = 1;
constexpr int kNext = 2;
constexpr int kExtra = 3;

// Character classes of the classic "C" locale, whatever the process locale is.
bool isUpper(int c) { return c >= 'A' && c <= 'Z'; }
bool isLower(int c) { return c >= 'a' && c <= 'z'; }
bool isAlpha(int c) { return isUpper(c) || isLower(c); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isAlnum(int c) { return isAlpha(c) || isDigit(c); }
bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isCntrl(int c) { return (c >= 0 && c < 32) || c == 127; }
bool isPrint(int c) { return c >= 32 && c < 127; }
bool isPunct(int c) { return isPrint(c) && c != ' ' && !isAlnum(c); }
bool isXdigit(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int toLower(int c) { return isUpper(c) ? c + 32 : c; }
int toUpper(int c) { return isLower(c) ? c - 32 : c; }

// "." is not in the list, so "\." is a literal dot while a bare "." becomes kAny. L and U are
// missing too, so "\L" and "\U" stand for the letters themselves.
bool isClassLetter(char e)
{
    for (const char* p = "ACDPSWXacdlpsuwx"; *p; ++p)
        if (*p == e)
            return true;
    return false;
}

// c is a byte (0..255). `letter` is the escape letter of a class code.
bool classMatches(int letter, int c)
{
    switch (letter) {
    case '.': return true;
    case 'a': return isAlpha(c);
    case 'c': return isCntrl(c);
    case 'd': return isDigit(c);
    case 'l': return isLower(c);
    case 'p': return isPunct(c);
    case 's': return isSpace(c);
    case 'u': return isUpper(c);
    case 'w': return isAlnum(c) || c == '_';
    case 'x': return isXdigit(c);
    case 'A':
    case 'C':
    case 'D':
    case 'P':
    case 'S':
    case 'W':
    case 'X':
        // In ASCII a lower-case letter is its upper-case form plus 32, so 'D' is answered as the
        // negation of 'd'.
        return !classMatches(letter + 32, c);
    default:
        KELM_INTERNAL_ERROR();
        return false;
    }
}

bool isClassCode(int code) { return code >= kClass && code < kClass + 256; }

} // namespace

// A partly linked piece of the automaton. Holes are indices into nodes_ rather than pointers, so
// they stay valid when the array grows; patch fills them in.
struct MRegex::Fragment {
    int start = -1; // -1: the fragment is empty
    std::vector<int> holes; // successor cells still to be linked
};

// Appends a node and returns its index. The visit mark starts at 0, which counts as unvisited
// because run raises mark_ before its first comparison; the remaining cells hold -1 until they are
// linked.
int MRegex::emit(int code, int cells)
{
    const int index = int(nodes_.size());
    nodes_.push_back(code);
    nodes_.push_back(0);
    for (int i = 2; i < cells; ++i)
        nodes_.push_back(-1);
    ++nodeCount_;
    return index;
}

void MRegex::patch(const std::vector<int>& holes, int target)
{
    for (int cell : holes)
        nodes_[size_t(cell)] = target;
}

bool MRegex::compile(std::string_view pattern, int flags)
{
    nodes_.clear();
    // No construct takes more than four ints per pattern character (a pair of parentheses takes
    // eight, a literal three), and the outer group's two nodes need eight more, so this
    // reservation suffices.
    nodes_.reserve(pattern.size() * 4 + 16);
    nodeCount_ = 0;
    mark_ = 0;
    groupCount_ = 1;
    error_ = NoError;
    ignoreCase_ = (flags & CaseInsensitive) != 0;
    pattern_ = pattern;
    pos_ = 0;

    // The whole pattern is wrapped in group 0, whose end node is also the accepting node that run
    // looks for.
    start_ = emit(kGroupStart, 4);
    nodes_[size_t(start_ + kExtra)] = 0;
    Fragment body;
    // parseSequence stops at a ")" it did not open, so an unmatched one leaves pos_ short of the
    // end and the pattern is refused.
    const bool ok = parseAlternation(body) && pos_ == pattern_.size();
    // Drops the view of the caller's pattern, which need not outlive this call.
    pattern_ = {};
    if (!ok) {
        // Keeps the more specific BadRange if parseSet has already set it.
        if (error_ == NoError)
            error_ = SyntaxError;
        // Makes run refuse the half-built automaton.
        start_ = -1;
        return false;
    }
    const int end = emit(kGroupEnd, 4);
    nodes_[size_t(end + kExtra)] = 0;
    nodes_[size_t(start_ + kNext)] = body.start >= 0 ? body.start : end;
    patch(body.holes, end);
    return true;
}

// Recurses for the right-hand side, so "a|b|c" becomes a split between a and a second split
// between b and c. The left alternative is the split's first successor, which run follows first.
// An empty alternative, as in "a|", has no node to point at, so its split cell becomes a hole that
// leads straight to whatever comes next.
bool MRegex::parseAlternation(Fragment& out)
{
    Fragment first;
    if (!parseSequence(first))
        return false;
    if (pos_ >= pattern_.size() || pattern_[pos_] != '|') {
        out = std::move(first);
        return true;
    }
    ++pos_;
    Fragment rest;
    if (!parseAlternation(rest))
        return false;
    const int split = emit(kSplit, 4);
    out.start = split;
    out.holes = std::move(first.holes);
    out.holes.insert(out.holes.end(), rest.holes.begin(), rest.holes.end());
    if (first.start >= 0)
        nodes_[size_t(split + kNext)] = first.start;
    else
        out.holes.push_back(split + kNext);
    if (rest.start >= 0)
        nodes_[size_t(split + kExtra)] = rest.start;
    else
        out.holes.push_back(split + kExtra);
    return true;
}

// Chains atoms by linking the holes of what has been read so far to the start of the next atom.
// For "ab*" after the outer start node in cells 0 to 3, a sits at 4, b at 7 and the split at 10:
// cell 13 enters b, b's successor cell 9 returns to 10, a's successor cell 6 points to 10, and
// cell 12 stays open as the way out.
bool MRegex::parseSequence(Fragment& out)
{
    out = Fragment{};
    while (pos_ < pattern_.size() && pattern_[pos_] != ')' && pattern_[pos_] != '|') {
        Fragment atom;
        if (!parseAtom(atom))
            return false;

        // One quantifier binds to an atom. A further one, or one with no atom before it, reaches
        // parseAtom and is read as a literal character.
        if (pos_ < pattern_.size() && (pattern_[pos_] == '*' || pattern_[pos_] == '+' || pattern_[pos_] == '?')) {
            const char quantifier = pattern_[pos_++];
            const bool lazy = pos_ < pattern_.size() && pattern_[pos_] == '?';
            if (lazy)
                ++pos_;
            const int split = emit(kSplit, 4);
            // The split's first successor leaves the atom and is followed at once;
            // the second enters it and is queued behind the threads already listed.
            // Because a thread that re-enters a loop keeps its place in the list,
            // the longest run still wins for the plain forms. A "?" after the
            // quantifier swaps the two successors.
            const int leaveCell = split + (lazy ? kExtra : kNext);
            const int enterCell = split + (lazy ? kNext : kExtra);
            Fragment result;
            if (quantifier == '?') {
                result.start = split;
                result.holes = std::move(atom.holes);
                if (atom.start >= 0)
                    nodes_[size_t(enterCell)] = atom.start;
                else
                    result.holes.push_back(enterCell);
            } else {
                // "*" starts at the split, "+" runs the atom once first; both loop back.
                nodes_[size_t(enterCell)] = atom.start >= 0 ? atom.start : split;
                patch(atom.holes, split);
                result.start = (quantifier == '+' && atom.start >= 0) ? atom.start : split;
            }
            result.holes.push_back(leaveCell);
            atom = std::move(result);
        }

        // An empty fragment has no holes either, so there is nothing to link.
        if (atom.start < 0)
            continue;
        if (out.start < 0) {
            out = std::move(atom);
        } else {
            patch(out.holes, atom.start);
            out.holes = std::move(atom.holes);
        }
    }
    return true;
}

// Reads one escape and moves pos_ past it, giving a literal byte, a class code or a word-boundary
// code. Boundaries have no meaning inside a set, so \b and \B are plain letters there. An unknown
// escape stands for the character itself, and a backslash at the end of the pattern is an error.
bool MRegex::parseEscape(int& code, bool inSet)
{
    ++pos_; // the backslash
    if (pos_ >= pattern_.size())
        return false;
    const char e = pattern_[pos_++];
    switch (e) {
    case 'f': code = '\f'; return true;
    case 'n': code = '\n'; return true;
    case 'r': code = '\r'; return true;
    case 't': code = '\t'; return true;
    case 'v': code = '\v'; return true;
    case 'b': code = inSet ? 'b' : kWordBoundary; return true;
    case 'B': code = inSet ? 'B' : kNotWordBoundary; return true;
    default:
        code = isClassLetter(e) ? kClass + e : int(uint8_t(e));
        return true;
    }
}

bool MRegex::parseAtom(Fragment& out)
{
    const char c = pattern_[pos_];
    int code;
    switch (c) {
    case '$':
        code = kEndOfText;
        ++pos_;
        break;
    case '^':
        code = kStartOfMatch;
        ++pos_;
        break;
    case '.':
        code = kAny;
        ++pos_;
        break;
    case '[': return parseSet(out);
    case '\\':
        if (!parseEscape(code, false))
            return false;
        break;
    case '(': {
        ++pos_;
        bool capturing = true;
        if (pos_ < pattern_.size() && pattern_[pos_] == '?') {
            if (pos_ + 1 >= pattern_.size() || pattern_[pos_ + 1] != ':')
                return false;
            pos_ += 2;
            capturing = false;
        }
        // Numbered before the inner pattern is parsed, so groups count by opening parenthesis: in
        // "((a)b)" the outer one is 1 and the inner one 2.
        const int group = capturing ? groupCount_++ : -1;
        Fragment inner;
        if (!parseAlternation(inner))
            return false;
        if (pos_ >= pattern_.size() || pattern_[pos_] != ')')
            return false;
        ++pos_;
        if (!capturing) {
            // Passes the inner fragment on without nodes of its own; it may be empty.
            out = std::move(inner);
            return true;
        }
        const int start = emit(kGroupStart, 4);
        const int end = emit(kGroupEnd, 4);
        nodes_[size_t(start + kExtra)] = group;
        nodes_[size_t(end + kExtra)] = group;
        nodes_[size_t(start + kNext)] = inner.start >= 0 ? inner.start : end;
        patch(inner.holes, end);
        out.start = start;
        out.holes = {end + kNext};
        return true;
    }
    default:
        // Control characters and bytes from 127 up are refused when written bare, but are accepted
        // after a backslash or inside a set.
        if (!isPrint(uint8_t(c)))
            return false;
        code = uint8_t(c);
        ++pos_;
        break;
    }
    const int node = emit(code, 3);
    out.start = node;
    out.holes = {node + kNext};
    return true;
}

// Stores the members directly behind the three-cell node as low/high pairs closed by kSetEnd, so
// no other node may be emitted before the closing bracket. "]" closes the set even in first place:
// "[]" matches no byte and "[^]" matches any byte.
bool MRegex::parseSet(Fragment& out)
{
    ++pos_; // '['
    bool negated = false;
    if (pos_ < pattern_.size() && pattern_[pos_] == '^') {
        negated = true;
        ++pos_;
    }
    const int node = emit(negated ? kNegatedSet : kSet, 3);
    auto member = [&](int& code) {
        if (pattern_[pos_] == '\\')
            return parseEscape(code, true);
        code = uint8_t(pattern_[pos_++]);
        return true;
    };
    while (pos_ < pattern_.size() && pattern_[pos_] != ']') {
        int low;
        if (!member(low))
            return false;
        int high = low;
        // A "-" just before "]" is not a range; the next pass takes it as an ordinary member.
        if (pos_ + 1 < pattern_.size() && pattern_[pos_] == '-' && pattern_[pos_ + 1] != ']') {
            ++pos_;
            if (!member(high))
                return false;
            // A class has no single value to bound a range, so "[\d-z]" fails with BadRange.
            if (isClassCode(low) || isClassCode(high)) {
                error_ = BadRange;
                return false;
            }
        }
        nodes_.push_back(low);
        nodes_.push_back(high);
    }
    if (pos_ >= pattern_.size())
        return false;
    ++pos_; // ']'
    nodes_.push_back(kSetEnd);
    out.start = node;
    out.holes = {node + kNext};
    return true;
}

bool MRegex::inSet(int node, int c) const
{
    // Steps over whole pairs, so kSetEnd is looked for only where a low value can stand. Members
    // are bytes or class codes and cannot be mistaken for it.
    for (size_t i = size_t(node) + 3; nodes_[i] != kSetEnd; i += 2) {
        const int low = nodes_[i];
        const int high = nodes_[i + 1];
        if (isClassCode(low)) {
            if (classMatches(low - kClass, c))
                return true;
        } else if ((c >= low && c <= high) || (ignoreCase_ && ((toLower(c) >= low && toLower(c) <= high) || (toUpper(c) >= low && toUpper(c) <= high)))) {
            return true;
        }
    }
    return false;
}

// Tests one consuming node against a byte. Zero-width nodes are handled in run and must not get
// here.
bool MRegex::charMatches(int node, int c) const
{
    const int code = nodes_[size_t(node)];
    if (code < 256)
        return c == code || (ignoreCase_ && (toLower(c) == code || toUpper(c) == code));
    if (isClassCode(code))
        return classMatches(code - kClass, c);
    if (code == kSet)
        return inSet(node, c);
    if (code == kNegatedSet)
        return !inSet(node, c);
    KELM_INTERNAL_ERROR();
    return false;
}

// Walks the automaton over the text with two thread lists: `current` for this position and `next`
// for the one after it. List order is priority, and the first thread to reach the end of group 0
// at the end of the text supplies the captures.
bool MRegex::run(std::string_view text)
{
    // Cleared before anything can fail, so after a failed match group() gives empty strings
    // instead of results of an earlier text.
    captures_.assign(size_t(groupCount_) * 2, 0);
    if (start_ < 0 || text.empty())
        return false;
    text_ = text;

    const size_t width = size_t(groupCount_) * 2; // start and end offset per group
    std::vector<Thread> current, next;
    std::vector<int> currentOffsets, nextOffsets;
    current.push_back({start_, 0});
    currentOffsets.assign(width, 0);

    // Appends a copy of the offsets at `base` of the current list to `to`.
    auto copyOffsets = [&](std::vector<int>& to, size_t base) {
        const size_t at = to.size();
        to.resize(at + width);
        // `to` may be currentOffsets itself, whose storage can move in the resize. The source is
        // therefore given as an index and its iterator taken only now.
        std::copy_n(currentOffsets.begin() + long(base), width, to.begin() + long(at));
    };

    const size_t length = text.size();
    // Runs one step past the last byte, with c at -1, so that "$", word boundaries and group ends
    // can still be passed there.
    for (size_t pos = 0; pos <= length; ++pos) {
        const int c = pos < length ? int(uint8_t(text[pos])) : -1;
        // True when exactly one neighbour is a letter or digit. The underscore does not count here
        // although \w accepts it, so "a_b" has a boundary on both sides of it.
        const bool word = (pos > 0 && isAlnum(uint8_t(text[pos - 1]))) != (c >= 0 && isAlnum(c));
        // Raising the number makes the marks of the previous position stale without clearing them.
        // It carries on across calls, so an earlier match leaves no valid marks behind.
        ++mark_;
        next.clear();
        nextOffsets.clear();

        // The list grows while it is walked: split copies are appended to it.
        for (size_t t = 0; t < current.size(); ++t) {
            int node = current[t].node;
            const size_t base = size_t(current[t].offsets);
            for (;;) {
                int* cell = &nodes_[size_t(node)];
                // Limits a node to one visit per position, which bounds the work and ends loops
                // that consume nothing. The earlier thread has priority, so its offsets are the
                // ones kept.
                if (cell[kMark] == mark_)
                    break; // an earlier thread owns this node at this position
                cell[kMark] = mark_;
                const int code = cell[0];
                if (code < 256 || isClassCode(code) || code == kSet || code == kNegatedSet) {
                    if (c >= 0 && charMatches(node, c)) {
                        next.push_back({cell[kNext], int(nextOffsets.size())});
                        copyOffsets(nextOffsets, base);
                    }
                    break;
                }
                bool alive = true;
                switch (code) {
                case kSplit: {
                    // The copy is taken before either branch goes on, so later group offsets of
                    // one do not show in the other.
                    current.push_back({cell[kExtra], int(currentOffsets.size())});
                    copyOffsets(currentOffsets, base);
                    break;
                }
                case kGroupStart:
                    // Overwritten on every pass through a loop, so a repeated group reports its
                    // last round: "(a|b)*" on "ab" gives "b" for group 1.
                    currentOffsets[base + 2 * size_t(cell[kExtra])] = int(pos);
                    break;
                case kGroupEnd:
                    currentOffsets[base + 2 * size_t(cell[kExtra]) + 1] = int(pos);
                    if (cell[kExtra] == 0) {
                        if (pos == length) {
                            for (size_t g = 0; g < size_t(groupCount_); ++g) {
                                const int s = currentOffsets[base + 2 * g];
                                const int e = currentOffsets[base + 2 * g + 1];
                                captures_[2 * g] = s;
                                // captures_ holds lengths, not end offsets. A group that took no
                                // part still has 0 and 0 and thus gets length 0.
                                captures_[2 * g + 1] = e > s ? e - s : 0;
                            }
                            return true;
                        }
                        alive = false; // a match short of the end of the text
                    }
                    break;
                case kStartOfMatch: alive = pos == 0; break;
                case kEndOfText: alive = pos == length; break;
                case kWordBoundary: alive = word; break;
                case kNotWordBoundary: alive = !word; break;
                default:
                    KELM_INTERNAL_ERROR();
                    return false;
                }
                if (!alive)
                    break;
                node = cell[kNext];
            }
        }
        // No thread consumed this byte, so the rest of the text cannot change the outcome.
        if (next.empty())
            return false;
        current.swap(next);
        currentOffsets.swap(nextOffsets);
    }
    return false;
}

// Reports the misuse and returns false, which `match` negates to refuse the call. A pattern with
// two groups has a groupCount_ of 3, so a third output ends up here.
bool MRegex::tooManyOutputs() const
{
    KELM_INTERNAL_ERROR(); // more outputs than the pattern has groups
    return false;
}

// Gives "" for an index out of range, a group that took no part and a group that matched nothing;
// the three look alike to the caller.
std::string MRegex::group(int index) const
{
    if (index < 0 || index >= groupCount_ || size_t(2 * index + 1) >= captures_.size())
        return {};
    const int length = captures_[size_t(2 * index + 1)];
    if (length <= 0)
        return {};
    return std::string(text_.substr(size_t(captures_[size_t(2 * index)]), size_t(length)));
}

bool MRegex::convert(int g, std::string& out) const
{
    out = group(g);
    return true;
}

namespace {

// Optional white space, an optional sign, then decimal digits only. A sign alone
// gives 0. Values from 2^31 up are refused.
bool parseInt(const std::string& text, bool allowMinus, int& out)
{
    if (text.empty())
        return false;
    size_t i = 0;
    while (i < text.size() && isSpace(uint8_t(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        if (negative && !allowMinus)
            return false;
        ++i;
    }
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!isDigit(uint8_t(text[i])))
            return false;
        value = value * 10 + uint64_t(text[i] - '0');
        // Checked after each digit, so the 64-bit value cannot wrap however long the digit string
        // is.
        if (value > 0xFFFFFFFFu)
            return false;
    }
    // The limit applies to the magnitude, so -2147483648 is refused as well. On failure `out` is
    // left unchanged.
    if (value >= 2147483648u)
        return false;
    out = negative ? -int(value) : int(value);
    return true;
}

} // namespace

bool MRegex::convert(int g, int& out) const
{
    return parseInt(group(g), true, out);
}

bool MRegex::convert(int g, unsigned& out) const
{
    int value;
    if (!parseInt(group(g), false, value))
        return false;
    out = unsigned(value);
    return true;
}

// Requires the number to span the whole group. `out` is assigned before that check, so a failed
// conversion overwrites it too.
bool MRegex::convert(int g, double& out) const
{
    const std::string text = group(g);
    size_t consumed = 0;
    out = parseDouble(text, &consumed);
    return consumed == text.size();
}

bool MRegex::convert(int g, float& out) const
{
    double value;
    const bool ok = convert(g, value);
    out = float(value);
    return ok;
}

// Wildcard matching --------------------------------------------------------------

namespace {

// GlobFalse lets an enclosing "*" try a later start. GlobAbort means the text ran out, so a later
// start, with even less text, cannot succeed either.
enum GlobResult { GlobFalse,
    GlobTrue,
    GlobAbort };

bool sameChar(int a, int b, bool caseSensitive)
{
    return caseSensitive ? a == b : toLower(a) == toLower(b);
}

// A "[...]" set at p[0] == '['. Sets `end` past the closing bracket; false when the
// set has no closing bracket (the "[" is then an ordinary character).
bool globSet(std::string_view p, size_t& end, int c, bool& matched)
{
    size_t i = 1;
    const bool negated = i < p.size() && p[i] == '^';
    if (negated)
        ++i;
    bool hit = false;
    bool firstMember = true;
    // A "]" in first place, also after "^", is a member: "[]a]" matches "]" or "a".
    while (i < p.size() && (p[i] != ']' || firstMember)) {
        firstMember = false;
        if (p[i] == '\\' && i + 1 < p.size())
            ++i;
        const int low = uint8_t(p[i++]);
        int high = low;
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
            ++i;
            if (p[i] == '\\' && i + 1 < p.size())
                ++i;
            high = uint8_t(p[i++]);
        }
        if (c >= low && c <= high)
            hit = true;
    }
    if (i >= p.size())
        return false;
    // Relative to the "[" at the start of p, so the caller adds it to its own position.
    end = i + 1;
    // Negation flips the result: for "[^a-c]", 'b' is a hit and does not match, while 'd' is no
    // hit and matches.
    matched = hit != negated;
    return true;
}

// Compares pattern and text in step and recurses only at a "*", trying the remaining pattern at
// each later text position. For "*a*b" on "aaa" the inner star runs out of text and returns
// GlobAbort, which the outer star passes straight up instead of trying the second and third "a".
GlobResult globStep(std::string_view p, std::string_view t, bool caseSensitive)
{
    size_t pi = 0, ti = 0;
    for (; pi < p.size(); ++ti) {
        // Also guards the reads of t[ti] below; only "*" can match with no text left.
        if (ti >= t.size() && p[pi] != '*')
            return GlobAbort;
        switch (p[pi]) {
        case '*': {
            while (pi < p.size() && p[pi] == '*')
                ++pi;
            if (pi == p.size())
                return GlobTrue;
            const std::string_view rest = p.substr(pi);
            for (; ti < t.size(); ++ti) {
                const GlobResult r = globStep(rest, t.substr(ti), caseSensitive);
                if (r != GlobFalse)
                    return r;
            }
            // After the run of stars, the remaining pattern needs at least one more character, and
            // none of the tried positions fitted.
            return GlobAbort;
        }
        case '?':
            ++pi;
            break;
        case '[': {
            size_t end;
            bool matched;
            if (globSet(p.substr(pi), end, uint8_t(t[ti]), matched)) {
                if (!matched)
                    return GlobFalse;
                pi += end;
                break;
            }
            // The set was never closed, so "[ab" matches the text "[ab".
            if (t[ti] != '[')
                return GlobFalse;
            ++pi;
            break;
        }
        case '\\':
            // A backslash that ends the pattern has nothing to escape and is compared as itself.
            if (pi + 1 < p.size())
                ++pi;
            [[fallthrough]];
        default:
            if (!sameChar(uint8_t(p[pi]), uint8_t(t[ti]), caseSensitive))
                return GlobFalse;
            ++pi;
            break;
        }
    }
    // The pattern is used up; text left over means no match from this start, though an enclosing
    // "*" may still find a later one.
    return ti == t.size() ? GlobTrue : GlobFalse;
}

} // namespace

bool globMatch(std::string_view pattern, std::string_view text, bool caseSensitive)
{
    return globStep(pattern, text, caseSensitive) == GlobTrue;
}

} // namespace kelm
