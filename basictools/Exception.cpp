/*
 * Builds the text once, at construction; what() only hands it out.
 */
#include "Exception.h"

namespace Norvak {

CException::CException(const std::string& message, const std::string& file, uint32_t line)
    : text(message + "(" + file + "::Line " + std::to_string(line) + ")")
{
}

} // namespace Norvak
