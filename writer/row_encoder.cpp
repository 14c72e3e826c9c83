// A row's text, for the packed bytes C0 40 (a blank, "0x", two lower-case
// hexadecimal digits, a blank and a comma for each):
//
//   \n 0x03 , 0x02 ,
//
// Every row starts with a line feed, so the first one ends the declaration
// line and each later one ends the row before. Element bit 0 is the leftmost
// pixel, which the packed row keeps in bit 7, so each byte goes out with its
// bits reversed; all 8 bits are taken, also those beyond the width. The final
// row swaps its last character (the last comma, or the line feed of a row
// without elements) for the closing text "}; \n":
//
//   \n 0x00 , 0x03 }; \n
//
// The text is gathered in a 1024-byte buffer and handed to the kernel in
// pieces: an element that does not fit sends the buffer out first, and a
// closing text that does not fit sends out all but the buffer's last
// character, which the closing text then replaces at the start of the emptied
// buffer. The file text is the same as from a single write.

#include "writer/row_encoder.h"

#include <cstring>

#include <xbmfilter/kernel.h>
#include "interface/kernel_guard.h"
#include <xbmfilter/result.h>
#include "writer/file_text.h"

namespace {


// The element text of every byte, with the byte's bits reversed. Reversal
// and complement commute, so the text of a complemented element is the entry
// of the complemented byte.
constexpr struct ElementTexts {
    char of[256][ELEMENT_LENGTH];
    constexpr ElementTexts() : of() {
        constexpr char digits[] = "0123456789abcdef";
        for (unsigned b = 0; b < 256; ++b) {
            const unsigned reversed = reversedBits(b);
            char* text = of[b];
            text[0] = ' ';
            text[1] = '0';
            text[2] = 'x';
            text[3] = digits[reversed >> 4];
            text[4] = digits[reversed & 0xF];
            text[5] = ' ';
            text[6] = ',';
        }
    }
} kElements;

struct RowText {
    int32_t file;
    char* buffer;
    int32_t length;
};

// Hands the first `count` bytes of the buffer to the kernel.
bool writeOut(const RowText& text, int32_t count) { return krnWrite(text.file, text.buffer, count) == count; }

int32_t appendElements(RowText* text, const uint8_t* row, int32_t count, uint8_t invertMask) {
    for (int32_t i = 0; i < count; ++i) {
        if (text->length + ELEMENT_LENGTH > TEXT_BUFFER_SIZE) {
            if (!writeOut(*text, text->length)) return FLT_ERR_WRITE;
            text->length = 0;
        }
        memcpy(text->buffer + text->length, kElements.of[row[i] ^ invertMask], ELEMENT_LENGTH);
        text->length += ELEMENT_LENGTH;
    }
    return FLT_SUCCESS;
}

// The closing text takes the place of the text's last character.
int32_t appendClosing(RowText* text) {
    int32_t at = text->length - 1;
    if (at + CLOSING_LENGTH > TEXT_BUFFER_SIZE) {
        if (!writeOut(*text, at)) return FLT_ERR_WRITE;
        at = 0;
    }
    memcpy(text->buffer + at, CLOSING, CLOSING_LENGTH);
    text->length = at + CLOSING_LENGTH;
    return FLT_SUCCESS;
}

int32_t encodeInto(RowText* text, const XbmHeader* header, const uint8_t* row, bool isLast) {
    const uint8_t invertMask = header->invert != 0 ? 0xFF : 0x00;
    const int32_t elements = packedRowBytes(header->width);

    text->buffer[0] = '\n';
    text->length = 1;
    if (elements > 0) {
        const int32_t result = appendElements(text, row, elements, invertMask);
        if (result != FLT_SUCCESS) return result;
    }
    if (isLast) {
        const int32_t result = appendClosing(text);
        if (result != FLT_SUCCESS) return result;
    }
    return writeOut(*text, text->length) ? FLT_SUCCESS : FLT_ERR_WRITE;
}

}  // namespace

int32_t encodeRow(int32_t file, const XbmHeader* header, const uint8_t* row, uint32_t rowBytes, bool isLast) {
    const KernelBlock<char> buffer(TEXT_BUFFER_SIZE);
    if (!buffer.held()) return FLT_ERR_NO_BUFFER;
    if (rowBytes < savedRowBytes(header->width)) return FLT_ERR_BAD_BUFFER;
    RowText text{file, buffer.get(), 0};
    return encodeInto(&text, header, row, isLast);
}
