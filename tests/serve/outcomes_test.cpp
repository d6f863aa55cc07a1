// Every status a document can end with has its row in sdcserve's table of
// HTTP statuses: a status added to the host library or the batch without one
// would be answered as a bare 500.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "outcomes.h"
#include "sdchost.h"

namespace {

bool InTable(const std::string &word)
{
    for (unsigned i = 0; i < sdcserve::kHttpOutcomeCount; i++)
        if (word == sdcserve::kHttpOutcomes[i].word) return true;
    return false;
}

TEST(ServeOutcomes, EveryStatusHasItsHttpStatus)
{
    // The host library's statuses, Ok to the last one.
    for (int s = int(sdchost::Status::Ok); s <= int(sdchost::Status::TooLarge); s++) {
        std::string word = sdchost::StatusWord(sdchost::Status(s));
        EXPECT_NE(word, "unknown") << "status " << s;
        EXPECT_TRUE(InTable(word)) << word;
    }
    // The batch's own (a lost worker) and the service's.
    for (const char *word : {"crashed", "timeout", "memory", "output-failed", sdcserve::kQueueFull})
        EXPECT_TRUE(InTable(word)) << word;
    EXPECT_EQ(sdcserve::HttpStatus("ok"), 200u);
    EXPECT_EQ(sdcserve::HttpStatus("not-sdc"), 415u);
    EXPECT_EQ(sdcserve::HttpStatus("timeout"), 504u);
    EXPECT_EQ(sdcserve::HttpStatus(sdcserve::kQueueFull), 503u);
    std::set<std::string> words;
    for (unsigned i = 0; i < sdcserve::kHttpOutcomeCount; i++)
        EXPECT_TRUE(words.insert(sdcserve::kHttpOutcomes[i].word).second) << "twice: " << sdcserve::kHttpOutcomes[i].word;
}

}  // namespace
