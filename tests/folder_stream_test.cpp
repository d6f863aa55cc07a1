// The folder host (host/kit/folder_stream.cpp) over sub-stream files larger
// than 4 GiB: reads, 64-bit seeks and tells at and across 2^31 and 2^32, on
// every width (a 32-bit build needs 64-bit file offsets for any of it). The
// file is sparse: only the few bytes written take room on the disk.
#if !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64
#endif
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "folder_stream.h"

namespace {

struct Mark {
    uint64_t at;
    const char *bytes;  // 8 of them
};
const Mark kMarks[] = {{0, "start..."},
                       {0x7FFFFFFCull, "across31"},
                       {0xFFFFFFFCull, "across32"},
                       {0x140000000ull, "past4GiB"}};

class FolderStreamLarge : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/sdcfolderXXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        file_ = folder_ + "/StarCalcDocument";
        std::FILE *f = std::fopen(file_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (const Mark &m : kMarks) {
            ASSERT_EQ(fseeko(f, static_cast<off_t>(m.at), SEEK_SET), 0);
            ASSERT_EQ(std::fwrite(m.bytes, 1, 8, f), 8u);
        }
        ASSERT_EQ(std::fclose(f), 0);
    }
    void TearDown() override
    {
        std::remove(file_.c_str());
        rmdir(folder_.c_str());
    }
    std::string folder_;
    std::string file_;
};

TEST_F(FolderStreamLarge, OpensReadsSeeksAndTellsPastFourGiB)
{
    HostStream *storage = FolderStorageOpen(folder_);
    ASSERT_NE(storage, nullptr);
    ChildRequest request{};
    request.parent = storage;
    std::strcpy(request.name, "StarCalcDocument");
    HostStream *child = nullptr;
    ASSERT_EQ(storage->OpenChild(&child, SDC_OPEN_CHILD_KIND, &request, SDC_OPEN_CHILD_FLAG), 0)
        << "a sub-stream file over 4 GiB opens";
    ASSERT_NE(child, nullptr);
    ASSERT_NE(child->SeekLarge, nullptr);
    for (const Mark &m : kMarks) {
        SCOPED_TRACE(m.bytes);
        char buf[8] = {0};
        uint32_t got = 0;
        ASSERT_EQ(child->SeekLarge(child, 0, m.at), 0);
        ASSERT_EQ(child->Read(child, buf, 8, &got), 0);
        EXPECT_EQ(got, 8u);
        EXPECT_EQ(std::string(buf, 8), m.bytes);
        uint64_t at = 0;
        EXPECT_EQ(child->TellLarge(child, &at), 0);
        EXPECT_EQ(at, m.at + 8);
        // The 32-bit operations reach the marks below 4 GiB, and Tell gives
        // the low word of a position beyond.
        uint32_t low = 0;
        EXPECT_EQ(child->Tell(child, &low), 0);
        EXPECT_EQ(low, static_cast<uint32_t>(m.at + 8));
        if (m.at + 8 <= 0xFFFFFFFFull) {
            ASSERT_EQ(child->Seek(child, 0, static_cast<uint32_t>(m.at)), 0);
            ASSERT_EQ(child->Read(child, buf, 8, &got), 0);
            EXPECT_EQ(std::string(buf, got), m.bytes);
        }
    }
    // The end of the file: a short read, then nothing.
    char buf[16];
    uint32_t got = 0;
    ASSERT_EQ(child->SeekLarge(child, 0, kMarks[3].at + 4), 0);
    EXPECT_EQ(child->Read(child, buf, 16, &got), 0);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(child->Read(child, buf, 16, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(child->Close(child), 0);
    EXPECT_EQ(FolderStorageOpenChildren(storage), 0);
    FolderStorageFree(storage);
}

}  // namespace
