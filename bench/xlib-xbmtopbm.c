/* xlib-xbmtopbm: libX11's XBM reader as a decode peer.
 *
 *   xlib-xbmtopbm IN.xbm > OUT.pbm
 *
 * Reads the file with XReadBitmapFileData, which needs no display and holds
 * the whole image, one bit a pixel in rows of whole bytes, the first pixel
 * in each byte's lowest bit, as XBM has them. Writes it as a raw PBM, whose
 * bytes have the first pixel in the highest bit, padding bits clear.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: xlib-xbmtopbm IN.xbm > OUT.pbm\n");
        return 2;
    }
    unsigned width = 0, height = 0;
    unsigned char* data = NULL;
    int x_hot, y_hot;
    const int read = XReadBitmapFileData(argv[1], &width, &height, &data, &x_hot, &y_hot);
    if (read != BitmapSuccess) {
        fprintf(stderr, "xlib-xbmtopbm: %s: XReadBitmapFileData failed (%d)\n", argv[1], read);
        return 1;
    }
    unsigned char reversed[256];
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 8; ++bit) r |= ((b >> bit) & 1u) << (7 - bit);
        reversed[b] = (unsigned char)r;
    }
    const size_t row_bytes = (width + 7) / 8;
    const size_t bytes = row_bytes * height;
    const unsigned char last_mask = (unsigned char)(0xFF00u >> (width % 8 ? width % 8 : 8));
    for (size_t i = 0; i < bytes; ++i) data[i] = reversed[data[i]];
    for (size_t row = 1; row <= height; ++row) data[row * row_bytes - 1] &= last_mask;
    printf("P4\n%u %u\n", width, height);
    const int written = fwrite(data, 1, bytes, stdout) == bytes && fflush(stdout) == 0;
    XFree(data);
    return written ? 0 : 1;
}
