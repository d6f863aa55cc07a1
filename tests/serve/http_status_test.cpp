// Every status a document can end with answers with its own HTTP status, the
// one the table of outcomes gives it; Tika's calls answer a type they do not
// read with 422, as Tika does; a run's status has no response (500).
#include <gtest/gtest.h>

#include "http_status.h"
#include "outcomes.h"

namespace {

TEST(ServeHttpStatus, FromTheTableOfOutcomes)
{
    for (const sdchost::OutcomeRow &row : sdchost::kOutcomes) {
        if (row.scope == sdchost::Scope::Run) {
            EXPECT_EQ(sdcserve::HttpStatus(row.status), 500u) << row.word;
            continue;
        }
        EXPECT_GE(row.http, 200) << row.word;
        EXPECT_EQ(sdcserve::HttpStatus(row.status), unsigned(row.http)) << row.word;
        EXPECT_EQ(sdcserve::HttpStatus(row.status, true), row.http == 415 ? 422u : unsigned(row.http)) << row.word;
    }
    EXPECT_EQ(sdcserve::HttpStatus(sdchost::Status::NotCompound), 415u);
    EXPECT_EQ(sdcserve::HttpStatus(sdchost::Status::NotCalc, true), 422u);
    EXPECT_EQ(sdcserve::HttpStatus(sdchost::Status::Timeout), 504u);
    EXPECT_EQ(sdcserve::kBusyHttp, 503u);
}

}  // namespace
