// The arithmetic expressions of numeric interface attributes.
#include "ArithmeticExpression.h"
#include "Exception.h"
#include "fuzz/fuzz_support.h"

// Evaluates the raw input as one expression over fixed named constants; the length is passed, so
// zero bytes stay in the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Norvak::ArithmeticExpression::Constants constants = {
        {"W", 800.0}, {"H", 600.0}, {"WIDTH", 1024.0}, {"X", -2.5}};
    // A CException is an ordinary refusal; any other exception escapes and ends the run.
    try {
        (void)Norvak::ArithmeticExpression::evaluate(std::string(reinterpret_cast<const char*>(data), size), constants);
    } catch (const Norvak::CException&) {
    }
    return 0;
}
