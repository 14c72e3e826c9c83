// The options that prepare a picture for one bit, as convert and show take
// them: --threshold, --dither, --invert, --background, --alpha, --resize,
// --extent and --crop (tool/picture/steps.h does the work), and convert's
// --mask.
#pragma once

#include <string>
#include <vector>

#include "tool/cli/command.h"
#include "tool/picture/steps.h"

// The rules of those options, for a command's table (--mask among them when
// withMask).
std::vector<OptionRule> pictureOptionRules(bool withMask);

// The options given in args into steps; what is wrong with one, naming the
// option and its value, or empty.
std::string pictureOptions(const Arguments& args, PictureSteps& steps);

// The first of the options that prepare a picture that args holds ("--dither",
// say), or null: for a message when none of them applies.
const char* firstPictureOption(const Arguments& args);
