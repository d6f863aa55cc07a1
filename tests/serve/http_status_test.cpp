// Every status a document can end with answers with its own HTTP status, the
// one the table of outcomes gives it; the service's own word (a full queue)
// is 503; a word that is no document's is a plain 500.
#include <gtest/gtest.h>

#include "http_status.h"
#include "outcomes.h"

namespace {

TEST(ServeHttpStatus, FromTheTableOfOutcomes)
{
    for (const sdchost::OutcomeRow &row : sdchost::kOutcomes) {
        if (row.scope == sdchost::Scope::Run) continue;  // a run's exit, never a response
        EXPECT_GE(row.http, 200) << row.word;
        // Rows sharing a word agree (the table checks it), so the word says it.
        EXPECT_EQ(sdcserve::HttpStatus(row.word), unsigned(row.http)) << row.word;
    }
    EXPECT_EQ(sdcserve::HttpStatus("not-sdc"), 415u);
    EXPECT_EQ(sdcserve::HttpStatus("timeout"), 504u);
    EXPECT_EQ(sdcserve::HttpStatus(sdcserve::kQueueFull), 503u);
    EXPECT_EQ(sdcserve::HttpStatus("interrupted"), 500u);
    EXPECT_EQ(sdcserve::HttpStatus("no-such-word"), 500u);
}

}  // namespace
