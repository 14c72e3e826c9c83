// The environment a test gives a program it starts: its own, with some
// variables set.
#pragma once

#include <string>
#include <vector>

// The test's own environment (only PATH and HOME of it, if asked), with each
// NAME=value of additions in place of any NAME it had.
std::vector<std::string> environmentWith(const std::vector<std::string>& additions, bool onlyPathAndHome = false);
