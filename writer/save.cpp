#include "save.h"

#include "result.h"

// Saving is not built yet.
int32_t saveImage(SaveRequest*) { return FLT_ERR_OPEN; }
