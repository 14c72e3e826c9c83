// PNG images: through libpng on Linux (png_libpng.cpp), through the Windows
// Imaging Component on Windows (png_wic.cpp, which says what that cannot
// do). Reading takes every colour type, bit depth, palette and transparency
// and turns each pixel into black or white: its luminance, after
// compositing its alpha on white, below half is black. The samples count as
// they are stored: gamma and colour-space chunks (gAMA, sRGB, iCCP, cHRM)
// change nothing, so that both builds give every pixel the same. Writing
// makes 1-bit grayscale images.
//
// With libpng, both take every height that PNG allows (2^31 - 1), and a
// width up to what a row in a 32-bit address space allows (png_libpng.cpp):
// rows stream, so the height costs no memory. An interlaced image is
// the exception: it comes in seven passes over the whole image, so it is
// held, one bit a pixel, as it comes in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tool/formats/input.h"
#include "tool/formats/picture.h"
#include "tool/formats/rows.h"

// The eight bytes every PNG file begins with.
constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

Status openPngSource(std::unique_ptr<Input> input, std::unique_ptr<RowSource>& source);
// The image as a picture of 8-bit grey and opacity, for the steps of
// tool/picture (libpng only, for now); one of rows and picture is set. An
// interlaced image is held whole until its last pass: as a picture, two
// bytes a pixel, so unless a picture is wanted (a step is asked for) it is
// handed out as one-bit rows, held at a bit a pixel as before.
Status openPngImage(std::unique_ptr<Input> input, bool pictureWanted, std::unique_ptr<RowSource>& rows,
                    std::unique_ptr<PictureSource>& picture);
Status createPngSink(FilePtr file, int32_t width, int32_t height, std::unique_ptr<RowSink>& sink);

// Deflate packs at most 1032 bytes into one, so a file of n bytes holds at
// most 1032 n bytes of pixel data.
constexpr uint64_t MOST_DEFLATE_GAIN = 1032;
