// The hook's contract (docs/hook-contract.md) quotes the stop messages a hook gets when it misses
// a requirement. The fault table proves each message against a hook that misses it; this keeps
// the document's quotes and the table's messages the same set, so that neither drifts alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
    }
    return text.str();
}

// --- The document's quotes -----------------------------------------------------------------

constexpr std::string_view kStopMarker = "- stop: ";

struct Quote {
    std::string text;
    std::size_t line;
};

// The code span that a "- stop: " line starts with: its run of backticks, the text, the same run.
// The text is everything between, as CommonMark reads a span: one space is dropped from each end
// when both ends have one.
std::optional<std::string> code_span_at(std::string_view rest) {
    std::size_t ticks = 0;
    while (ticks < rest.size() && rest[ticks] == '`') {
        ++ticks;
    }
    if (ticks == 0) {
        return std::nullopt;
    }
    const std::string fence(ticks, '`');
    for (std::size_t close = rest.find(fence, ticks); close != std::string_view::npos;
         close = rest.find(fence, close + 1)) {
        const bool longer_run =
            (close + ticks < rest.size() && rest[close + ticks] == '`') || rest[close - 1] == '`';
        if (longer_run) {
            continue;
        }
        std::string text(rest.substr(ticks, close - ticks));
        if (text.size() >= 2 && text.front() == ' ' && text.back() == ' ' &&
            text.find_first_not_of(' ') != std::string::npos) {
            text = text.substr(1, text.size() - 2);
        }
        return text;
    }
    return std::nullopt;
}

std::vector<Quote> quoted_stop_messages(std::string_view document) {
    std::vector<Quote> quotes;
    std::size_t number = 0;
    for (std::size_t start = 0; start < document.size();) {
        std::size_t end = document.find('\n', start);
        if (end == std::string_view::npos) {
            end = document.size();
        }
        ++number;
        std::string_view line = document.substr(start, end - start);
        line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        if (line.starts_with(kStopMarker)) {
            const std::optional<std::string> span = code_span_at(line.substr(kStopMarker.size()));
            if (span) {
                quotes.push_back({*span, number});
            } else {
                ADD_FAILURE() << "line " << number << " of the contract holds no code span after \""
                              << kStopMarker << "\": " << line;
            }
        }
        start = end + 1;
    }
    return quotes;
}

