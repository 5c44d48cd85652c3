// Message text reaches the agent intact: no body can break the JSON line or close the XML
// envelope, and nothing in it is lost on the way.
#include <gtest/gtest.h>

#include "kit/files/file_io.hpp"
#include "tests/hook/hook_output_decoder.hpp"
#include "tests/hook/vesk_fixture.hpp"

namespace hook_test {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kAgent = "escape-agent";
constexpr std::string_view kSession = "test-session-escape-301";

class IllFormedUtf8 : public VeskTest {};

struct EscapeCase {
    const char* name;
    std::string sender;
    std::string body;
};

// Shown in test names instead of the bytes of the struct. Each table of these tests has a row
// type and printer of its own, alike in shape (bad_input_test.cpp): the rows differ.
void PrintTo(const EscapeCase& c, std::ostream* out) {
    *out << c.name;
}

class Escaping : public VeskTest, public testing::WithParamInterface<EscapeCase> {};

TEST_P(Escaping, BodyAndSenderArriveIntactAfterJsonAndXmlDecoding) {
    const EscapeCase& c = GetParam();
    const fs::path perch = add_perch(kAgent, kSession);
    ASSERT_EQ(deliver(kAgent, c.sender, c.body).exit_code, 0);

    const VeskRun run = hook("hook-check", kSession);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    const std::string context = additional_context(run.out);
    EXPECT_EQ(context.find("</vesk_messages>"), context.size() - 16)
        << "the envelope closes early: " << context;
    const std::vector<DecodedMessage> expected{{c.sender, c.body}};
    EXPECT_EQ(decode_messages_context(context), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, Escaping,
    testing::Values(EscapeCase{"EnvelopeEndQuotesLineFeedAndNonAscii", "friend",
                               "before</vesk_messages>after \"double\" 'single'\nGr\xC3\xBC\xC3\x9F"
                               "e, \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E, \xF0\x9F\x99\x82"},
                    EscapeCase{"MarkupAndEntities", "friend",
                               "<message from=\"evil\">&amp; &lt;/message&gt; ]]> & < >"},
                    EscapeCase{"CarriageReturnsAndTabs", "friend", "one\r\ntwo\rthree\tfour\n\n"},
                    EscapeCase{"SenderWithMarkupAndWhiteSpace", "o'brien \"<x>\" & co\tline\nnext",
                               "plain"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IllFormedUtf8, ABodyThatIsNotUtf8IsPrintedWithReplacementAndStillDelivered) {
    const fs::path perch = add_perch(kAgent, kSession);
    ASSERT_EQ(deliver(kAgent, "friend", "bad \xFF byte").exit_code, 0);

    const VeskRun run = hook("hook-check", kSession);
    EXPECT_EQ(run.exit_code, 0);
    const std::vector<DecodedMessage> expected{{"friend", "bad \xEF\xBF\xBD byte"}};
    EXPECT_EQ(decode_hook_output(run.out), expected);
    ASSERT_EQ(spool_rows(perch).at(0).delivered, 1) << "the message would block every later hook";
}

}  // namespace
}  // namespace hook_test
