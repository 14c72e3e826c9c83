#include "load.h"

#include "result.h"

// Loading is not built yet.
int32_t loadImage(LoadRequest*) { return FLT_ERR_OPEN; }
