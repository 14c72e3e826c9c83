// JSON text for info --json.
#pragma once

#include <string>

// A JSON string: valid UTF-8 as it is, control characters and every byte
// outside valid UTF-8 escaped (as \u00XX, the byte's value), so that the
// text is always valid JSON.
std::string jsonString(const std::string& text);
