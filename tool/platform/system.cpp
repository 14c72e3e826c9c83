// What the system services of both platforms share: the names of the
// temporary folders, and the width of a line.
#include "tool/platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sys {

const char* const TEMPORARY_PREFIX = ".xbm-partial-";

bool temporaryFolderOwner(const std::string& name, long& process) {
    const size_t prefix = strlen(TEMPORARY_PREFIX);
    if (name.compare(0, prefix, TEMPORARY_PREFIX) != 0) return false;
    const size_t dash = name.find('-', prefix);
    if (dash == std::string::npos || dash == prefix || name.size() != dash + 7) return false;
    const std::string digits = name.substr(prefix, dash - prefix);
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    process = std::atol(digits.c_str());
    return true;
}

constexpr int DEFAULT_COLUMNS = 80;
constexpr long MOST_COLUMNS = 100000;

int lineColumns(FILE* stream) {
    const int terminal = terminalColumns(stream);
    if (terminal > 0) return terminal;
    const char* columns = getenv("COLUMNS");
    if (columns != nullptr) {
        char* end;
        errno = 0;
        const long value = strtol(columns, &end, 10);
        if (errno == 0 && end != columns && *end == '\0' && value > 0 && value <= MOST_COLUMNS)
            return static_cast<int>(value);
    }
    return DEFAULT_COLUMNS;
}

}  // namespace sys