// --- The fault table's messages ------------------------------------------------------------

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hex_value(char c) {
    return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Reads the C++ source of the fault table as the compiler reads its string literals, just far
// enough for the table: comments, ordinary and raw literals, braces and commas.
class TableReader {
  public:
    explicit TableReader(std::string_view source) : source_(source) {}

    // The stop message of every row of `table` ("{fault, case, message, runs}") whose message is
    // made of literals alone; a message computed in code is left out.
    std::vector<std::string> stop_messages(std::string_view table) {
        std::vector<std::string> messages;
        const std::size_t at = source_.find(std::string(table) + "[] = {");
        if (at == std::string_view::npos) {
            ADD_FAILURE() << "no table " << table << " in the fault table's source";
            return messages;
        }
        pos_ = source_.find('{', at) + 1;
        int depth = 1;
        std::size_t element = 0;
        Element message;
        while (depth > 0 && pos_ < source_.size()) {
            const char c = source_[pos_];
            if (c == '/' && next_is('/')) {
                skip_to(source_.find('\n', pos_));
            } else if (c == '/' && next_is('*')) {
                skip_to(source_.find("*/", pos_), 2);
            } else if (c == '{') {
                ++depth;
                ++pos_;
                if (depth == 2) {
                    element = 0;
                    message = {};
                }
            } else if (c == '}') {
                if (depth == 2 && message.literal && !message.computed) {
                    messages.push_back(message.text);
                }
                --depth;
                ++pos_;
            } else if (c == ',') {
                element += depth == 2 ? 1 : 0;
                ++pos_;
            } else if (c == '"' || (c == 'R' && next_is('"'))) {
                const std::string text = c == '"' ? ordinary_literal() : raw_literal();
                if (depth == 2 && element == 2) {
                    message.text += text;
                    message.literal = true;
                }
            } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                ++pos_;
            } else {
                // An identifier, a number or an operator: a value the compiler computes.
                if (depth == 2 && element == 2) {
                    message.computed = true;
                }
                const std::size_t start = pos_;
                while (pos_ < source_.size() && is_identifier_char(source_[pos_])) {
                    ++pos_;
                }
                pos_ += pos_ == start ? 1 : 0;
            }
        }
        if (depth > 0) {
            ADD_FAILURE() << "the table " << table << " does not end in the fault table's source";
        }
        return messages;
    }

  private:
    struct Element {
        std::string text;
        bool literal = false;
        bool computed = false;
    };

    bool next_is(char c) const { return pos_ + 1 < source_.size() && source_[pos_ + 1] == c; }

    // On to `at` and `length` characters past it; to the end when `at` is npos.
    void skip_to(std::size_t at, std::size_t length = 0) {
        pos_ = at == std::string_view::npos ? source_.size() : at + length;
    }

    char take() { return pos_ < source_.size() ? source_[pos_++] : '"'; }
    char peek() const { return pos_ < source_.size() ? source_[pos_] : '"'; }

    // "..." from its opening quotation mark, with its escapes decoded.
    std::string ordinary_literal() {
        std::string text;
        ++pos_;
        for (char c = take(); c != '"'; c = take()) {
            if (c != '\\') {
                text.push_back(c);
                continue;
            }
            const char e = take();
            switch (e) {
                case 'n':
                    text.push_back('\n');
                    break;
                case 't':
                    text.push_back('\t');
                    break;
                case 'r':
                    text.push_back('\r');
                    break;
                case 'a':
                    text.push_back('\a');
                    break;
                case 'b':
                    text.push_back('\b');
                    break;
                case 'f':
                    text.push_back('\f');
                    break;
                case 'v':
                    text.push_back('\v');
                    break;
                case 'x': {
                    unsigned value = 0;
                    while (is_hex(peek())) {
                        value = value * 16 + hex_value(take());
                    }
                    text.push_back(static_cast<char>(value));
                    break;
                }
                case 'u':
                case 'U':
                    // The table writes no universal character name; should it, this reader
                    // must learn them before it can be trusted.
                    ADD_FAILURE() << "a \\" << e << " escape in the fault table's source";
                    break;
                default:
                    if (e >= '0' && e <= '7') {
                        unsigned value = static_cast<unsigned>(e - '0');
                        for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; ++i) {
                            value = value * 8 + static_cast<unsigned>(take() - '0');
                        }
                        text.push_back(static_cast<char>(value));
                    } else {
                        text.push_back(e);  // \" \' \\ \?
                    }
            }
        }
        return text;
    }

    // R"delimiter( ... )delimiter" from its R.
    std::string raw_literal() {
        pos_ += 1;
        const std::size_t open = source_.find('(', pos_);
        if (open == std::string_view::npos) {
            ADD_FAILURE() << "a raw literal does not open in the fault table's source";
            skip_to(std::string_view::npos);
            return {};
        }
        std::string close(1, ')');
        close.append(source_.substr(pos_ + 1, open - pos_ - 1)).push_back('"');
        const std::size_t end = source_.find(close, open);
        if (end == std::string_view::npos) {
            ADD_FAILURE() << "a raw literal does not end in the fault table's source";
            skip_to(std::string_view::npos);
            return {};
        }
        const std::string text(source_.substr(open + 1, end - open - 1));
        skip_to(end, close.size());
        return text;
    }

    std::string_view source_;
    std::size_t pos_ = 0;
};

// --- Quotes against messages ---------------------------------------------------------------

// The beginnings every message of their form shares, which name no requirement of their own.
constexpr std::string_view kForms[] = {
    "assertion `left == right` failed: ", "assertion failed: ", "unexpected failure: "};

// Whether `quote` quotes `message`: the whole of it, the first line of an equality check's
// message, or the text before its value (a quote that ends in ": ").
bool quotes(std::string_view quote, std::string_view message) {
    if (message == quote) {
        return true;
    }
    if (!message.starts_with(quote)) {
        return false;
    }
    if (message.substr(quote.size()).starts_with("\n  left: ")) {
        return true;
    }
    for (const std::string_view form : kForms) {
        if (quote == form) {
            return false;
        }
    }
    return quote.ends_with(": ");
}

