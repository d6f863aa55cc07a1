// slots.h - the slots of the filter's routine table (VwGetRtns in
// sdcfilter.h) that a host calls: the driving loop's and the benchmarks'.
#ifndef SDCREAD_SLOTS_H
#define SDCREAD_SLOTS_H

namespace sdchost {

enum Slot {
    kStreamOpen = 0,
    kStreamSection = 1,
    kStreamRead = 2,
    kStreamTell = 3,
    kStreamSeek = 4,
    kGetData = 6,
    kSetData = 7,
    kLocalUp = 8,
    kLocalDown = 9,
    kAllocProc = 10,
    kFreeProc = 11,
    kSetUser = 12,
    kSetSoRtn = 13,
    kStreamClose = 14,
};

}  // namespace sdchost

#endif
