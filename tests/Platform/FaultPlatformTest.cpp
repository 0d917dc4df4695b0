// The fault wrapper over the real platform: a test fails one call of a real
// file system, by call, path and count, and everything else stays real.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "Platform/Fake/FaultPlatform.h"
#include "tests/Support/TempDir.h"

using namespace Platform;

namespace {

TEST(FaultPlatform, FailsARealCallByPathAndCount) {
    CTempDir dir;
    const std::string a = dir / "a.csv", b = dir / "b.csv", backup = dir / "backup";
    WriteFile(a, "rows");
    WriteFile(b, "more");
    std::filesystem::create_directory(backup);
    CFaultPlatform faults(DefaultPlatform());
    faults.FailCall(FakeCall::Relocate, a, kSharingViolation, 1);
    IFileSystem& files = faults.Get().files;

    EXPECT_EQ(kSharingViolation, files.Relocate(a, backup + "/a.csv", true));
    EXPECT_EQ(kSharingViolation, faults.Get().system.LastError());
    EXPECT_EQ("rows", ReadFile(a));
    EXPECT_EQ(kSuccess, files.Relocate(b, backup + "/b.csv", true));  // another path
    EXPECT_EQ(kSuccess, files.Relocate(a, backup + "/a.csv", true));  // once only
    EXPECT_EQ("rows", ReadFile(backup + "/a.csv"));
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_EQ((std::vector<std::string>{"Relocate " + a + " -> " + backup + "/a.csv",
                                        "Relocate " + b + " -> " + backup + "/b.csv",
                                        "Relocate " + a + " -> " + backup + "/a.csv"}),
              faults.Calls());
}

// A step of a real claim fails as the path call it stands for, leaves the
// file as it was and held, and works when tried again.
TEST(FaultPlatform, FailsTheStepsOfARealClaim) {
    const struct {
        FakeCall call;
        std::function<Status(IClaimedFile&, const std::string& backup)> step;
        const char* content;  // what the file holds, wherever it is, after the step worked
        bool moved;
    } cases[] = {
        {FakeCall::ReadWhole,
         [](IClaimedFile& f, const std::string&) {
             std::string content;
             Status s = f.Read(&content);
             return s == kSuccess && content != "rows" ? kGenericFailure : s;
         },
         "rows", false},
        {FakeCall::ReplaceContent,
         [](IClaimedFile& f, const std::string&) { return f.Rewrite("new"); }, "new", false},
        {FakeCall::GetAttributes,
         [](IClaimedFile& f, const std::string&) {
             std::uint32_t attributes = 0;
             return f.GetAttributes(&attributes);
         },
         "rows", false},
        {FakeCall::SetAttributes,
         [](IClaimedFile& f, const std::string&) { return f.ClearReadOnly(); }, "rows", false},
        {FakeCall::Relocate,
         [](IClaimedFile& f, const std::string& backup) { return f.MoveTo(backup); }, "rows", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        CTempDir dir;
        const std::string in = dir / "in", path = in + "/a.csv", backup = dir / "a.csv";
        std::filesystem::create_directory(in);
        WriteFile(path, "rows");
        // At rest: a file that ends inside a row and changed just now is
        // still being written, and the claim would wait for it.
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        CFaultPlatform faults(DefaultPlatform());
        faults.FailCall(c.call, path, kDiskFull, 1);
        {
            std::unique_ptr<IClaimedFile> claimed;
            ASSERT_EQ(kSuccess, faults.Get().files.ClaimFile(path, &claimed));
            EXPECT_EQ(kDiskFull, c.step(*claimed, backup));
            EXPECT_EQ(kDiskFull, faults.Get().system.LastError());
            std::string content;
            EXPECT_EQ(kSuccess, claimed->Read(&content));
            EXPECT_EQ("rows", content);
            EXPECT_EQ(kSuccess, c.step(*claimed, backup));
        }
        // Given back to its folder when it was not moved.
        EXPECT_EQ(c.content, ReadFile(c.moved ? backup : path));
        EXPECT_EQ(c.moved, !std::filesystem::exists(path));
    }
}

}  // namespace
