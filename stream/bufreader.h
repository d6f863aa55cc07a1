/*
 * bufreader.h - the buffered little-endian reader, the one door to the bytes.
 *
 * Every byte the filter reads comes through a BufReader over one host stream.
 * The reader keeps a block of the stream in a heap buffer; a byte comes out of
 * it with one decrement, one compare, one load and one pointer step, and a seek
 * that lands inside the block costs no call to the host.
 *
 * End of data is a value, not an error:
 *   byte or 16-bit read   0xFFFF       (a 16-bit read whose second byte is past
 *                                        the end gives 0xFFFF whatever the first)
 *   32-bit read           0xFFFFFFFF   (when its fourth byte is past the end)
 * Reads at the end of data never move the position; each one tries the host
 * again. A seek back into the stream resumes normal reading.
 *
 * The size tables of the body stream lie after the records they describe,
 * often far from where the reading stands, and are read one 32-bit entry at a
 * time (BufReadU32At). So that such a read does not throw the buffered block
 * away (and with it two seeks and two refills per entry), the reader keeps a
 * second block of the same size, the side block, taken from the heap at the
 * first read-at that the buffer cannot serve: further entries come from it,
 * and the buffer stays where the reading is. A tag peeked across the buffer's
 * end fetches the next block into the side block the same way; the refill
 * that reaches it then takes it over without asking the host again (only
 * while the host still stands after that block, so that the refill after it
 * finds the host where it begins, as after any sequential reading). The side
 * block only ever holds bytes the host delivered for its position, so every
 * value read is the one the host's stream holds there.
 *
 * A Read that reports more bytes than it was asked for is a failed read: the
 * end of data, as when the host refuses it (no byte of that block is
 * delivered, since the reader cannot know which of them the host wrote).
 *
 * Besides the values, the reader raises atEnd whenever a refill brings no
 * byte. The flag is sticky: seeks do not clear it, only BufClearEnd does, so a
 * caller that clears it before a stretch of reading learns afterwards whether
 * any read in that stretch (a size-table fetch through BufReadU32At included)
 * met the end of data.
 */
#ifndef SDC_BUFREADER_H
#define SDC_BUFREADER_H

#include <stddef.h>
#include <stdint.h>

#include "sdcfilter.h"

#define BUF_END_OF_DATA 0xFFFFu          /* byte and 16-bit reads */
#define BUF_END_OF_DATA_32 0xFFFFFFFFu   /* 32-bit reads */
#define BUF_DEFAULT_KB 2u                /* when option 112 cannot be had */
#define BUF_MAX_KB 65536u                /* larger answers count as unavailable */

struct BufReader {
    int32_t remaining;   /* bytes of the buffer not yet delivered */
    uint32_t filled;     /* bytes that the last Read placed in the buffer */
    uint64_t bufStart;   /* stream offset of the buffer's first byte */
    uint8_t *next;       /* the next byte to deliver */
    HostStream *stream;  /* the stream read from */
    BufReader *selfPtr;  /* the heap block that holds this record */
    uint8_t *buffer;     /* the data buffer, bufSize bytes */
    uint32_t bufSize;    /* the buffer's size in bytes */
    uint8_t atEnd;       /* a refill brought no byte since the last BufClearEnd */
    uint8_t *side;       /* the side block, bufSize bytes; null until first needed */
    uint64_t sideStart;  /* stream offset of the side block's first byte */
    uint32_t sideFilled; /* bytes the host placed in the side block; 0: none held */
    uint8_t sideNext;    /* the host stands at the side block's end, which the next
                            refill may therefore take over without a call */
};
/* Between calls: 0 <= remaining <= filled <= bufSize; next = buffer + filled -
 * remaining; the position is bufStart + filled - remaining. The buffered
 * window is [bufStart, bufStart + filled). Only this file's inline functions
 * and bufreader.cpp move these fields; everyone else reads the buffered bytes
 * through BufBuffered and BufPeek and passes over them with BufConsume. */

