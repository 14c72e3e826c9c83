// JSON text for info --json.
#pragma once

#include <string>

// A JSON string: valid UTF-8 as it is, control characters and every byte
// outside valid UTF-8 escaped (as \u00XX, the byte's value), so that the
// text is always valid JSON.
std::string jsonString(const std::string& text);

// A file's name as JSON fields: "file", and when the name is not valid
// UTF-8 (its \u00XX escapes then read as characters) "fileBytes", its exact
// bytes in hexadecimal.
std::string jsonFileFields(const std::string& file);
