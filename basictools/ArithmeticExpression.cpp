/*
 * Evaluates by recursive descent in one pass over the text, without building a tree. evaluate
 * strips the spaces; then expression, term and factor each handle one level of precedence and
 * share pos_, which they leave on the first character they did not use. factor calls itself for a
 * minus sign and expression for a parenthesis, so depth_ bounds the recursion.
 */
#include "ArithmeticExpression.h"

#include "Exception.h"

namespace Norvak {

ArithmeticExpression::ArithmeticExpression(std::string text, const Constants& constants)
    : text_(std::move(text)), constants_(constants)
{
}

double ArithmeticExpression::evaluate(const std::string& text, const Constants& constants)
{
    // Spaces go even inside numbers: "1 2" reads as 12.
    std::string compact;
    compact.reserve(text.size());
    for (char c : text)
        if (c != ' ')
            compact += c;

    ArithmeticExpression parser(std::move(compact), constants);
    const double value = parser.expression();
    // expression stops at the first character it cannot use, such as the ')' in "1+2)"; leftover
    // text is an error.
    if (!parser.atEnd())
        throw CException("Unknown character in expression " + parser.text_,
            "Norvak::ArithmeticExpression::evaluate", __LINE__);
    return value;
}

class ArithmeticExpression::Nesting {
public:
    explicit Nesting(ArithmeticExpression& parser) : parser_(parser)
    {
        // Tested before counting: the destructor does not run when the constructor throws, so
        // depth_ must still be unchanged then.
        if (parser_.depth_ >= kMaxNesting)
            throw CException("Too deeply nested expression " + parser_.text_,
                "Norvak::ArithmeticExpression::factor", __LINE__);
        ++parser_.depth_;
    }
    ~Nesting() { --parser_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

private:
    ArithmeticExpression& parser_;
};

char ArithmeticExpression::peek() const { return atEnd() ? '$' : text_[pos_]; }

// Operators apply as they are met, so equal ranks group from the left: 8-3-2 gives 3, since 5 is
// reached first.
double ArithmeticExpression::expression()
{
    double value = term();
    for (;;) {
        if (atEnd())
            return value;
        const char op = text_[pos_];
        if (op == '+') {
            ++pos_;
            value += term();
        } else if (op == '-') {
            ++pos_;
            value -= term();
        } else {
            return value;
        }
    }
}

double ArithmeticExpression::term()
{
    double value = factor();
    for (;;) {
        if (atEnd())
            return value;
        const char op = text_[pos_];
        if (op == '*') {
            ++pos_;
            value *= factor();
        } else if (op == '/') {
            ++pos_;
            value /= factor();
        } else {
            return value;
        }
    }
}

double ArithmeticExpression::factor()
{
    if (atEnd())
        throw CException("Unexpected end of expression " + text_,
            "Norvak::ArithmeticExpression::factor", __LINE__);
    const char c = text_[pos_];
    if (c == '-') {
        const Nesting nesting(*this);
        ++pos_;
        // The minus takes the next factor alone: -2+3 gives 1, and --2 gives 2.
        return -factor();
    }
    if ((c >= '0' && c <= '9') || c == '.')
        return number();
    if (c == '(') {
        const Nesting nesting(*this);
        ++pos_;
        const double value = expression();
        if (peek() != ')' || atEnd())
            throw CException("Mismatching parenthesis in expression" + text_,
                "Norvak::ArithmeticExpression::factor", __LINE__);
        ++pos_;
        return value;
    }
    return constant();
}

// Digits may be absent on one side of the point: "5." gives 5. In "1.25" the fraction adds 2 *
// 0.1, then 5 * 0.01.
double ArithmeticExpression::number()
{
    double value = 0.0;
    while (!atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9')
        value = value * 10.0 + (text_[pos_++] - '0');
    if (!atEnd() && text_[pos_] == '.') {
        ++pos_;
        double weight = 0.1;
        while (!atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            value += (text_[pos_++] - '0') * weight;
            weight *= 0.1;
        }
    }
    return value;
}

double ArithmeticExpression::constant()
{
    const std::size_t left = text_.size() - pos_;
    const Constants::value_type* best = nullptr;
    for (const auto& entry : constants_) {
        const std::string& name = entry.first;
        // An empty name would match everywhere without moving pos_.
        if (name.empty() || name.size() > left)
            continue;
        if (text_.compare(pos_, name.size(), name) != 0)
            continue;
        if (!best || name.size() > best->first.size())
            best = &entry;
    }
    if (!best)
        throw CException("Unknown character in expression " + text_,
            "Norvak::ArithmeticExpression::constant", __LINE__);
    pos_ += best->first.size();
    return best->second;
}

} // namespace Norvak
