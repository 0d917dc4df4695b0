// The names of the files made for a moment beside another: they fit the
// limit for one name whatever the name they come from, and the cleanup
// knows them again.
#include <gtest/gtest.h>

#include <set>

#include "Platform/Platform.h"
#include "Platform/TemporaryName.h"

using namespace Platform;

namespace {

// Builds the relative folder "in" followed by the platform's own separator, so each expected path
// is spelled the way the name functions spell it on that platform.
std::string Folder() {
    return std::string("in") + PathSeparator();
}

// Keeps what follows the last separator; with no separator find_last_of gives npos, and npos + 1
// wraps to 0, so the whole string is returned.
std::string NameOf(const std::string& path) {
    return path.substr(path.find_last_of(PathSeparator()) + 1);
}

// A log name of `length` bytes, ending in ".csv".
std::string LogName(std::size_t length, char fill = 'x') {
    // "FileLogFile" (11 bytes) and ".csv" (4 bytes) make 15 fixed bytes, so the fill is length -
    // 15; for example, 20 gives five fill bytes. Callers pass lengths of at least 15.
    return "FileLogFile" + std::string(length - 15, fill) + ".csv";
}

// While a name fits, each function appends its suffix unchanged: ".mv" and the pid in decimal,
// ".COPY", or the suffix it is given.
TEST(TemporaryName, ShortNamesKeepTheirSuffixAsWritten) {
    EXPECT_EQ(Folder() + "a.csv.mv123", MoveCopyName(Folder() + "a.csv", 123));
    EXPECT_EQ(Folder() + "a.csv.COPY", RewriteCopyName(Folder() + "a.csv"));
    EXPECT_EQ(Folder() + "a.csv.err", SuffixedName(Folder() + "a.csv", kErrorSuffix));
    // Exactly at the limit is still the plain form.
    std::string name = LogName(kMaxNameLength - 5);
    // The name is kMaxNameLength - 5 bytes and ".COPY" adds 5, so the copy's name is exactly the
    // limit long and must come back uncut.
    EXPECT_EQ(name + ".COPY", NameOf(RewriteCopyName(Folder() + name)));
}

// Names of the same fill but different lengths share a long prefix, so once cut they can only
// differ by what the cut keeps or adds; all 56 names (7 lengths, 2 fills, 4 kinds) must still be
// distinct and must parse back to their kind.
TEST(TemporaryName, LongNamesAreCutToFitAndStayKnownAndDistinct) {
    std::set<std::string> seen;
    for (std::size_t length : {247u, 250u, 251u, 252u, 253u, 254u, 255u}) {
        for (char fill : {'x', 'y'}) {
            std::string name = LogName(length, fill);
            SCOPED_TRACE(name.size());
            // Starts at 0, so a parse that never writes the pid fails the check against 4194303, a
            // seven-digit pid that must survive the cut.
            std::uint32_t pid = 0;
            std::string move = NameOf(MoveCopyName(Folder() + name, 4194303));
            EXPECT_LE(move.size(), kMaxNameLength);
            EXPECT_EQ(TemporaryKind::MoveCopy, ParseTemporaryName(move, &pid));
            EXPECT_EQ(4194303u, pid);
            std::string copy = NameOf(RewriteCopyName(Folder() + name));
            EXPECT_LE(copy.size(), kMaxNameLength);
            EXPECT_EQ(TemporaryKind::RewriteCopy, ParseTemporaryName(copy, nullptr));
            std::string tail = NameOf(TailCopyName(Folder() + name));
            EXPECT_LE(tail.size(), kMaxNameLength);
            EXPECT_EQ(TemporaryKind::TailCopy, ParseTemporaryName(tail, nullptr));
            std::string err = NameOf(SuffixedName(Folder() + name, kErrorSuffix));
            EXPECT_LE(err.size(), kMaxNameLength);
            EXPECT_EQ(".csv.err", err.substr(err.size() - 8));
            // The start and the ".csv.err" end are both kept, so bytes are taken out between them.
            EXPECT_EQ(name.substr(0, 40), err.substr(0, 40));
            EXPECT_TRUE(seen.insert(move).second) << move;
            EXPECT_TRUE(seen.insert(copy).second) << copy;
            EXPECT_TRUE(seen.insert(tail).second) << tail;
            EXPECT_TRUE(seen.insert(err).second) << err;
        }
    }
}

// A name is cut between characters: a UTF-8 sequence stays whole.
TEST(TemporaryName, ACutNeverSplitsACharacter) {
    // 11 bytes plus 80 three-byte characters reach exactly 251, and ".csv" brings the name to 255.
    std::string name = "FileLogFile";
    while (name.size() < 251) name += "\xE3\x81\x82";  // hiragana a, three bytes
    name += ".csv";
    for (std::size_t pad = 0; pad < 3; ++pad) {
        // Inserts 0 to 2 ASCII bytes before the characters, which shifts them so that every
        // alignment of the cut against a three-byte sequence is tried.
        std::string padded = name.substr(0, 11) + std::string(pad, 'p') + name.substr(11);
        std::string err = NameOf(SuffixedName(Folder() + padded, kErrorSuffix));
        std::size_t tilde = err.rfind('~');
        ASSERT_NE(std::string::npos, tilde);
        // The bytes between the padding and the '~' must be whole characters; with pad 1 and '~'
        // at 42, 42 - 12 = 30 bytes are ten characters.
        EXPECT_EQ(0u, (tilde - 11 - pad) % 3) << "cut inside a character, pad " << pad;
    }
}

// Taken together, the cases show that ".csv" matches in any case, that the ".mv", ".COPY" and
// ".TAIL" suffixes match only exactly, and that a pid needs at least one digit, no leading zero
// and a value that fits 32 bits.
TEST(TemporaryName, OnlyTheProgramsOwnNamesAreKnown) {
    struct Case {
        const char* name;
        TemporaryKind kind;
        std::uint32_t pid;
    };
    const Case kCases[] = {
        {"a.csv.mv1", TemporaryKind::MoveCopy, 1},
        {"A.CSV.mv4294967295", TemporaryKind::MoveCopy, 4294967295u},
        {"a.csv.COPY", TemporaryKind::RewriteCopy, 0},
        {"a.CSV.COPY", TemporaryKind::RewriteCopy, 0},
        {"a.csv.TAIL", TemporaryKind::TailCopy, 0},
        {"a.txt.TAIL", TemporaryKind::None, 0},
        {"a.csv.tail", TemporaryKind::None, 0},
        {"a.csv.mv4294967296", TemporaryKind::None, 0},  // beyond 32 bits
        {"a.csv.mv012", TemporaryKind::None, 0},         // never written with a leading zero
        {"a.csv.mv", TemporaryKind::None, 0},
        {"a.csv.mvx1", TemporaryKind::None, 0},
        {"a.txt.mv12", TemporaryKind::None, 0},  // not a log's copy
        {"notes.mv12", TemporaryKind::None, 0},
        {"a.csv.copy", TemporaryKind::None, 0},  // the suffix is matched exactly
        {"a.txt.COPY", TemporaryKind::None, 0},
        {"a.csv", TemporaryKind::None, 0},
        {"a.csv.err", TemporaryKind::None, 0},
        {".mv12", TemporaryKind::None, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Reset for each case; the expected 0 for copies and for rejected names means the parse
        // leaves the pid at 0 there.
        std::uint32_t pid = 0;
        EXPECT_EQ(c.kind, ParseTemporaryName(c.name, &pid));
        EXPECT_EQ(c.pid, pid);
    }
}

}  // namespace
