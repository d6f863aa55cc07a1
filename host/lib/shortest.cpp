// The shortest decimal text of a double that reads back to the same double:
// exactly the text std::to_chars(first, last, value) gives (the fewest
// characters; among those the nearest to the value, ties to even; fixed form
// unless the scientific one is shorter), which the tests check over many
// millions of values. The numbers of a sheet (whole numbers, amounts, measured
// values between 0.001 and 2^32) are done here in integer arithmetic, two to
// three times faster than the general search; the rest go to std::to_chars,
// or where the C++ library has none for doubles to ShortestGeneralTo.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdchost.h"
#include "writers.h"

namespace sdchost {

namespace {

constexpr uint64_t kPow10[] = {1u,
                               10u,
                               100u,
                               1000u,
                               10000u,
                               100000u,
                               1000000u,
                               10000000u,
                               100000000u,
                               1000000000u,
                               10000000000u,
                               100000000000u,
                               1000000000000u,
                               10000000000000u,
                               100000000000000u,
                               1000000000000000u,
                               10000000000000000u,
                               100000000000000000u,
                               1000000000000000000u,
                               10000000000000000000u};

// The number of decimal digits of v (1 for 0): from the bit length, which
// leaves one power of ten to compare with.
inline int DigitCount(uint64_t v)
{
    v |= 1;  // the same count (no power of ten is odd), and 0 counts one digit
    const int bits = 64 - __builtin_clzll(v);
    const int guess = (bits * 1233) >> 12;  // floor(bits * log10(2)): at most one too few
    return guess + (v >= kPow10[guess] ? 1 : 0);
}

// The eight decimal digits of v < 10^8, leading zeros included, as the
// bytes of one word, the first digit in the lowest byte: the digits are split
// in lanes of the word (two of four digits, four of two, eight of one), each
// division by 100 or 10 a multiplication that no lane overflows.
inline uint64_t EightDigits(uint32_t v)
{
    const uint64_t high = v / 10000, low = v - high * 10000;
    uint64_t x = low << 32 | high;                                  // 32-bit lanes < 10^4
    const uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Full;  // lane / 100
    x = (x - hundreds * 100) << 16 | hundreds;                      // 16-bit lanes < 100
    const uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Full;        // lane / 10
    x = (x - tens * 10) << 8 | tens;                                // 8-bit lanes < 10
    return x + 0x3030303030303030ull;
}

inline void Store(char *p, uint64_t word) { std::memcpy(p, &word, 8); }

// The last n decimal digits of v (n <= 20; zeros in front where v has fewer)
// at p; the end. Writes whole words: up to 8 bytes past the end, within the
// kShortestMax bytes a caller gives.
__attribute__((always_inline)) inline char *PutDigits(char *p, uint64_t v, int n)
{
    if (n <= 8) {
        Store(p, EightDigits(static_cast<uint32_t>(v % 100000000)) >> (8 * (8 - n)));
    } else if (n <= 16) {
        const uint64_t high = v / 100000000;
        Store(p, EightDigits(static_cast<uint32_t>(high % 100000000)) >> (8 * (16 - n)));
        Store(p + n - 8, EightDigits(static_cast<uint32_t>(v - high * 100000000)));
    } else {
        const uint64_t high = v / 100000000, top = high / 100000000;
        Store(p, EightDigits(static_cast<uint32_t>(top % 100000000)) >> (8 * (24 - n)));
        Store(p + n - 16, EightDigits(static_cast<uint32_t>(high - top * 100000000)));
        Store(p + n - 8, EightDigits(static_cast<uint32_t>(v - high * 100000000)));
    }
    return p + n;
}

// An integer m: its digits, or the scientific form when that is shorter (m
// with trailing zeros: 1e+06 rather than 1000000), as std::to_chars chooses.
char *Whole(char *p, bool negative, uint64_t m)
{
    if (negative) *p++ = '-';
    const int n = DigitCount(m);
    if (n < 6 || m % 10 != 0) return PutDigits(p, m, n);  // the scientific form takes 5 or more
    int zeros = 0;
    for (uint64_t t = m; zeros + 1 < n && t % 10 == 0; t /= 10) zeros++;  // fewer than n turns
    const int significant = n - zeros;
    const int scientific = significant + (significant > 1 ? 1 : 0) + 4;  // d.ddde+XX
    if (n <= scientific) return PutDigits(p, m, n);
    const uint64_t digits = m / kPow10[zeros];
    char text[kShortestMax];
    PutDigits(text, digits, significant);
    *p++ = text[0];
    if (significant > 1) {
        *p++ = '.';
        std::memcpy(p, text + 1, 16);  // room: kShortestMax; fewer than 16 digits follow
        p += significant - 1;
    }
    const int exponent = n - 1;
    *p++ = 'e';
    *p++ = '+';
    *p++ = static_cast<char>('0' + exponent / 10);
    *p++ = static_cast<char>('0' + exponent % 10);
    return p;
}

// whole.fraction with k decimals (fraction < 10^k, k > 0, no trailing zero).
inline char *Fixed(char *p, bool negative, uint64_t whole, uint64_t fraction, int k)
{
    if (negative) *p++ = '-';
    p = PutDigits(p, whole, DigitCount(whole));
    *p++ = '.';
    return PutDigits(p, fraction, k);
}

// x rounded to an integer as nearbyint does, for 0 <= x < 2^52, without a
// call: adding 2^52 leaves no bits below the unit, in the current rounding
// mode, and taking it off again is exact (IEEE arithmetic: the compiler does
// not fold the two away).
inline double RoundToInteger(double x)
{
    constexpr double kUnit = 4503599627370496.0;  // 2^52
    return (x + kUnit) - kUnit;
}

// Numbers of at most three decimals, |value| in [0.001, 2^32), given as m3,
// the value times 1000 (an integer whose m3 / 1000 reads back as the value).
// Below 2^32 two numbers of at most three decimals lie further apart than the
// doubles that read back as one value, so m3 / 1000 is the only such number
// and its fewest decimals are 3 less its trailing zeros; the divisions are by
// constants and the choices need no jumps, which a sheet's mix of whole
// numbers and amounts would mispredict.
char *FewDecimals(char *p, bool negative, uint64_t m3)
{
    const uint64_t q1 = m3 / 10, q2 = m3 / 100, whole = m3 / 1000;
    const int zeros = (q1 * 10 == m3) + (q2 * 100 == m3) + (whole * 1000 == m3);  // each implies the one before
    if (zeros == 3) return Whole(p, negative, whole);
    const uint64_t thousandths = m3 - whole * 1000;
    const uint64_t fractions[] = {thousandths, thousandths / 10, thousandths / 100};
    return Fixed(p, negative, whole, fractions[zeros], 3 - zeros);
}

#ifdef __SIZEOF_INT128__
using U128 = unsigned __int128;

// Any number with |value| in [0.001, 2^32), exactly. value = f * 2^e2; the
// doubles that read back as it are those within half its spacing (both ends
// included when f is even, as reading rounds ties to even; the gap below a
// power of two is half as wide). In units of 2^(e2 - 2) the value is 4f and
// the ends 4f - 2 (or 4f - 1) and 4f + 2; m / 10^k lies between them when
// m * 2^(2 - e2) does between 10^k times them, which 128 bits hold exactly
// (4f < 2^55, 10^k <= 10^19). Seventeen significant digits always reach one
// such m; fewer digits are looked for among its neighbours, and of the
// candidates with the fewest the one nearest the value is taken (ties to even
// m), which is the text to_chars gives.
char *AnyDecimals(char *p, double value, double magnitude)
{
    uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const uint64_t stored = bits & ((uint64_t{1} << 52) - 1);  // the significand's stored bits
    const uint64_t f = stored | uint64_t{1} << 52;
    const int e2 = static_cast<int>(bits >> 52) - 1075;  // -62 to -21 in this range
    const int s = 2 - e2;                                 // 23 to 64
    const bool exclusive = (f & 1) != 0;
    // d: the digits before the point (10^(d-1) <= magnitude < 10^d; 0 to -2
    // below 1). The doubles nearest 0.1, 0.01 and 0.001 lie above them, so
    // the comparisons are exact.
    const uint64_t whole = static_cast<uint64_t>(magnitude);
    const int d = whole > 0 ? DigitCount(whole) : magnitude >= 0.1 ? 0 : magnitude >= 0.01 ? -1 : -2;
    const int k17 = 17 - d;  // 7 to 19 decimals
    const U128 pow = kPow10[k17];
    const U128 center = pow * (4 * f);
    const U128 high = center + 2 * pow;
    const U128 low = center - (stored == 0 ? pow : 2 * pow);
    const U128 mask = (U128{1} << s) - 1;
    // [lo, hi]: the m of k17 decimals that read back as the value (at least
    // one): the ends' ceiling and floor, or one further in where an end
    // itself does not read back. The choices as arithmetic, not jumps: the
    // ends fall either way as often.
    uint64_t hi = static_cast<uint64_t>(high >> s) - (exclusive && (high & mask) == 0);
    uint64_t lo = static_cast<uint64_t>(low >> s) + (exclusive || (low & mask) != 0);
    // Fewer decimals while a multiple of ten lies within: floor and ceiling
    // both divide on by ten. The first two steps (a measured value takes
    // one or two of them) without jumps; then one a turn, at most k17 turns.
    int k = k17;
    {
        const uint64_t h1 = hi / 10, l1 = (lo + 9) / 10;
        const uint64_t h2 = h1 / 10, l2 = (l1 + 9) / 10;
        const bool one = h1 >= l1, two = one && h2 >= l2;
        hi = two ? h2 : one ? h1 : hi;
        lo = two ? l2 : one ? l1 : lo;
        k -= one + two;
        if (two) {
            while (k > 0) {
                const uint64_t h = hi / 10, l = (lo + 9) / 10;
                if (h < l) break;
                hi = h;
                lo = l;
                k--;
            }
        }
    }
    // The nearest m of k decimals, ties to even, kept within [lo, hi].
    const U128 scaled = static_cast<U128>(kPow10[k]) * (4 * f);
    uint64_t m = static_cast<uint64_t>(scaled >> s);
    const U128 rest = scaled & mask, half = U128{1} << (s - 1);
    m += (rest > half) | ((rest == half) & ((m & 1) != 0));
    m = std::min(std::max(m, lo), hi);
    if (k == 0) return Whole(p, value < 0, m);
    // The whole part is the value's: an integer below 2^32 that reads back as
    // the value is the value, so for k > 0 no integer lies in the interval of
    // the doubles that do, and m / 10^k, which does, lies strictly between
    // the value's whole part and the next integer.
    return Fixed(p, value < 0, whole, m - whole * kPow10[k], k);
}
#endif

// The decimal significand m (digits of it, 1 to 17) and exponent of the
// nearest such number to value, through printf's correctly rounded %.*e
// (ties to even, as to_chars takes them).
void Nearest(double value, int digits, uint64_t *m, int *exponent)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
    uint64_t v = 0;
    const char *c = text;
    if (*c == '-') c++;
    for (; *c != 'e'; c++)  // ends: printf's %e form always holds an 'e'
        if (*c != '.') v = v * 10 + static_cast<uint64_t>(*c - '0');
    *m = v;
    *exponent = std::atoi(c + 1);
}

// Whether m * 10^(exponent - digits + 1) reads back as value.
bool ReadsBack(double value, uint64_t m, int digits, int exponent)
{
    char text[48];
    std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(m),
                  exponent - digits + 1);
    return std::strtod(text, nullptr) == std::fabs(value);
}

}  // namespace