// Rows of one message (the same fault in several cases, two faults of which one stops first)
// need it quoted once.
std::vector<std::string> distinct(std::vector<std::string> messages) {
    std::sort(messages.begin(), messages.end());
    messages.erase(std::unique(messages.begin(), messages.end()), messages.end());
    return messages;
}

struct Sources {
    std::string document = read_text(HOOK_CONTRACT_DOC);
    std::string fault_table = read_text(FAULT_TABLE_SOURCE);
    std::vector<Quote> quoted = quoted_stop_messages(document);
    std::vector<std::string> pinned =
        distinct(TableReader(fault_table).stop_messages("kCaughtFaults"));
};

TEST(HookContractDoc, QuotesOnlyStopMessagesTheFaultTablePins) {
    const Sources in;
    ASSERT_FALSE(in.quoted.empty()) << "no \"" << kStopMarker << "\" line in " << HOOK_CONTRACT_DOC;
    ASSERT_FALSE(in.pinned.empty()) << "no row read from " << FAULT_TABLE_SOURCE;
    for (const Quote& quote : in.quoted) {
        bool found = false;
        for (const std::string& message : in.pinned) {
            found = found || quotes(quote.text, message);
        }
        EXPECT_TRUE(found) << HOOK_CONTRACT_DOC << ":" << quote.line << " quotes\n"
                           << quote.text << "\nwhich no row of the fault table pins";
    }
}

TEST(HookContractDoc, QuotesEveryStopMessageTheFaultTablePins) {
    const Sources in;
    ASSERT_FALSE(in.pinned.empty()) << "no row read from " << FAULT_TABLE_SOURCE;
    for (const std::string& message : in.pinned) {
        bool found = false;
        for (const Quote& quote : in.quoted) {
            found = found || quotes(quote.text, message);
        }
        EXPECT_TRUE(found) << "the fault table pins\n"
                           << message << "\nwhich no \"" << kStopMarker << "\" line of "
                           << HOOK_CONTRACT_DOC << " quotes";
    }
}

// The reading itself, on a table of each kind of literal the fault table uses.
TEST(HookContractDoc, ReadsTheTablesLiteralsAsTheCompilerDoes) {
    constexpr std::string_view kSource = R"src(
const Row kRows[] = {
    // a comment {with, braces}
    {"a", kCase, "plain", 1},
    {"b", kCase, "two " "parts\n  left: 1", 1},
    {"c", kCase, R"(raw "quoted" \n)" "\xE2\x80\xA6", 2},
    {"d", kCase, kComputed, 1},
    {"e", kCase, "tab\there \"q\" \\ \101", 3},
};
)src";
    const std::vector<std::string> expected = {
        "plain", "two parts\n  left: 1", "raw \"quoted\" \\n\xE2\x80\xA6", "tab\there \"q\" \\ A"};
    EXPECT_EQ(TableReader(kSource).stop_messages("kRows"), expected);
}

TEST(HookContractDoc, MatchesAQuoteOnlyToTheMessageItQuotes) {
    const std::string equality =
        "assertion `left == right` failed: hook-check should always exit 0\n  left: 2\n right: 0";
    EXPECT_TRUE(
        quotes("assertion `left == right` failed: hook-check should always exit 0", equality));
    EXPECT_FALSE(
        quotes("assertion `left == right` failed: hook-check should always exit", equality));
    EXPECT_FALSE(quotes("assertion `left == right` failed: ", equality));
    EXPECT_TRUE(quotes("hook-idle should produce no stdout, got: ",
                       "hook-idle should produce no stdout, got: \n"));
    EXPECT_FALSE(quotes("hook-idle should produce no stdout, got:",
                        "hook-idle should produce no stdout, got: \n"));
    EXPECT_FALSE(quotes("hook-idle should produce no", "hook-idle should produce no stdout"));
    EXPECT_TRUE(
        quotes(".idle-ready should be set by hook-idle", ".idle-ready should be set by hook-idle"));
}

}  // namespace
