/* The benchmark's input images, made from nothing: a raw PBM (P4) on stdout.
 *
 *   make-pbm random WIDTH HEIGHT [SEED]
 *                                      every pixel a coin toss (a fixed seed,
 *                                      or one of many given by SEED)
 *   make-pbm structured WIDTH HEIGHT   line art: rings, stripes, a checker
 *                                      board and rows of glyph-like blocks,
 *                                      one in each quarter, on white
 *
 * The same arguments always give the same bytes, so runs can be compared.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t state = 0x9E3779B97F4A7C15u;

/* xorshift64*: fast, and plenty random for pixels. */
static uint64_t next_random(void) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Du;
}

static void random_row(unsigned char* row, size_t bytes) {
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t r = next_random();
        memcpy(row + i, &r, 8);
    }
    for (uint64_t r = next_random(); i < bytes; ++i, r >>= 8) row[i] = (unsigned char)r;
}

/* Whether the pixel at (x, y) of a width x height line drawing is black. */
static int structured_pixel(long x, long y, long width, long height) {
    const long halfW = width / 2 > 0 ? width / 2 : 1;
    const long halfH = height / 2 > 0 ? height / 2 : 1;
    const long qx = x % halfW, qy = y % halfH;
    const int right = x >= halfW, bottom = y >= halfH;
    if (!right && !bottom) {
        /* Concentric rings, each band 1/32 of the quarter wide. */
        const long dx = qx - halfW / 2, dy = qy - halfH / 2;
        const long band = halfW / 32 > 0 ? halfW / 32 : 1;
        const long r = (long)sqrt((double)(dx * dx + dy * dy));
        return (r / band) % 2 == 0 && r < halfW / 2;
    }
    if (right && !bottom) {
        /* Diagonal stripes that widen from left to right. */
        const long period = 4 + 60 * qx / halfW;
        return (qx + qy) % period < period / 2;
    }
    if (!right && bottom) {
        /* A checker board of 16-pixel squares. */
        return ((qx / 16) + (qy / 16)) % 2 == 0;
    }
    /* Lines of text: 6 x 9 blocks in 8 x 12 cells, some cells empty. */
    {
        const long cellX = qx / 8, cellY = qy / 12;
        const uint32_t h = (uint32_t)(cellX * 2654435761u) ^ (uint32_t)(cellY * 40503u);
        if ((h >> 7) % 5 == 0) return 0;
        return qx % 8 < 6 && qy % 12 < 9 && ((h >> (qx % 8 + 4 * (qy % 12 % 6))) & 1);
    }
}

static void structured_row(unsigned char* row, size_t bytes, long y, long width, long height) {
    memset(row, 0, bytes);
    for (long x = 0; x < width; ++x)
        if (structured_pixel(x, y, width, height)) row[x / 8] |= (unsigned char)(0x80 >> (x % 8));
}

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5 || (strcmp(argv[1], "random") != 0 && strcmp(argv[1], "structured") != 0)) {
        fprintf(stderr, "usage: make-pbm random|structured WIDTH HEIGHT [SEED] > IMAGE.pbm\n");
        return 2;
    }
    /* Each seed its own sequence; xorshift needs a state that is not 0. */
    if (argc == 5) state ^= (uint64_t)strtoull(argv[4], NULL, 10) * 0xBF58476D1CE4E5B9u + 1;
    const long width = atol(argv[2]), height = atol(argv[3]);
    if (width <= 0 || height <= 0) {
        fprintf(stderr, "make-pbm: the width and height must be positive\n");
        return 2;
    }
    const int structured = strcmp(argv[1], "structured") == 0;
    const size_t bytes = (size_t)(width + 7) / 8;
    unsigned char* row = malloc(bytes);
    if (row == NULL) return 1;
    printf("P4\n%ld %ld\n", width, height);
    for (long y = 0; y < height; ++y) {
        if (structured)
            structured_row(row, bytes, y, width, height);
        else
            random_row(row, bytes);
        /* A PBM row's padding bits are 0. */
        if (width % 8 != 0) row[bytes - 1] &= (unsigned char)(0xFF << (8 - width % 8));
        if (fwrite(row, 1, bytes, stdout) != bytes) return 1;
    }
    free(row);
    return fflush(stdout) == 0 ? 0 : 1;
}
