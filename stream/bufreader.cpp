// The buffered reader: refills, multi-byte reads and seeks over a host stream.
//
// Contract with the host stream (see sdcfilter.h): a refill asks Query 0x18,
// then TellLarge (or Tell) and seeks only when the host stands elsewhere than
// the reader expects, then Read for the whole buffer. After sequential reading
// the host already stands at the next block, so a refill costs no seek. The
// side block is filled the same way, so the host sees nothing but refills.
#include "bufreader.h"

#include "sdc_platform.h"

namespace {

// Option 112 in kilobytes, with the defaults for "not available".
uint32_t BufferKilobytes()
{
    uint8_t answer[16] = {0};
    uint32_t size = sizeof answer;
    if (UTGetGlobalOption(SDC_OPTION_BUFFER_KB, answer, &size) != 0) return BUF_DEFAULT_KB;
    uint32_t kb = (uint32_t)answer[0] | (uint32_t)answer[1] << 8 | (uint32_t)answer[2] << 16 |
                  (uint32_t)answer[3] << 24;
    // A buffer of no bytes would make every read the end of data, and a huge
    // one would only waste memory: both count as the option not being there.
    if (kb == 0 || kb > BUF_MAX_KB) return BUF_DEFAULT_KB;
    return kb;
}

}  // namespace

BufReader *BufCreate(HostStream *stream)
{
    uint32_t bytes = BufferKilobytes() << 10;
    BufReader *r = static_cast<BufReader *>(SdcHeapAlloc(sizeof(BufReader)));
    if (r == nullptr) return nullptr;
    r->selfPtr = r;
    r->buffer = static_cast<uint8_t *>(SdcHeapAlloc(bytes));
    if (r->buffer == nullptr) {
        SdcHeapFree(r->selfPtr);
        return nullptr;
    }
    r->bufSize = bytes;
    r->stream = stream;
    r->bufStart = 0;
    r->filled = 0;
    r->remaining = 0;
    r->next = r->buffer;
    r->atEnd = 0;
    r->side = nullptr;
    r->sideStart = 0;
    r->sideFilled = 0;
    r->sideNext = 0;
    return r;
}

HostStream *BufDestroy(BufReader *reader)
{
    HostStream *stream = reader->stream;
    if (reader->buffer != nullptr) SdcHeapFree(reader->buffer);
    if (reader->side != nullptr) SdcHeapFree(reader->side);
    SdcHeapFree(reader->selfPtr);
    return stream;
}

