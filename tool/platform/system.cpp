// What the system services of both platforms share: the names of the
// temporary folders.
#include "tool/platform/system.h"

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

}  // namespace sys
