// Message files in the inbox: their name, their bytes and which entries count.
#include "kit/perch/inbox.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "kit/core/checks.hpp"
#include "kit/files/directories.hpp"
#include "kit/files/native_files.hpp"
#include "kit/sandbox/sandbox_home.hpp"
#include "tests/kit/kit_fixture.hpp"

namespace {

namespace fs = std::filesystem;

struct NameRow {
    const char* name;
    bool is_message;
};

class MessageFileName : public testing::TestWithParam<NameRow> {};

TEST_P(MessageFileName, HasTheMsgExtension) {
    EXPECT_EQ(kit::is_message_file_name(GetParam().name), GetParam().is_message) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Names, MessageFileName,
                         testing::Values(NameRow{"1734567890123456789-99999.msg", true},
                                         NameRow{"x.msg", true}, NameRow{"..msg", true},
                                         NameRow{"a.b.msg", true}, NameRow{".msg", false},
                                         NameRow{"msg", false}, NameRow{"x.MSG", false},
                                         NameRow{"x.msg.done", false}, NameRow{"x.msgs", false},
                                         NameRow{"x.", false}, NameRow{"", false}));

// The late message as the idle case leaves it: on disk exactly its bytes (no line ending added
// or translated), a reply header line naming the sender, then the body without a final newline,
// and the inbox counts it.
TEST(InboxMessage, LandsOnDiskAsItsExactBytes) {
    const kit::CaseRecord outcome = kit::run_case([] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        const fs::path inbox = home.path() / "inbox";
        kit::require(kit::make_directories(inbox));
        const fs::path file = inbox / kit::inbox_message_file_name();
        kit::require(kit::write_file(file, kit::kLateInboxMessage));
        const std::string bytes = kit_test::read_bytes(file);
        EXPECT_EQ(bytes, kit::kLateInboxMessage);
        EXPECT_EQ(fs::file_size(file), 52u);
        EXPECT_EQ(bytes.find('\r'), std::string::npos);
        EXPECT_EQ(bytes.substr(0, bytes.find('\n')), "__REPLY_TO__:late-sender");
        EXPECT_EQ(bytes.substr(bytes.find('\n') + 1), "Late message for idle drain");
        kit::check_eq(kit::count_message_files(inbox), std::uint64_t{1}, "message files");
    });
    EXPECT_TRUE(outcome.passed()) << outcome.stop_message;
}

TEST(InboxMessage, DecimalHasNoLeadingZeros) {
    EXPECT_EQ(kit::decimal_u128(0, 0), "0");
    EXPECT_EQ(kit::decimal_u128(0, 1734567890123456789ull), "1734567890123456789");
    EXPECT_EQ(kit::decimal_u128(0, 18446744073709551615ull), "18446744073709551615");
    EXPECT_EQ(kit::decimal_u128(1, 0), "18446744073709551616");
    EXPECT_EQ(kit::decimal_u128(18446744073709551615ull, 18446744073709551615ull),
              "340282366920938463463374607431768211455");
}

// The clock's seconds and nanoseconds as one decimal number: where the product leaves 64 bits,
// where a half of the seconds' bits carries, and the largest readings.
struct ClockRow {
    std::uint64_t seconds;
    std::uint32_t nanoseconds;
    const char* decimal;
};

class ClockDecimal : public testing::TestWithParam<ClockRow> {};

TEST_P(ClockDecimal, IsExact) {
    const ClockRow& row = GetParam();
    EXPECT_EQ(kit::decimal_nanoseconds(row.seconds, row.nanoseconds), row.decimal)
        << row.seconds << " s " << row.nanoseconds << " ns";
}

