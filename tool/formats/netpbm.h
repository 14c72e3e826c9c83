// Netpbm images as the tool reads them:
//
//   P1, P4    PBM: one "0" (white) or "1" (black) a pixel, white space between
//             them optional / packed bits, as the tool's rows are (pbm.h)
//   P2, P5    PGM: one gray sample a pixel, 0 (black) to maxval (white)
//   P3, P6    PPM: red, green and blue samples a pixel, 0 to maxval each
//   P7        PAM: a header of keyword lines (netpbm.cpp), then raw samples:
//             BLACKANDWHITE, GRAYSCALE or RGB, with or without opacity
//
// The header is the magic number, the width, the height and, for PGM and PPM,
// the maxval (1 to 65535), in decimal, with white space and "#" comments
// between them; the raw kinds (P4, P5, P6) then have one white-space byte,
// and their samples are bytes, or two bytes (most significant first) when
// maxval is above 255. The plain kinds (P1, P2, P3) have decimal text.
//
// Gray and colour turn black or white exactly as a PNG image of the same
// samples does (png_image.h): samples are first scaled to 8 bits, or to 16 bits
// when maxval is above 255, by rounding sample * (2^bits - 1) / maxval to the
// nearest (as libpng widens 1-, 2- and 4-bit gray); colour becomes gray by
// libpng's default weights; 16-bit gray is narrowed to 8 bits as libpng
// narrows it; then luminance below half is black.
//
// A file may hold several images, one after the other: the first is read,
// and the source's notice says that there are more.
#pragma once

#include <memory>

#include "tool/formats/input.h"
#include "tool/formats/picture.h"
#include "tool/formats/rows.h"

// The image as one-bit rows: a PAM image by the rule of picture.h.
Status openNetpbmSource(std::unique_ptr<Input> input, std::unique_ptr<RowSource>& source);
// PBM as one-bit rows, the others (PGM, PPM, PAM) as a picture: one of rows
// and picture is set.
Status openNetpbmImage(std::unique_ptr<Input> input, std::unique_ptr<RowSource>& rows,
                       std::unique_ptr<PictureSource>& picture);
