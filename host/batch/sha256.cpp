// sha256.cpp - SHA-256 over a byte stream, block by block: the portable
// rounds, and x86's SHA instructions where the processor has them (the
// input's hash was 9 to 13 % of a batch worker's time with the portable
// rounds alone).
#include "sha256.h"

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// Compiles in the SHA-instruction rounds and their processor test; without it Fastest can only
// return PortableBlocks.
#define SDCBATCH_SHA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace sdcbatch {

namespace {

// Order matters to both versions: the portable rounds index one constant at a time, ShaNiBlocks
// loads four neighbours from kRound + 4 * g.
const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must be 1 to 31, since 0 would shift a 32-bit value by 32, which is undefined; the callers
// pass constants from 2 to 25.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void PortableBlock(uint32_t *state_, const uint8_t *p)
{
    uint32_t w[64];
    // Words are read big-endian byte by byte, so host byte order and the alignment of p do not
    // matter: 61 62 63 80 gives 0x61626380.
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 |
               uint32_t(p[4 * i + 2]) << 8 | uint32_t(p[4 * i + 3]);
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                      kRound[i] + w[i];
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // Shifted from h down to a so that each variable is read before it is overwritten; t1 and
        // t2 already hold what the old values gave.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state_[0] += a; state_[1] += b; state_[2] += c; state_[3] += d;
    state_[4] += e; state_[5] += f; state_[6] += g; state_[7] += h;
}

void PortableBlocks(uint32_t *state, const uint8_t *p, size_t blocks)
{
    // Ends: blocks counts down.
    for (; blocks > 0; blocks--, p += 64) PortableBlock(state, p);
}

#ifdef SDCBATCH_SHA_X86
// The same rounds through SHA256RNDS2 (two rounds an instruction) and
// SHA256MSG1/MSG2 (the message schedule, four words at a time). The
// instructions keep the state as ABEF and CDGH.
__attribute__((target("sha,sse4.1,ssse3"))) void ShaNiBlocks(uint32_t *state, const uint8_t *p,
                                                             size_t blocks)
{
    // Reverses the bytes within each 32-bit lane, as the message words are big-endian and the
    // lanes little-endian.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
    // The lane names here and below run from the highest lane to the lowest.
    t = _mm_shuffle_epi32(t, 0xB1);             // CDAB
    s1 = _mm_shuffle_epi32(s1, 0x1B);           // EFGH
    __m128i s0 = _mm_alignr_epi8(t, s1, 8);     // ABEF
    s1 = _mm_blend_epi16(s1, t, 0xF0);          // CDGH
    // Ends: blocks counts down.
    for (; blocks > 0; blocks--, p += 64) {
        const __m128i abef = s0, cdgh = s1;
        __m128i w[4];  // the schedule's last sixteen words, four a register
        // Ends: sixteen groups of four rounds.
        for (int g = 0; g < 16; g++) {
            __m128i m;
            if (g < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * g)), swap);
            } else {
                // w[g & 3] holds words 4g-16.., w[(g - 1) & 3] words 4g-4..
                m = _mm_sha256msg1_epu32(w[g & 3], w[(g - 3) & 3]);
                // Adds the words seven back: for g = 4 the shift by one word picks words 9 to 12
                // out of 8 to 11 and 12 to 15.
                m = _mm_add_epi32(m, _mm_alignr_epi8(w[(g - 1) & 3], w[(g - 2) & 3], 4));
                m = _mm_sha256msg2_epu32(m, w[(g - 1) & 3]);
            }
            // Replaces the oldest group, which no later step needs: at g = 4 words 16 to 19 take
            // the place of 0 to 3.
            w[g & 3] = m;
            __m128i k = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kRound + 4 * g)));
            // Two rounds turn the old ABEF into the new CDGH, so only the new ABEF is computed,
            // into s1; the second call swaps the roles back, and after four rounds s0 is ABEF
            // again.
            s1 = _mm_sha256rnds2_epu32(s1, s0, k);
            // The instruction reads only the two low lanes, so the upper two round inputs are
            // moved down.
            k = _mm_shuffle_epi32(k, 0x0E);
            s0 = _mm_sha256rnds2_epu32(s0, s1, k);
        }
        s0 = _mm_add_epi32(s0, abef);
        s1 = _mm_add_epi32(s1, cdgh);
    }
    t = _mm_shuffle_epi32(s0, 0x1B);            // FEBA
    s1 = _mm_shuffle_epi32(s1, 0xB1);           // DCHG
    s0 = _mm_blend_epi16(t, s1, 0xF0);          // DCBA
    s1 = _mm_alignr_epi8(s1, t, 8);             // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), s0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), s1);
}

// Every instruction set named in ShaNiBlocks's target must be present, or running it would fault.
// The leaf 1 bits are saved first because the leaf 7 call overwrites c.
bool HasShaNi()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & (1u << 29)) != 0;
}
#endif

Sha256::Blocks Fastest()
{
#ifdef SDCBATCH_SHA_X86
    // The processor is asked once, on the first call.
    static const bool shaNi = HasShaNi();
    if (shaNi) return ShaNiBlocks;
#endif
    return PortableBlocks;
}

}  // namespace

Sha256::Sha256(bool portable)
    : blocks_(portable ? PortableBlocks : Fastest()),
      state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
{
}

bool Sha256::Accelerated() { return Fastest() != PortableBlocks; }

// How the input is split does not change the digest. With an empty buffer, 100 bytes hash one
// block directly and keep 36; 30 more complete a block with 28 and leave 2.
void Sha256::Update(const void *data, size_t size)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    total_ += size;
    // Ends: every pass takes at least one byte of size, or a whole block.
    while (size > 0) {
        // Only with an empty buffer may blocks bypass it; otherwise they would be hashed ahead of
        // bytes that came earlier.
        if (used_ == 0 && size >= 64) {
            const size_t n = size / 64;
            blocks_(state_, p, n);
            p += 64 * n;
            size -= 64 * n;
            continue;
        }
        size_t take = 64 - used_ < size ? 64 - used_ : size;
        std::memcpy(buffer_ + used_, p, take);
        used_ += take;
        p += take;
        size -= take;
        if (used_ == 64) {
            blocks_(state_, buffer_, 1);
            used_ = 0;
        }
    }
}

// Call it after the last Update: the padding is hashed into state_ itself, so the message cannot
// be continued afterwards.
std::string Sha256::HexDigest()
{
    // Taken before the padding goes through Update, which adds to total_.
    uint64_t bits = total_ * 8;
    uint8_t pad[72] = {0x80};
    // Leaves exactly 8 bytes of a block for the length: used_ 3 gives 53 (3 + 53 + 8 = 64), used_
    // 60 gives 60 (128, two blocks). The longest, 64 at used_ 56, fills pad's 72 bytes with the
    // length.
    size_t padLength = (used_ < 56 ? 56 - used_ : 120 - used_);
    for (int i = 0; i < 8; i++) pad[padLength + size_t(i)] = uint8_t(bits >> (56 - 8 * i));
    uint64_t keep = total_;
    Update(pad, padLength + 8);
    total_ = keep;
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint32_t word : state_)
        for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(word >> shift) & 15];
    return out;
}

}  // namespace sdcbatch