namespace {

// Whether a refill may use the 64-bit operations: Query 0x18 answered 0 and
// both slots are there.
bool UsesLarge(HostStream *s, int32_t large)
{
    return large == 0 && s->SeekLarge != nullptr && s->TellLarge != nullptr;
}

// One block from the host into dest, for the stream offset at: Query 0x18,
// TellLarge (or Tell), a seek only when the host stands elsewhere, Read for
// bufSize bytes. The bytes delivered; 0 when the seek or the Read was refused,
// nothing came or the host reported more bytes than it was asked for.
// *large receives the answer to the query.
uint32_t FetchBlock(BufReader *r, uint8_t *dest, uint64_t at, int32_t *large)
{
    HostStream *s = r->stream;
    *large = s->Query(s, SDC_QUERY_LARGE, 0);
    bool sought = false;
    int32_t seekResult = 0;
    if (UsesLarge(s, *large)) {
        uint64_t host = 0;
        s->TellLarge(s, &host);
        if (host != at) {
            sought = true;
            seekResult = s->SeekLarge(s, 0, at);
        }
    } else {
        uint32_t host = 0;
        s->Tell(s, &host);
        if ((at >> 32) != 0 || (uint32_t)at != host) {
            sought = true;
            seekResult = s->Seek(s, 0, (uint32_t)at);
        }
    }
    if (sought && seekResult != 0) return 0;
    uint32_t got = 0;
    if (s->Read(s, dest, r->bufSize, &got) != 0) got = 0;
    // A host that claims more than it was asked for has not said what it
    // put in the block: taking the whole block would hand out whatever an
    // earlier use of that heap memory left there (another sub-stream's or
    // another document's bytes) as this stream's data. Such a read is a
    // failed read, the end of data, like one the host refuses.
    return got > r->bufSize ? 0 : got;
}

bool TakeSide(BufReader *r)
{
    if (r->side == nullptr) r->side = static_cast<uint8_t *>(SdcHeapAlloc(r->bufSize));
    return r->side != nullptr;
}

uint32_t Le32(const uint8_t *p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

uint16_t BufRefill(BufReader *r)
{
    r->bufStart += r->filled;  // the new block follows the old one
    if (r->sideNext != 0 && r->sideFilled != 0 && r->sideStart == r->bufStart) {
        // The side block already holds it, as the host delivered it, and the
        // host stands after it.
        uint8_t *block = r->buffer;
        r->buffer = r->side;
        r->side = block;
        r->filled = r->sideFilled;
        r->sideFilled = 0;
        r->sideNext = 0;
    } else {
        r->sideNext = 0;
        int32_t large;
        r->filled = FetchBlock(r, r->buffer, r->bufStart, &large);
    }

    if (r->filled == 0) {
        r->remaining = 0;
        r->next = r->buffer;
        r->atEnd = 1;
        BufCheck(r);
        return BUF_END_OF_DATA;
    }
    r->remaining = (int32_t)(r->filled - 1);
    r->next = r->buffer + 1;
    BufCheck(r);
    return r->buffer[0];
}

// The multi-byte reads when the buffer may run dry part-way: byte by byte,
// each byte read free to refill.
uint16_t BufReadU16Edge(BufReader *r)
{
    uint16_t lo = BufGetByte(r);
    uint16_t hi = BufGetByte(r);
    if (hi == BUF_END_OF_DATA) return BUF_END_OF_DATA;
    return (uint16_t)((lo & 0xFFu) | (uint32_t)hi << 8);
}

uint32_t BufReadU32Edge(BufReader *r)
{
    uint32_t b0 = BufGetByte(r) & 0xFFu;
    uint32_t b1 = BufGetByte(r) & 0xFFu;
    uint32_t b2 = BufGetByte(r) & 0xFFu;
    uint16_t b3 = BufGetByte(r);
    if (b3 == BUF_END_OF_DATA) return BUF_END_OF_DATA_32;
    return b0 | b1 << 8 | b2 << 16 | (uint32_t)b3 << 24;
}

// The tag peek. Both bytes in the buffer: read in place. Only the first
// there: the second is the first byte of the next block, fetched into the
// side block just as the refill would fetch it (the host stands there after
// sequential reading, so no seek), and the refill then takes that block over
// without another call; nothing there is the end of data, as for the 16-bit
// read. Otherwise (no byte left, or no side block to be had): read and seek
// back.
uint16_t BufPeekTag(BufReader *r)
{
    if (r->remaining >= 2) return (uint16_t)(r->next[0] | (uint32_t)r->next[1] << 8);
    if (r->remaining == 1) {
        const uint64_t end = r->bufStart + r->filled;
        if ((r->sideFilled == 0 || r->sideStart != end) && TakeSide(r)) {
            int32_t large;
            r->sideFilled = FetchBlock(r, r->side, end, &large);
            r->sideStart = end;
            r->sideNext = 1;
            if (r->sideFilled == 0) {
                r->atEnd = 1;  // as the refill inside the 16-bit read would
                return BUF_END_OF_DATA;
            }
        }
        if (r->sideFilled != 0 && r->sideStart == end)
            return (uint16_t)(r->next[0] | (uint32_t)r->side[0] << 8);
    }
    uint32_t at = BufTell(r);
    uint16_t tag = BufReadU16(r);
    BufSeek(r, at);
    return tag;
}

// The read-at-position. Four bytes in the buffer or in the side block: read
// in place, the position untouched, no host call. Otherwise the side block is
// fetched at the cursor and the host sent back to where the buffer's next
// refill begins, so that reading on costs no seek; a size table thus costs two
// seeks per block of entries instead of two per entry. Only when the fetch
// brings fewer than four bytes (the end of the stream, a short or refused
// read, no heap for the block) does the read go the long way: seek there,
// read, seek back, with the end-of-data value and atEnd that this gives.
uint32_t BufReadU32At(BufReader *r, uint32_t *cursor)
{
    const uint64_t target = *cursor;
    *cursor += 4;
    const uint64_t into = target - r->bufStart;
    if (into < r->filled && r->filled - into >= 4) return Le32(r->buffer + into);
    const uint64_t intoSide = target - r->sideStart;
    if (r->sideFilled != 0 && intoSide < r->sideFilled && r->sideFilled - intoSide >= 4)
        return Le32(r->side + intoSide);
    if (TakeSide(r)) {
        int32_t large;
        r->sideFilled = FetchBlock(r, r->side, target, &large);
        r->sideStart = target;
        if (r->sideFilled >= 4) {
            // The host back to where the next refill begins, unless that
            // refill is this very block.
            HostStream *s = r->stream;
            const uint64_t refill = r->bufStart + r->filled;
            r->sideNext = target == refill;
            if (!r->sideNext && UsesLarge(s, large))
                s->SeekLarge(s, 0, refill);
            else if (!r->sideNext)
                s->Seek(s, 0, (uint32_t)refill);
            return Le32(r->side);
        }
        r->sideFilled = 0;
    }
    uint32_t at = BufTell(r);
    BufSeek(r, (uint32_t)target);
    uint32_t value = BufReadU32(r);
    BufSeek(r, at);
    return value;
}

// A skip target outside the buffered window (BufSkipAhead has tested it).
// Only a target ahead of the window within one block of its end is read to;
// the refill must not raise atEnd (BufSkip would not have read), and the
// byte it hands back is put back.
int32_t BufSkipAheadOutside(BufReader *r, uint32_t target)
{
    const uint64_t end = r->bufStart + r->filled;
    const uint64_t t = target;
    if (t >= end && t - end < r->bufSize) {
        const uint8_t atEnd = r->atEnd;
        r->remaining = -1;  // the window is used up: the refill fetches what follows it
        r->next = r->buffer + r->filled;
        const uint16_t first = BufRefill(r);
        r->atEnd = atEnd;
        if (first != BUF_END_OF_DATA) {
            r->remaining++;
            r->next--;
            if (t - r->bufStart < r->filled) return BufSeek(r, target);
        }
    }
    return BufSeek(r, target);
}

// A target outside the buffered window (BufSeek has tested it): the window
// is dropped and the host seeks; the next byte read refills from there.
int32_t BufSeekOutside(BufReader *r, uint32_t target)
{
    uint64_t t = target;
    r->sideNext = 0;  // the host is sent elsewhere
    r->filled = 0;
    r->remaining = 0;
    r->next = r->buffer;
    BufCheck(r);
    int32_t refused = r->stream->Seek(r->stream, 0, target);
    r->bufStart = t;
    return refused == 0 ? 0 : -1;
}


// The probe: a byte of the buffered window is there; otherwise one byte is
// read at pos and the reader sent back. Nothing is taken from the heap (the
// side block would be), so a probe cannot fail for want of memory.
int BufHasByte(BufReader *r, uint32_t pos)
{
    if ((uint64_t)pos - r->bufStart < r->filled) return 1;
    const uint8_t atEnd = r->atEnd;
    const uint32_t at = BufTell(r);
    BufSeek(r, pos);
    const int there = BufGetByte(r) != BUF_END_OF_DATA;
    BufSeek(r, at);
    r->atEnd = atEnd;
    return there;
}
