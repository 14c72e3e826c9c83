// xbm info: one line a file, what the filter module reports about each XBM
// file, and the kind and size of the other images the tool reads.
#pragma once

#include "tool/cli/command.h"