INSTANTIATE_TEST_SUITE_P(
    Readings, ClockDecimal,
    testing::Values(
        ClockRow{0, 0, "0"}, ClockRow{0, 999'999'999, "999999999"},
        ClockRow{1'734'567'890, 123'456'789, "1734567890123456789"},
        ClockRow{4'294'967'295, 999'999'999, "4294967295999999999"},
        ClockRow{4'294'967'296, 0, "4294967296000000000"},
        ClockRow{18'446'744'073, 709'551'615, "18446744073709551615"},
        ClockRow{18'446'744'073, 709'551'616, "18446744073709551616"},
        ClockRow{9'223'372'036'854'775'807, 999'999'999, "9223372036854775807999999999"},
        ClockRow{18'446'744'073'709'551'615u, 999'999'999, "18446744073709551615999999999"}));

TEST(InboxMessage, NameIsTheClockInNanoseconds) {
    const auto before = std::chrono::system_clock::now();
    std::string name;
    const kit::CaseRecord outcome = kit::run_case([&] { name = kit::inbox_message_file_name(); });
    ASSERT_TRUE(outcome.passed()) << outcome.stop_message;
    ASSERT_TRUE(name.ends_with("-99999.msg")) << name;
    const std::string digits = name.substr(0, name.size() - 10);
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_NE(digits.front(), '0');
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
    EXPECT_EQ(digits.size(), std::to_string(nanos).size());
    EXPECT_GE(std::stoull(digits), static_cast<unsigned long long>(nanos) / 1000 * 1000);
}

TEST(InboxCount, CountsMessageFilesAndFoldersOnly) {
    const kit::CaseRecord outcome = kit::run_case([] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        const fs::path inbox = home.path() / "inbox";
        fs::create_directories(inbox / "folder.msg" / "inner.msg");
        fs::create_directories(inbox / "other");
        for (const char* name : {"1-99999.msg", "2-99999.msg.done", ".msg", "x.MSG", "note"}) {
            kit::require(kit::write_file(inbox / name, "x"));
        }
        kit::check_eq(kit::count_message_files(inbox), std::uint64_t{2}, "message files");
    });
    EXPECT_TRUE(outcome.passed()) << outcome.stop_message;
}

TEST(InboxCount, MissingFolderStops) {
    const kit::CaseRecord outcome = kit::run_case([] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        kit::count_message_files(home.path() / "no-inbox");
    });
    ASSERT_FALSE(outcome.passed());
    EXPECT_TRUE(outcome.stop_message.starts_with(std::string(kit::kUnexpectedFailure) + ": "))
        << outcome.stop_message;
}

// A read of the inbox fails (as readdir or FindNextFile can) at chosen reads. The failed entry is
// skipped, the case goes on, and every entry that can be read is still counted. A read that never
// stops failing ends the listing instead of looping.
struct ReadFaultRow {
    const char* name;
    std::set<std::size_t> failing_reads;  // numbered from 0; empty means every read fails
    std::uint64_t count;
};

class InboxReadFault : public testing::TestWithParam<ReadFaultRow> {};

TEST_P(InboxReadFault, SkipsTheEntryAndCountsTheRest) {
    const ReadFaultRow& row = GetParam();
    std::uint64_t count = 0;
    std::size_t faults = 0;
    const kit::CaseRecord outcome = kit::run_case([&] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        const fs::path inbox = home.path() / "inbox";
        fs::create_directories(inbox / "folder");
        for (const char* name : {"1-99999.msg", "2-99999.msg", "3-99999.msg", "note"}) {
            kit::require(kit::write_file(inbox / name, "x"));
        }
        std::error_code error;
        kit::DirectoryReader reader(inbox, error, [&](std::size_t read) -> std::error_code {
            if (row.failing_reads.empty() || row.failing_reads.contains(read)) {
                ++faults;
                return std::make_error_code(std::errc::io_error);
            }
            return {};
        });
        kit::require(error);
        count = kit::count_message_files(reader);
    });
    ASSERT_TRUE(outcome.passed()) << outcome.stop_message;
    EXPECT_EQ(count, row.count);
    EXPECT_GE(faults, row.failing_reads.empty() ? std::size_t{1} : row.failing_reads.size());
}

// Five entries: reads 0 to 4 give them when nothing fails, read 5 gives the end.
INSTANTIATE_TEST_SUITE_P(Reads, InboxReadFault,
                         testing::Values(ReadFaultRow{"FirstEntry", {0}, 3},
                                         ReadFaultRow{"LaterEntry", {2}, 3},
                                         ReadFaultRow{"SeveralInARow", {1, 2, 3}, 3},
                                         ReadFaultRow{"AfterTheLastEntry", {5}, 3},
                                         ReadFaultRow{"EveryRead", {}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef _WIN32
// A name with an unpaired surrogate has no UTF-8 form: that entry is skipped, not a stop.
TEST(InboxCount, SkipsANameWithoutUtf8Form) {
    bool kept = false;
    std::uint64_t count = 0;
    const kit::CaseRecord outcome = kit::run_case([&] {
        const kit::SandboxHome home = kit::create_sandbox_home();
        const fs::path inbox = home.path() / "inbox";
        kit::require(kit::make_directories(inbox));
        kit::require(kit::write_file(inbox / "1-99999.msg", "x"));
        if (kit::write_file(inbox / fs::path(std::wstring(L"odd\xD800-99999.msg")), "x")) {
            return;  // not kept
        }
        std::error_code error;
        kit::DirectoryReader reader(inbox, error);
        kit::require(error);
        kit::DirectoryEntry entry;
        while (reader.next(entry, error) != kit::DirectoryReader::Result::end) {
            kept = kept || !kit::name_to_utf8(entry.name);
        }
        count = kit::count_message_files(inbox);
    });
    ASSERT_TRUE(outcome.passed()) << outcome.stop_message;
    if (!kept) {
        GTEST_SKIP() << "this file system does not keep a name with an unpaired surrogate";
    }
    EXPECT_EQ(count, 1u);
}
#endif

}  // namespace
