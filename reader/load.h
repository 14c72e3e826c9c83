// The load driver behind fltLoad.
#pragma once

#include <cstdint>

#include "records.h"

int32_t loadImage(LoadRequest* request);
