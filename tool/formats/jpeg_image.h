// JPEG images: through libjpeg-turbo on Linux (jpeg_image.cpp, the system's
// libjpeg.so.62 opened only when a JPEG file is read: jpeg_library.cpp),
// through the Windows Imaging Component on Windows (wic_picture.cpp).
// Grey images are read as grey; colour ones (YCbCr, RGB) as RGB, which
// becomes grey by picture.h's weights, as a PPM of the same pixels would.
// CMYK images are refused, with the tool that converts them.
//
// Decoders may differ by a level of grey: on Linux every level is what
// djpeg gives (the same library, at its defaults: the accurate integer
// transform, smooth upsampling), which the tests check on photos; the
// Windows Imaging Component's transform and upsampling are its own, so a
// photo's pixel whose grey lies within a level of the threshold may turn
// the other way there. Flat 8 x 8 blocks come out exactly on both, which
// the tests check at levels 127 and 128.
//
// Memory: the rows of a sequential image stream; a progressive one is held
// by libjpeg as coefficients (2 bytes a sample) until its last scan, up to
// MOST_JPEG_MEMORY; more than MOST_JPEG_SCANS scans are refused.
#pragma once

#include <cstdint>
#include <memory>

#include "tool/formats/input.h"
#include "tool/formats/picture.h"

constexpr uint64_t MOST_JPEG_MEMORY = uint64_t{256} << 20;
constexpr int MOST_JPEG_SCANS = 1000;

Status openJpegPicture(std::unique_ptr<Input> input, std::unique_ptr<PictureSource>& picture);
