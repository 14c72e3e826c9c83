// Nearly every byte of an XBM file is printable text that the scan only has
// to pass: "0x5e,0x12," and so on up to the line feed. So the scan looks at
// each byte's class only until the line's first content byte and at the few
// bytes that are not printable; the runs between them are passed several
// bytes at a time, four in a 32-bit register on any i686, sixteen in an SSE2
// register where the processor has one.

#include "reader/line_scan.h"

#include <bit>
#include <cstring>

#include <cpuid.h>
#include <emmintrin.h>
// The C library's header is C with _Bool, which clang's C++ does not take.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define XBM_CPU_FEATURES_OF_LIBC 1
#else
#define XBM_CPU_FEATURES_OF_LIBC 0
#endif

#include <xbmfilter/result.h>

namespace {

enum ByteClass : uint8_t { REJECTED, BREAK, TAB, BLANK, CONTENT };

constexpr struct ByteClasses {
    ByteClass of[256];
    constexpr ByteClasses() : of() {
        for (int b = 0x21; b <= 0x7E; ++b) of[b] = CONTENT;
        of[0x20] = BLANK;  // blank
        of[0x09] = TAB;    // tab
        of[0x0A] = BREAK;  // LF
        of[0x0D] = BREAK;  // CR
    }
} kClasses;

// Printable here means 0x20 to 0x7E, the blank included: the bytes that need
// no work once a line has content.
//
// A flag in the top bit of every byte of a word that is not printable: zero
// when all four are. The two tests are the usual word-at-a-time ones: a byte
// below 0x20 borrows into its top bit when 0x20 is taken from it, a byte
// above 0x7E carries into its top bit when 1 is added to it (or has that bit
// already). A borrow or carry can spill into the next byte only from a byte
// that already failed, so the answer for the word is exact.
uint32_t unprintableFlags(uint32_t word) {
    constexpr uint32_t ONES = 0x01010101u;
    constexpr uint32_t TOPS = 0x80808080u;
    const uint32_t below = (word - 0x20 * ONES) & ~word;
    const uint32_t above = (word + ONES) | word;
    return (below | above) & TOPS;
}

uint32_t wordAt(const char* text) {
    uint32_t word;
    memcpy(&word, text, sizeof word);
    return word;
}

bool isUnprintable(char c) { return static_cast<unsigned char>(c) - 0x20u > 0x7Eu - 0x20u; }

// The place of the first flag of a word read at p.
const char* firstFlagged(const char* p, uint32_t flags) { return p + std::countr_zero(flags) / 8; }

// The first byte from p on that is not printable, or end. Printable runs are
// passed sixteen bytes at a time, as four words. In a word that holds such a
// byte the lowest flag is the first of them (a spill only goes upwards), and
// on a little-endian machine the lowest flag belongs to the first byte in
// memory.
static_assert(std::endian::native == std::endian::little);
const char* nextUnprintableInWords(const char* p, const char* end) {
    for (; end - p >= 16; p += 16) {
        const uint32_t first = unprintableFlags(wordAt(p));
        const uint32_t second = unprintableFlags(wordAt(p + 4));
        const uint32_t third = unprintableFlags(wordAt(p + 8));
        const uint32_t fourth = unprintableFlags(wordAt(p + 12));
        if ((first | second | third | fourth) == 0) continue;
        if (first != 0) return firstFlagged(p, first);
        if (second != 0) return firstFlagged(p + 4, second);
        if (third != 0) return firstFlagged(p + 8, third);
        return firstFlagged(p + 12, fourth);
    }
    for (; end - p >= 4; p += 4) {
        const uint32_t flags = unprintableFlags(wordAt(p));
        if (flags != 0) return firstFlagged(p, flags);
    }
    while (p < end && !isUnprintable(*p)) ++p;
    return p;
}

// The same, sixteen bytes to a register. One added to every byte moves the
// printable ones, 0x20 to 0x7E, to 0x21 to 0x7F, which as signed bytes are
// exactly those above 0x20: 0x7F becomes 0x80 and the bytes from 0x80 up
// become 0x81 to 0x00, all negative or zero, and the control bytes become
// 0x01 to 0x20. The movemask gives one bit a byte, the first byte in the
// lowest bit; its complement flags the bytes that are not printable. No load
// reaches past end: the last fewer than sixteen bytes go the word way.
[[gnu::target("sse2")]] const char* nextUnprintableInSse2(const char* p, const char* end) {
    const __m128i one = _mm_set1_epi8(1);
    const __m128i blank = _mm_set1_epi8(0x20);
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i printable = _mm_cmpgt_epi8(_mm_add_epi8(bytes, one), blank);
        const unsigned flags = ~static_cast<unsigned>(_mm_movemask_epi8(printable)) & 0xFFFFu;
        if (flags != 0) return p + std::countr_zero(flags);
    }
    return nextUnprintableInWords(p, end);
}

using NextUnprintable = const char* (*)(const char* p, const char* end);

// The scan, with the way of passing printable runs built in: one copy for
// each, so that the choice is made once a window, not once a run.
template <NextUnprintable NEXT_UNPRINTABLE>
int32_t scanWindowWith(char* text, int32_t count) {
    int32_t i = 0;
    for (; i < count; ++i) {
        const ByteClass kind = kClasses.of[static_cast<unsigned char>(text[i])];
        if (kind == CONTENT) break;
        if (kind == REJECTED) return FLT_ERR_BAD_TEXT;
        if (kind != BLANK) text[i] = ' ';
    }
    const char* const end = text + count;
    for (char* p = text + i; (p = const_cast<char*>(NEXT_UNPRINTABLE(p, end))) != end; ++p) {
        switch (kClasses.of[static_cast<unsigned char>(*p)]) {
        case BREAK: return static_cast<int32_t>(p - text);
        case TAB: *p = ' '; break;
        case REJECTED: return FLT_ERR_BAD_TEXT;
        case BLANK:
        case CONTENT: break;
        }
    }
    return NO_LINE_END;
}

}  // namespace

// The SSE2 bit of cpuid's leaf 1. Every system the module runs on saves the
// SSE registers across task switches when the processor has them, so the
// processor's answer is the whole answer. The GNU C library asked at the
// process's start and keeps the answer (<sys/platform/x86.h>), which costs
// no trap; elsewhere __get_cpuid makes sure that the processor knows cpuid
// at all, and asks.
LineScan lineScanForThisProcessor() {
#if XBM_CPU_FEATURES_OF_LIBC
    return CPU_FEATURE_ACTIVE(SSE2) ? LineScan::SSE2 : LineScan::WORDS;
#else
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & bit_SSE2) != 0) return LineScan::SSE2;
    return LineScan::WORDS;
#endif
}

int32_t scanWindow(char* text, int32_t count, LineScan scan) {
    if (scan == LineScan::SSE2) return scanWindowWith<nextUnprintableInSse2>(text, count);
    return scanWindowWith<nextUnprintableInWords>(text, count);
}
