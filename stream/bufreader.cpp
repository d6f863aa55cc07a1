// The buffered reader: refills, multi-byte reads and seeks over a host stream.
//
// Contract with the host stream (see sdcfilter.h): a refill asks Query 0x18,
// then TellLarge (or Tell) and seeks only when the host stands elsewhere than
// the reader expects, then Read for the whole buffer. After sequential reading
// the host already stands at the next block, so a refill costs no seek.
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
    return r;
}

HostStream *BufDestroy(BufReader *reader)
{
    HostStream *stream = reader->stream;
    if (reader->buffer != nullptr) SdcHeapFree(reader->buffer);
    SdcHeapFree(reader->selfPtr);
    return stream;
}

uint16_t BufRefill(BufReader *r)
{
    HostStream *s = r->stream;
    int32_t large = s->Query(s, SDC_QUERY_LARGE, 0);
    r->bufStart += r->filled;  // the new block follows the old one

    bool sought = false;
    int32_t seekResult = 0;
    if (large == 0 && s->SeekLarge != nullptr && s->TellLarge != nullptr) {
        uint64_t at = 0;
        s->TellLarge(s, &at);
        if (at != r->bufStart) {
            sought = true;
            seekResult = s->SeekLarge(s, 0, r->bufStart);
        }
    } else {
        uint32_t at = 0;
        s->Tell(s, &at);
        if ((r->bufStart >> 32) != 0 || (uint32_t)r->bufStart != at) {
            sought = true;
            seekResult = s->Seek(s, 0, (uint32_t)r->bufStart);
        }
    }

    r->filled = 0;
    if (!sought || seekResult == 0) {
        uint32_t got = 0;
        if (s->Read(s, r->buffer, r->bufSize, &got) != 0) got = 0;
        // A host that claims more than it was asked for cannot have put it in
        // the buffer; never hand out bytes beyond it.
        r->filled = got > r->bufSize ? r->bufSize : got;
    }

    if (r->filled == 0) {
        r->remaining = 0;
        r->next = r->buffer;
        r->atEnd = 1;
        return BUF_END_OF_DATA;
    }
    r->remaining = (int32_t)(r->filled - 1);
    r->next = r->buffer + 1;
    return r->buffer[0];
}

uint16_t BufReadU16(BufReader *r)
{
    uint16_t lo = BufGetByte(r);
    uint16_t hi = BufGetByte(r);
    if (hi == BUF_END_OF_DATA) return BUF_END_OF_DATA;
    return (uint16_t)((lo & 0xFFu) | (uint32_t)hi << 8);
}

uint32_t BufReadU32(BufReader *r)
{
    uint32_t b0 = BufGetByte(r) & 0xFFu;
    uint32_t b1 = BufGetByte(r) & 0xFFu;
    uint32_t b2 = BufGetByte(r) & 0xFFu;
    uint16_t b3 = BufGetByte(r);
    if (b3 == BUF_END_OF_DATA) return BUF_END_OF_DATA_32;
    return b0 | b1 << 8 | b2 << 16 | (uint32_t)b3 << 24;
}

uint16_t BufPeekTag(BufReader *r)
{
    uint32_t at = BufTell(r);
    uint16_t tag = BufReadU16(r);
    BufSeek(r, at);
    return tag;
}

uint32_t BufReadU32At(BufReader *r, uint32_t *cursor)
{
    uint32_t at = BufTell(r);
    BufSeek(r, *cursor);
    uint32_t value = BufReadU32(r);
    *cursor += 4;
    BufSeek(r, at);
    return value;
}

int32_t BufSeek(BufReader *r, uint32_t target)
{
    uint64_t t = target;
    if (t >= r->bufStart && t < r->bufStart + r->filled) {
        r->remaining = (int32_t)(r->bufStart + r->filled - t);
        r->next = r->buffer + (t - r->bufStart);
        return 0;
    }
    r->filled = 0;
    r->remaining = 0;
    r->next = r->buffer;
    int32_t refused = r->stream->Seek(r->stream, 0, target);
    r->bufStart = t;
    return refused == 0 ? 0 : -1;
}

int32_t BufSkip(BufReader *r, uint32_t offset) { return BufSeek(r, BufTell(r) + offset); }