char *ShortestGeneralTo(char *p, double value)
{
    if (std::signbit(value)) *p++ = '-';
    if (std::isnan(value)) return static_cast<char *>(std::memcpy(p, "nan", 3)) + 3;
    if (std::isinf(value)) return static_cast<char *>(std::memcpy(p, "inf", 3)) + 3;
    if (value == 0) {
        *p = '0';
        return p + 1;
    }
    // The fewest digits that read back: for each count the nearest number of
    // so many digits, or, where that one falls outside the doubles that read
    // back as value (beside a power of two the gap below is half as wide),
    // its neighbour on the other side, which is then the nearest that does.
    // Seventeen digits always read back, so the search ends there.
    uint64_t m = 0;
    int exponent = 0, digits = 1;
    for (; digits <= 17; digits++) {
        Nearest(std::fabs(value), digits, &m, &exponent);
        if (ReadsBack(value, m, digits, exponent)) break;
        char text[40];
        std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(m),
                      exponent - digits + 1);
        const bool below = std::strtod(text, nullptr) < std::fabs(value);
        const uint64_t other = below ? m + 1 : m - 1;
        if (other > 0 && ReadsBack(value, other, digits, exponent)) {
            m = other;
            if (m == kPow10[digits]) {  // 99..9 + 1: one digit more, a power of ten
                m = kPow10[digits - 1];
                exponent++;
            }
            break;
        }
    }
    if (digits > 17) digits = 17;
    // Its own digits, trailing zeros dropped.
    char text[24];
    int n = std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(m));
    exponent += n - digits;  // m - 1 may have one digit fewer (10..0 - 1)
    while (n > 1 && text[n - 1] == '0') n--;
    // Fixed form unless the scientific one is shorter, as to_chars chooses.
    const int expDigits = std::abs(exponent) >= 100 ? 3 : 2;
    const int scientific = n + (n > 1 ? 1 : 0) + 2 + expDigits;
    const int fixed = exponent >= 0 ? std::max(n, exponent + 1) + (n > exponent + 1 ? 1 : 0)
                                    : 2 + (-exponent - 1) + n;
    if (fixed <= scientific) {
        if (exponent >= 0 && n <= exponent + 1) {
            // A whole number: to_chars gives the double's own digits, which
            // past 2^53 may differ from the shortest's (and are as many).
            return p + std::snprintf(p, kShortestMax - 1, "%.0f", std::fabs(value));
        }
        if (exponent >= 0) {
            std::memcpy(p, text, static_cast<size_t>(exponent + 1));
            p += exponent + 1;
            *p++ = '.';
            std::memcpy(p, text + exponent + 1, static_cast<size_t>(n - exponent - 1));
            p += n - exponent - 1;
        } else {
            *p++ = '0';
            *p++ = '.';
            for (int i = 0; i < -exponent - 1; i++) *p++ = '0';  // ends: at most 4 (else scientific)
            std::memcpy(p, text, static_cast<size_t>(n));
            p += n;
        }
        return p;
    }
    *p++ = text[0];
    if (n > 1) {
        *p++ = '.';
        std::memcpy(p, text + 1, static_cast<size_t>(n - 1));
        p += n - 1;
    }
    return p + std::snprintf(p, 8, "e%c%0*d", exponent < 0 ? '-' : '+', expDigits, std::abs(exponent));
}

char *ShortestTo(char *p, double value)
{
    const double magnitude = std::fabs(value);
    if (magnitude >= 0.001 && magnitude < 4294967296.0) {
        // At most three decimals when the value times 1000, rounded, reads
        // back as the value (the division rounds correctly): the product is
        // within a unit of m3 for such a value, as the value is within half a
        // unit of its last place of m3 / 1000.
        const double m3 = RoundToInteger(magnitude * 1000);
        if (m3 / 1000 == magnitude) return FewDecimals(p, value < 0, static_cast<uint64_t>(m3));
#ifdef __SIZEOF_INT128__
        return AnyDecimals(p, value, magnitude);
#endif
    }
#ifdef SDC_NO_FLOAT_TO_CHARS
    return ShortestGeneralTo(p, value);
#else
    return std::to_chars(p, p + kShortestMax, value).ptr;
#endif
}

void AppendShortest(std::string &out, double value)
{
    char buffer[kShortestMax];
    out.append(buffer, ShortestTo(buffer, value));
}

}  // namespace sdchost
