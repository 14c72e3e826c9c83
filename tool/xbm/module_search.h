// Finding and loading the filter module the tool uses: the one given with
// --module, else the one beside xbm, else the installed one.
#pragma once

#include <memory>
#include <string>

#include "host/loader.h"

// Loads the module at path, or where it is found when path is empty, as a
// host finds its exports. Null after a message on stderr when there is no
// module to load or it cannot be used.
std::unique_ptr<FilterModule> loadFilterModule(std::string path);
