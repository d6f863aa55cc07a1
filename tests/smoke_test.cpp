/*
 * Allocates one ProcRecord and frees it; a null result ends the test before VwFreeProc.
 */
#include <gtest/gtest.h>
#include "sdc_state.h"
TEST(Smoke, AllocFree) {
  ProcRecord *p = VwAllocProc();
  ASSERT_NE(p, nullptr);
  VwFreeProc(p);
}
