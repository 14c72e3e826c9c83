// What runs that were killed before they could clean up left in a folder.
#pragma once

#include <string>
#include <vector>

// Temporaries in folder that killed runs left behind: the user's own, as
// the tool makes them, whose names carry the number of a process that is
// gone, and that are still there once it is known to be gone.
std::vector<std::string> leftoversIn(const std::string& folder);
