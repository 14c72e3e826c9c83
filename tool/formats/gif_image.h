// GIF images: through giflib on Linux (gif_image.cpp, the system's
// libgif.so.7 opened only when a GIF file is read: gif_library.cpp), through
// the Windows Imaging Component on Windows (wic_picture.cpp). The first
// image of the file is read, at its own size (the logical screen around it
// is not), its palette looked up (the image's own, else the file's); its
// graphic control's transparent index, when it has one, is transparent.
// A pixel beyond the palette is refused. An animation's later images are
// not read, and the notice says that there are more.
//
// Memory: the rows stream, but for an interlaced image, whose rows come in
// four passes: it is held, one byte a pixel, up to MOST_HELD_GIF_BYTES.
#pragma once

#include <cstdint>
#include <memory>

#include "tool/formats/input.h"
#include "tool/formats/picture.h"

constexpr uint64_t MOST_HELD_GIF_BYTES = uint64_t{256} << 20;

Status openGifPicture(std::unique_ptr<Input> input, std::unique_ptr<PictureSource>& picture);
