// The save driver behind fltSave.
#pragma once

#include <cstdint>

#include "records.h"

int32_t saveImage(SaveRequest* request);
