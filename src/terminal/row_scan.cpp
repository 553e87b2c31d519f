// The row scan: the first and the last changed cell are found with plain
// comparisons, then only the cells between them are classified, 64 cells per
// word of bits. Sixteen-cell steps where the compiler offers SSE2, one cell
// at a time elsewhere and for the last cells; both give the same bits.
#include "terminal/row_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace terminal {

namespace {

#if defined(__SSE2__)
inline unsigned equalMask(const Cell* a, const Cell* b) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, y))));
}
#endif

// The first index below n where a and b differ, or n.
int firstDifference(const Cell* a, const Cell* b, int n) {
    int c = 0;
#if defined(__SSE2__)
    for (; c + 8 <= n; c += 8) {
        unsigned m = equalMask(a + c, b + c) | (equalMask(a + c + 4, b + c + 4) << 4);
        if (m != 0xFF) return c + __builtin_ctz(~m);
    }
#endif
    while (c < n && a[c] == b[c]) ++c;
    return c;
}

// One past the last index below n where a and b differ, or `from` when they
// agree from `from` on.
int lastDifference(const Cell* a, const Cell* b, int from, int n) {
    int c = n;
#if defined(__SSE2__)
    for (; c - 8 >= from; c -= 8) {
        unsigned m = equalMask(a + c - 8, b + c - 8) | (equalMask(a + c - 4, b + c - 4) << 4);
        if (m != 0xFF) return c - 8 + (31 - __builtin_clz(~m & 0xFF)) + 1;
    }
#endif
    while (c > from && a[c - 1] == b[c - 1]) --c;
    return c;
}

}  // namespace

ChangedSpan scanRow(const Cell* wanted, const Cell* shown, int width, uint64_t* starts, uint64_t* ends, char* text) {
    const int words = (width + 63) / 64;
    for (int i = 0; i < words; ++i) {
        starts[i] = 0;
        ends[i] = ~uint64_t{0};
    }
    const int first = firstDifference(wanted, shown, width);
    if (first == width) return {width, width};
    const int last = lastDifference(wanted, shown, first, width);

    // Classify [c, last): cells before `first` are unchanged, so the cell
    // left of c never continues a run.
    int c = first & ~3;
    int word = c / 64;
    uint64_t changed = 0, boundary = 0, changedBefore = 0;
    auto flush = [&] {
        const uint64_t start = changed & (~((changed << 1) | changedBefore) | boundary);
        starts[word] = start;
        ends[word] = ~changed | start;
        changedBefore = changed >> 63;
        changed = boundary = 0;
    };
#if defined(__SSE2__)
    // Sixteen cells a step: the comparison results of four vectors pack into
    // one byte mask each, the character bytes into one 16-byte store.
    const __m128i attrMask = _mm_set1_epi32(static_cast<int>(~CHAR_MASK));
    const __m128i charMask = _mm_set1_epi32(static_cast<int>(CHAR_MASK));
    c = first & ~15;
    word = c / 64;
    for (; c < last && c + 16 <= width; c += 16) {
        if (c / 64 != word) {
            flush();
            word = c / 64;
        }
        __m128i v[4], same[4], sameAttr[4], chars[4];
        for (int k = 0; k < 4; ++k) {
            const Cell* at = wanted + c + 4 * k;
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shown + c + 4 * k));
            __m128i attrs = _mm_and_si128(v[k], attrMask);
            // The attribute words one cell to the left; before cell 0 an
            // impossible word, so that cell 0 is a boundary.
            __m128i before = c + 4 * k == 0
                                 ? _mm_or_si128(_mm_slli_si128(attrs, 4), _mm_set_epi32(0, 0, 0, -1))
                                 : _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1)), attrMask);
            same[k] = _mm_cmpeq_epi32(v[k], old);
            sameAttr[k] = _mm_cmpeq_epi32(attrs, before);
            chars[k] = _mm_and_si128(v[k], charMask);
        }
        unsigned sameBits = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_packs_epi16(_mm_packs_epi32(same[0], same[1]), _mm_packs_epi32(same[2], same[3]))));
        unsigned sameAttrBits = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_packs_epi16(_mm_packs_epi32(sameAttr[0], sameAttr[1]), _mm_packs_epi32(sameAttr[2], sameAttr[3]))));
        changed |= static_cast<uint64_t>(~sameBits & 0xFFFFu) << (c % 64);
        boundary |= static_cast<uint64_t>(~sameAttrBits & 0xFFFFu) << (c % 64);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + c),
                         _mm_packus_epi16(_mm_packs_epi32(chars[0], chars[1]), _mm_packs_epi32(chars[2], chars[3])));
    }
#endif
    for (; c < last; ++c) {
        if (c / 64 != word) {
            flush();
            word = c / 64;
        }
        const Cell v = wanted[c];
        if (v != shown[c]) changed |= uint64_t{1} << (c % 64);
        if (c == 0 || cellAttr(v) != cellAttr(wanted[c - 1])) boundary |= uint64_t{1} << (c % 64);
        text[c] = static_cast<char>(cellChar(v));
    }
    flush();
    return {first, last};
}

}  // namespace terminal