/* Debug and sanitizer builds check the invariant above wherever the inline
 * functions move the position in place (BufCheck), and stop at the first
 * breach: a fast path that took more than the buffer held is a fault of the
 * filter, whatever the file. Other builds compile the checks away. */
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SDC_BUF_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define SDC_BUF_CHECKS 1
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A new reader over stream, its buffer sized by option 112; null when either
 * heap block cannot be had (nothing is then left allocated). The stream is not
 * touched: the first byte read refills from offset 0. */
BufReader *BufCreate(HostStream *stream);

/* Releases the buffer, the side block and the record, and hands back the
 * stream, which the caller then closes. */
HostStream *BufDestroy(BufReader *reader);

/* Entered with the buffer exhausted: fetches the block that follows the old one
 * (or takes it from the side block when that holds it) and returns its first
 * byte, or 0xFFFF (and raises atEnd) when none came. */
uint16_t BufRefill(BufReader *reader);

/* The multi-byte reads and the seek where the inline versions below do not
 * settle them inside the buffer: byte by byte across a refill, or through the
 * host. Callers use BufReadU16, BufReadU32, BufSeek and BufSkip. */
uint16_t BufReadU16Edge(BufReader *reader);
uint32_t BufReadU32Edge(BufReader *reader);
int32_t BufSeekOutside(BufReader *reader, uint32_t target);

/* The 16-bit value at the current position; the position does not move. */
uint16_t BufPeekTag(BufReader *reader);

/* The 32-bit value at *cursor; *cursor grows by 4 (also at end of data) and the
 * position does not move. */
uint32_t BufReadU32At(BufReader *reader, uint32_t *cursor);

#ifdef __cplusplus
}
#endif

/* The invariant (see the struct), in builds with SDC_BUF_CHECKS; nothing
 * otherwise. */
static inline void BufCheck(const BufReader *r)
{
#ifdef SDC_BUF_CHECKS
    if (r->remaining < 0 || (uint32_t)r->remaining > r->filled || r->filled > r->bufSize ||
        r->next != r->buffer + r->filled - (uint32_t)r->remaining)
        __builtin_trap();
#else
    (void)r;
#endif
}

/* The fast paths' door: the bytes the buffer already holds, read in place.
 *
 *   BufBuffered   how many bytes lie in the buffer from the position on (0
 *                 when it is exhausted)
 *   BufPeek       where they lie; valid up to the next call that can refill
 *                 or seek (any read or seek of this file, any host call that
 *                 may reach the reader)
 *   BufConsume    passes over n of them (n <= BufBuffered)
 *   BufConsumeAt  stands the reader at `at` inside a span peeked earlier
 *                 (p, avail: BufPeek and BufBuffered then; p <= at <= p +
 *                 avail), for a loop that keeps the span in locals across
 *                 host calls and so does not reload the fields for every byte
 *
 * None of them refills, calls the host or meets the end of data: the bytes
 * they deliver are those the byte read would deliver, and the reader is left
 * where the byte reads would leave it. */
static inline int32_t BufBuffered(const BufReader *r) { return r->remaining; }
static inline const uint8_t *BufPeek(const BufReader *r) { return r->next; }

static inline void BufConsume(BufReader *r, uint32_t n)
{
#ifdef SDC_BUF_CHECKS
    if (r->remaining < 0 || n > (uint32_t)r->remaining) __builtin_trap();
#endif
    r->next += n;
    r->remaining -= (int32_t)n;
    BufCheck(r);
}

static inline void BufConsumeAt(BufReader *r, const uint8_t *p, int32_t avail, const uint8_t *at)
{
#ifdef SDC_BUF_CHECKS
    /* Inside the span, which still ends where the buffered bytes end. */
    if (avail < 0 || at < p || at > p + avail || p + avail != r->buffer + r->filled)
        __builtin_trap();
#endif
    r->next = (uint8_t *)at;
    r->remaining = (int32_t)(avail - (at - p));
    BufCheck(r);
}

/* The byte read: the next byte, 0 to 255, or 0xFFFF at the end of data. Used
 * inline at every call site; only an exhausted buffer costs a call. */
static inline uint16_t BufGetByte(BufReader *r)
{
    if (--r->remaining < 0) return BufRefill(r);
    return *r->next++;
}

/* The current position: the low 32 bits of bufStart + filled - remaining. */
static inline uint32_t BufTell(const BufReader *r)
{
    return (uint32_t)(r->bufStart + r->filled - (uint32_t)r->remaining);
}

