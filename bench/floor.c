/* floor: the least work an XBM-to-PBM conversion can be, as a yardstick.
 *
 *   floor IN.xbm > OUT.pbm
 *
 * A plain streaming converter with no kernel, no module and no checks: it
 * reads the file in 256 KiB blocks, takes the width, the height and the
 * element size from the header, and then only looks for each element's "x"
 * and reads the hex digits after it, writing the bits reversed into 256 KiB
 * output blocks. It trusts its input: it is for the benchmark's own files
 * (written by pbmtoxbm and by the module), which it converts to the same PBM
 * bytes as the xbm tool does. bench/run reports every time against it.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { BLOCK = 256 * 1024 };

static unsigned char in[BLOCK + 1]; /* + the sentinel */
static unsigned char out[BLOCK];
static size_t out_used;
static uint8_t hex_value[256];   /* 16 for a byte that is no hex digit */
static uint8_t reversed[256];

static void flush_out(void) {
    size_t done = 0;
    while (done < out_used) {
        ssize_t n = write(1, out + done, out_used - done);
        if (n <= 0) exit(1);
        done += (size_t)n;
    }
    out_used = 0;
}

static void make_tables(void) {
    for (int b = 0; b < 256; ++b) {
        hex_value[b] = 16;
        unsigned r = 0;
        for (int bit = 0; bit < 8; ++bit) r |= ((b >> bit) & 1u) << (7 - bit);
        reversed[b] = (uint8_t)r;
    }
    for (int d = 0; d < 10; ++d) hex_value['0' + d] = (uint8_t)d;
    for (int d = 0; d < 6; ++d) hex_value['a' + d] = hex_value['A' + d] = (uint8_t)(10 + d);
}

/* The number after the first "_NAME " of a #define line in text. */
static long defined(const char* text, const char* name) {
    for (const char* p = text; (p = strstr(p, "#define")) != NULL; ++p) {
        const char* token = p + 7;
        while (*token == ' ' || *token == '\t') ++token;
        const char* end = token;
        while (*end != ' ' && *end != '\t' && *end != '\0') ++end;
        size_t n = strlen(name);
        if ((size_t)(end - token) >= n && memcmp(end - n, name, n) == 0) return strtol(end, NULL, 10);
    }
    return 0;
}

/* The value of the hex digits after the "x" at p; *next gets the place after
 * them. Two digits, the usual form, go without a loop. */
static inline unsigned element(const unsigned char* p, const unsigned char** next) {
    const unsigned a = hex_value[p[1]], b = hex_value[p[2]];
    if (b < 16 && hex_value[p[3]] >= 16) {
        *next = p + 3;
        return a << 4 | b;
    }
    unsigned value = a, digit;
    for (p += 2; (digit = hex_value[*p]) < 16; ++p) value = value << 4 | digit;
    *next = p;
    return value;
}

/* Converts the elements from p to the sentinel at end into out, flushing it
 * as it fills, until *left (the image bytes still to come) is 0. The rows
 * follow each other in PBM as in XBM, so the common case, rows of whole
 * bytes and whole elements, is one stream of bytes; otherwise *column keeps
 * the place in the row, to clear the padding bits of each row's last byte
 * and to take only the low byte of a 16-bit element that ends an odd row.
 * Returns where it stopped. */
static const unsigned char* convert(const unsigned char* p, const unsigned char* end, int sixteen, size_t row_bytes,
                                    unsigned char last_mask, size_t* column, unsigned long long* left) {
    unsigned char* o = out + out_used;
    if (last_mask == 0xFF && (!sixteen || row_bytes % 2 == 0)) {
        for (;;) {
            const size_t room = (size_t)(out + BLOCK - o);
            unsigned char* const limit = o + (*left < room ? (size_t)*left : room - room % 2);
            unsigned char* const from = o;
            if (sixteen) {
                while (o < limit) {
                    while (*p != 'x') ++p;
                    if (p == end) break;
                    const unsigned value = element(p, &p);
                    o[0] = reversed[value & 0xFF];
                    o[1] = reversed[value >> 8 & 0xFF];
                    o += 2;
                }
            } else {
                while (o < limit) {
                    while (*p != 'x') ++p;
                    if (p == end) break;
                    *o++ = reversed[element(p, &p) & 0xFF];
                }
            }
            *left -= (size_t)(o - from);
            if (o < limit || *left == 0) break;
            out_used = (size_t)(o - out);
            flush_out();
            o = out;
        }
        out_used = (size_t)(o - out);
        return p;
    }
    size_t col = *column;
    while (*left > 0) {
        while (*p != 'x') ++p;
        if (p == end) break;
        if (o + 2 > out + BLOCK) {
            out_used = (size_t)(o - out);
            flush_out();
            o = out;
        }
        const unsigned value = element(p, &p);
        *o++ = reversed[value & 0xFF];
        --*left;
        if (++col < row_bytes && sixteen) {
            *o++ = reversed[value >> 8 & 0xFF];
            --*left;
            ++col;
        }
        if (col == row_bytes) {
            o[-1] &= last_mask;
            col = 0;
        }
    }
    out_used = (size_t)(o - out);
    *column = col;
    return p;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: floor IN.xbm > OUT.pbm\n");
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    if (file == NULL) return 1;
    setvbuf(file, NULL, _IONBF, 0);
    make_tables();

    size_t have = fread(in, 1, BLOCK, file);
    in[have] = '\0';
    const char* brace = strchr((const char*)in, '{');
    if (brace == NULL) return 1;
    const long width = defined((const char*)in, "_width");
    const long height = defined((const char*)in, "_height");
    const char* declaration = brace;
    while (declaration > (const char*)in && declaration[-1] != '\n') --declaration;
    const int sixteen = strstr(declaration, "short") != NULL && strstr(declaration, "short") < brace;
    const size_t row_bytes = (size_t)(width + 7) / 8;
    const unsigned char last_mask = (unsigned char)(0xFF00u >> (width % 8 ? width % 8 : 8));

    out_used = (size_t)sprintf((char*)out, "P4\n%ld %ld\n", width, height);
    const unsigned char* p = (const unsigned char*)brace + 1;
    int at_end = have < BLOCK;
    unsigned long long left = (unsigned long long)row_bytes * (unsigned long long)height; /* bytes to come */
    size_t column = 0; /* the next byte's place in its row */

    while (left > 0) {
        /* Elements are taken up to the block's last comma, so that none is
           cut; the rest moves to the front for the next block. */
        unsigned char* end = in + have;
        if (!at_end)
            while (end > p && end[-1] != ',') --end;
        const unsigned char saved = *end;
        *end = 'x'; /* sentinel: the search for an "x" stops there */
        p = convert(p, end, sixteen, row_bytes, last_mask, &column, &left);
        *end = saved;
        if (left == 0 || at_end) break;
        const size_t rest = (size_t)(in + have - end);
        memmove(in, end, rest);
        have = rest + fread(in + rest, 1, BLOCK - rest, file);
        at_end = have < BLOCK;
        p = in;
    }
    flush_out();
    fclose(file);
    return left == 0 ? 0 : 1;
}
