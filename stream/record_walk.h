/*
 * record_walk.h - the walk over a stream's top-level records, and the rule
 * that makes it end.
 *
 * Four walks read a record stream at its top level: the search for the
 * attribute pool at open (navigation/open.cpp), the sheet index
 * (navigation/sheet_index.cpp), the pre-scan (navigation/prescan.cpp) and the
 * cell walker (cells/walker.cpp). Each reads a record's header, handles the
 * record (reads on inside a container's payload, reads the payload, or
 * passes over it by its length) and reads the next header from wherever that
 * left the reader. What a damaged stream can make of this is a walk that
 * never ends: a length that wraps a skip back to the tag, or before it, has
 * the same records read again, forever. So a walk goes on after a record only
 * when
 *
 *   - the tag read was not the end of data (0xFFFF, which a header read past
 *     the end yields),
 *   - the record left the position strictly past its tag, and
 *   - the position lies below the walk's limit (the end of the container the
 *     walk reads on inside, which a record may set).
 *
 * The positions at which the walk reads a tag then strictly ascend in 32 bits,
 * so it ends. WalkRecords applies the rule after every record; the walks
 * differ only in what they do with a record (the handler) and with the reason
 * the walk ended.
 */
#ifndef SDC_RECORD_WALK_H
#define SDC_RECORD_WALK_H

#include <stdint.h>

#include "bufreader.h"
#include "records.h"

// What the handler says of the record it has handled.
enum class RecordStep {
    kNext,    // the walk goes on if the rule allows
    kReturn,  // the walk returns after this record (kReturned) if the rule
              // allows; otherwise it ends as the rule says
    kStop,    // the walk ends here whatever the position, for a reason of
              // the record's own (kStopped)
    kPlaced,  // the record set the position from an offset that it stores,
              // which may lie anywhere, before its own tag too: only the
              // limit is checked, and the walk returns after it (kReturned).
              // Only for a record after which the walk never reads another
              // header, so no loop can come of it
};

// Why a walk ended.
enum class RecordWalkEnd {
    kEndOfData,   // the tag read was the end of data
    kNoProgress,  // a record left the position at or before its tag
    kLimit,       // a record left the position at or past the limit
    kStopped,     // the handler said kStop
    kReturned,    // the handler said kReturn or kPlaced, and the rule held
};

// Reads records from the reader's position and hands each to handle(tag,
// length), which is entered with the reader just past the header and
// returns a RecordStep. limit is read after every record, so a handler may
// set it (a container's end). Returns why the walk ended; the reader stands
// where the last record left it.
template <typename Handle>
inline RecordWalkEnd WalkRecords(BufReader *r, const uint32_t &limit, Handle handle)
{
    // Ends: every record after which the walk goes on has moved the position
    // strictly past its tag, and no further than the limit (see above).
    for (;;) {
        const uint32_t tagPos = BufTell(r);
        uint16_t tag;
        uint32_t length;
        BufReadHeader(r, &tag, &length);
        if (tag == TAG_END_OF_DATA) return RecordWalkEnd::kEndOfData;
        const RecordStep step = handle(tag, length);
        if (step == RecordStep::kStop) return RecordWalkEnd::kStopped;
        const uint32_t pos = BufTell(r);
        if (step != RecordStep::kPlaced && pos <= tagPos) return RecordWalkEnd::kNoProgress;
        if (pos >= limit) return RecordWalkEnd::kLimit;
        if (step != RecordStep::kNext) return RecordWalkEnd::kReturned;
    }
}

#endif /* SDC_RECORD_WALK_H */
