/*
 * Fills a printf-style format one argument at a time, holding at most one open conversion between
 * calls. parse copies literal text to output_ and carries out column directives until it meets a
 * conversion that wants an argument, which it leaves in pending_. An arg overload then hands
 * appendFormatted the value as plain text and in printf form; that prints it and calls parse again
 * for the next stretch. cursor_ moves forward through format_, so arguments must arrive in format
 * order, before str or text finishes the message.
 */
#include "eng/storage/formatter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace kelm {

namespace {

const char kConversionEnds[] = "*pdiouxXaAeEfFgGcs<";
// Length letters ask printf for an argument of another size or kind ("%ld" a long,
// "%ls" a wide string); the argument handed over is always an int, an unsigned or a
// char pointer, so they are dropped from the conversion.
const char kLengthLetters[] = "hljztLq";

// strchr also finds the terminator of its list, so a zero character has to be ruled out first.
bool endsConversion(char c) { return c != '\0' && std::strchr(kConversionEnds, c) != nullptr; }

} // namespace

Formatter::Formatter(std::string format) : format_(std::move(format)) { parse(); }

void Formatter::parse()
{
    for (;;) {
        const size_t percent = format_.find('%', cursor_);
        const size_t stop = percent == std::string::npos ? format_.size() : percent;
        output_.append(format_, cursor_, stop - cursor_);
        cursor_ = stop;
        if (cursor_ + 1 < format_.size() && format_[cursor_] == '%' && format_[cursor_ + 1] == '%') {
            output_ += '%';
            cursor_ += 2;
            continue;
        }
        pending_.clear();
        if (cursor_ >= format_.size())
            return;
        while (cursor_ < format_.size()) {
            const char c = format_[cursor_++];
            pending_ += c;
            if (pending_.size() > 1 && endsConversion(c))
                break;
        }
        // Anything but a column directive waits in pending_ for the next arg. Directives need no
        // argument, so they are carried out here and the loop goes on.
        if (pending_.back() != '<')
            return;

        // A column directive: pad (and for "%|N<" also cut) the current line.
        const size_t newline = output_.rfind('\n');
        const size_t lineStart = newline == std::string::npos ? 0 : newline;
        if (pending_.size() > 1 && pending_[1] == '|') {
            const long width = std::atol(pending_.c_str() + 2);
            const long target = long(lineStart) + width;
            if (target >= 0)
                output_.resize(size_t(target), ' ');
        } else {
            // With "%20<" and 12 characters in a first line, missing is 0 + 20 - 12 = 8 spaces; a
            // line already that long is left as it is.
            const long width = std::atol(pending_.c_str() + 1);
            const long missing = long(lineStart) + width - long(output_.size());
            if (missing > 0)
                output_.append(size_t(missing), ' ');
        }
        pending_.clear();
    }
}

bool Formatter::pendingSuits(bool isString) const
{
    // '%', then flags, width, precision and length letters only, then the letter.
    if (pending_.size() < 2)
        return false;
    for (size_t i = 1; i + 1 < pending_.size(); ++i)
        if (!std::strchr("-+ #0123456789.hljztLq", pending_[i]))
            return false;
    const char letter = pending_.back();
    return isString ? letter == 's' : std::strchr("diouxXc", letter) != nullptr;
}

Formatter& Formatter::appendFormatted(const std::string& natural, bool isString, int i, unsigned u, const char* s)
{
    if (pending_ == "%*") {
        output_ += natural;
    } else if (!pending_.empty()) {
        if (pendingSuits(isString)) {
            std::string conversion;
            // Dropping the length letters turns "%ld" into "%d", which matches the int passed
            // below.
            for (const char c : pending_)
                if (!std::strchr(kLengthLetters, c))
                    conversion += c;
            char buffer[512];
            const char letter = pending_.back();
            // printf wants an int for d, i and c and an unsigned for o, u, x and X, so the letter
            // picks which of the two forms is passed.
            const bool isSigned = letter == 'd' || letter == 'i' || letter == 'c';
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            if (isString)
                std::snprintf(buffer, sizeof buffer, conversion.c_str(), s);
            else if (isSigned)
                std::snprintf(buffer, sizeof buffer, conversion.c_str(), i);
            else
                std::snprintf(buffer, sizeof buffer, conversion.c_str(), u);
#pragma GCC diagnostic pop
            output_ += buffer;
        } else {
            // The conversion does not fit the argument's kind: print it plainly
            // rather than let printf misread it.
            output_ += natural;
        }
    } else {
        // An argument with no conversion left to take it shows up in the text as this mark.
        output_ += "[FORMAT_ERROR]";
    }
    parse();
    return *this;
}

Formatter& Formatter::arg(int value)
{
    return appendFormatted(std::to_string(value), false, value, unsigned(value), nullptr);
}

Formatter& Formatter::arg(unsigned value)
{
    return appendFormatted(std::to_string(value), false, int(value), value, nullptr);
}

Formatter& Formatter::arg(const char* value)
{
    const char* text = value ? value : "";
    return appendFormatted(text, true, 0, 0, text);
}

Formatter& Formatter::arg(const std::string& value) { return appendFormatted(value, true, 0, 0, value.c_str()); }

void Formatter::finish()
{
    if (!pending_.empty())
        std::cerr << "unterminated!!!\n";
    parse();
    if (!pending_.empty())
        std::cerr << "unterminated2!!!\n";
}

std::string Formatter::str()
{
    finish();
    return output_;
}

// The reference points at output_, so it is usable only while this Formatter exists, and a later
// arg changes its text.
const std::string& Formatter::text()
{
    finish();
    return output_;
}

} // namespace kelm
