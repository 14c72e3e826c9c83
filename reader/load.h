// The load driver behind fltLoad.
#pragma once

#include <cstdint>

#include <xbmfilter/records.h>

// Opens the request's file, gives its bitmap a white-and-black palette and
// hands every decoded row to the request's rowCallback, top row first. Ends
// at the first failure or the first callback result other than
// CALLBACK_CONTINUE, which it returns unchanged.
int32_t loadImage(LoadRequest* request);
