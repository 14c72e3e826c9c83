// Cutting text into tokens at separators, as the header scanner and the DXF
// test read it.
#pragma once

#include <cstddef>

struct Token {
    const char* text;
    std::size_t length;  // 0 when no token was left
};

// The next token in [*cursor, end): the separators in front of it are passed
// over, and it runs up to the next separator or to end. *cursor moves to the
// place just after it.
template <typename Separator>
Token nextToken(const char** cursor, const char* end, Separator isSeparator) {
    const char* p = *cursor;
    while (p < end && isSeparator(*p)) ++p;
    const char* start = p;
    while (p < end && !isSeparator(*p)) ++p;
    *cursor = p;
    return Token{start, static_cast<std::size_t>(p - start)};
}