/* The 16-bit read: two byte reads, low byte first; 0xFFFF when the second
 * meets the end of data. With both bytes in the buffer no byte read can refill,
 * so they are taken at once. */
static inline uint16_t BufReadU16(BufReader *r)
{
    if (r->remaining >= 2) {
        uint16_t v = (uint16_t)(r->next[0] | (uint32_t)r->next[1] << 8);
        BufConsume(r, 2);
        return v;
    }
    return BufReadU16Edge(r);
}

/* The 32-bit read: four byte reads, least significant first; 0xFFFFFFFF when
 * the fourth meets the end of data. */
static inline uint32_t BufReadU32(BufReader *r)
{
    if (r->remaining >= 4) {
        const uint8_t *p = r->next;
        uint32_t v = p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
        BufConsume(r, 4);
        return v;
    }
    return BufReadU32Edge(r);
}

/* BufSkip for a pass that delivers nothing between the skip and its next
 * read (the pre-scan): when the target lies beyond the buffered window but
 * within the block that follows it, that block is fetched as the next refill
 * would fetch it and the position set inside it, so passing over a payload
 * that runs past the buffer's end costs the host no seek. Where the block
 * does not reach the target (the end of the stream, a short or refused read)
 * the skip seeks as BufSkip does. The position, every byte read afterwards
 * and atEnd are those of BufSkip; only the host calls differ (a Read earlier,
 * no Seek), which is why a walk that calls the host between a skip and its
 * next read keeps BufSkip. Same result as BufSkip. */
int32_t BufSkipAheadOutside(BufReader *reader, uint32_t target);

/* Absolute seek: inside the buffered window [bufStart, bufStart + filled) no
 * host call; outside it the host's Seek. 0, or -1 when the host refused (the
 * position is the target all the same, and the next refill tries again). The
 * difference is taken in 64 bits, so a target below the window wraps to a
 * huge distance and fails the test like one beyond it. */
static inline int32_t BufSeek(BufReader *r, uint32_t target)
{
    uint64_t into = (uint64_t)target - r->bufStart;
    if (into < r->filled) {
        r->remaining = (int32_t)(r->filled - (uint32_t)into);
        r->next = r->buffer + into;
        BufCheck(r);
        return 0;
    }
    return BufSeekOutside(r, target);
}

/* Relative seek in wrapping 32-bit arithmetic: an offset above 0x7FFFFFFF
 * moves backwards. Same result as BufSeek. */
static inline int32_t BufSkip(BufReader *r, uint32_t offset)
{
    return BufSeek(r, BufTell(r) + offset);
}

/* See BufSkipAheadOutside above. */
static inline int32_t BufSkipAhead(BufReader *r, uint32_t offset)
{
    const uint32_t target = BufTell(r) + offset;
    if ((uint64_t)target - r->bufStart < r->filled) return BufSeek(r, target);
    return BufSkipAheadOutside(r, target);
}

/* Whether the stream holds a byte at pos: the buffered window answers
 * without a call, otherwise the reader seeks there, reads one byte and seeks
 * back (the buffered block is then the one at pos; the next read refills).
 * The position and atEnd are left as they were. For the walks
 * that must know a cut lies behind what they are about to deliver or leave
 * unread (a cell of a column entry whose size is missing, the last record of
 * the body), never on a whole document's common path. */
int BufHasByte(BufReader *reader, uint32_t pos);

/* Forget that a read met the end of data (see atEnd above). */
static inline void BufClearEnd(BufReader *r) { r->atEnd = 0; }
/* Raise the mark without a read: a caller whose data turns out to lead back
 * into bytes already read makes its own walk end as at the end of data. */
static inline void BufMarkEnd(BufReader *r) { r->atEnd = 1; }
static inline int BufAtEnd(const BufReader *r) { return r->atEnd != 0; }

/* A record header: 16-bit tag, 32-bit payload length. */
static inline void BufReadHeader(BufReader *r, uint16_t *tag, uint32_t *length)
{
    *tag = BufReadU16(r);
    *length = BufReadU32(r);
}

#endif /* SDC_BUFREADER_H */
