// The picture room's own steps, between steps.cpp (the geometry, the
// compositing) and bits.cpp (one bit a pixel).
#pragma once

#include <cstdint>
#include <memory>

#include "tool/picture/steps.h"

// Crops, composites on the background (when composite is true and the
// picture has transparency), resizes and extends picture, in that order, as
// steps asks. A 16-bit picture with transparency comes out of compositing
// as 8 bits.
Status applyGeometry(std::unique_ptr<PictureSource>& picture, const PictureSteps& steps, bool composite);
