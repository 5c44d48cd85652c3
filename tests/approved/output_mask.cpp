#include "tests/approved/output_mask.hpp"

#include <iterator>
#include <map>
#include <regex>

namespace approved_test {
namespace {

enum class Action {
    replace,    // by `replacement`, a regex_replace format
    number,     // by `replacement` with '#' as the match's number, counted in order of appearance
    drop_line,  // the whole line goes
};

struct MaskRule {
    const char* pattern;  // ECMAScript, matched within one line
    Action action;
    const char* replacement;
};

// Each rule takes the least that varies: the number, not the words around it.
constexpr MaskRule kRules[] = {
    // Durations on the console and in failure texts: "(12 ms)", "(19 ms total)", "after 3 ms".
    {R"(\(\d+ ms( total)?\))", Action::replace, "(<ms> ms$1)"},
    {R"(\bafter \d+ ms\b)", Action::replace, "after <ms> ms"},
    // XML report: time="0.012", timestamp="2027-01-04T22:55:11.597".
    {R"( time="[0-9.]+")", Action::replace, R"( time="<s>")"},
    {R"( timestamp="[0-9T:.-]+")", Action::replace, R"( timestamp="<timestamp>")"},
    {R"((<property name="case_duration_ms" value=")\d+")", Action::replace, R"($1<ms>")"},
    // JSON report: "time": "0.012s", "timestamp": "2027-01-04T22:55:16Z".
    {R"("time": "[0-9.]+s")", Action::replace, R"("time": "<s>")"},
    {R"("timestamp": "[0-9T:.Z-]+")", Action::replace, R"("timestamp": "<timestamp>")"},
    {R"(("case_duration_ms": ")\d+")", Action::replace, R"($1<ms>")"},
    // A home's listing: info.json holds the program's pid, settings.json the hook's path.
    {R"(((?:info|settings)\.json  )\d+ bytes)", Action::replace, "$1<size> bytes"},
    // The kept homes' total holds both of those files.
    {R"((sandbox homes kept: \d+ in .*?) \([0-9.]+ (?:bytes|[KMGT]iB)\); remove them with: )",
     Action::replace, "$1 (<size>); remove them with: "},
    // Sandbox homes ".tmpXXXXXX": which home is which stays visible.
    {R"(\.tmp[0-9A-Za-z]{6}(?![0-9A-Za-z]))", Action::number, "<home#>"},
    // The hook's latency: the figures and which run was slowest, not how many runs there were.
    {R"((median|95th percentile|slowest) [0-9.]+ ms)", Action::replace, "$1 <ms> ms"},
    {R"(slowest <ms> ms \(\S+, iteration \d+\))", Action::replace,
     "slowest <ms> ms (<case>, iteration <n>)"},
    {R"re((_(?:median_ms|p95_ms|slowest_ms|slowest_case|slowest_iteration)"?[=:] ?")[^"]*")re",
     Action::replace, "$1<figure>\""},
    // A line of the runner's own source, where it stops a case itself (an interruption): it
    // moves with every edit of that file, which is no change of the report.
    {R"(([/\\]kit[/\\]runner[/\\]\w+\.cpp:)\d+)", Action::replace, "$1<line>"},
    // Named only when a run has lasted 5 s, which a loaded machine decides.
    {R"(^still running: )", Action::drop_line, ""},
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return;
    }
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string json_escaped(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return escaped;
}

class Masker {
  public:
    Masker() {
        for (const MaskRule& rule : kRules) {
            patterns_.emplace_back(rule.pattern);
        }
    }

    // One line without its line feed; false when the line is dropped.
    bool mask_line(std::string& line) {
        for (std::size_t i = 0; i < std::size(kRules); ++i) {
            const MaskRule& rule = kRules[i];
            const std::regex& pattern = patterns_[i];
            switch (rule.action) {
                case Action::replace:
                    line = std::regex_replace(line, pattern, rule.replacement);
                    break;
                case Action::number:
                    line = numbered(line, pattern, rule.replacement);
                    break;
                case Action::drop_line:
                    if (std::regex_search(line, pattern)) {
                        return false;
                    }
                    break;
            }
        }
        return true;
    }

  private:
    std::string numbered(const std::string& line, const std::regex& pattern,
                         std::string_view replacement) {
        std::string out;
        auto rest = line.cbegin();
        for (std::sregex_iterator match(line.begin(), line.end(), pattern), end; match != end;
             ++match) {
            out.append(rest, (*match)[0].first);
            const auto [entry, added] = numbers_.try_emplace(match->str(), numbers_.size() + 1);
            std::string name(replacement);
            replace_all(name, "#", std::to_string(entry->second));
            out += name;
            rest = (*match)[0].second;
        }
        out.append(rest, line.cend());
        return out;
    }

    std::vector<std::regex> patterns_;
    std::map<std::string, std::size_t> numbers_;
};

}  // namespace

std::string mask_output(std::string_view text, const std::vector<MaskedPath>& paths) {
    std::string unmasked(text);
    for (const MaskedPath& path : paths) {
        replace_all(unmasked, path.text, path.name);
        replace_all(unmasked, json_escaped(path.text), path.name);
    }
    Masker masker;
    std::string masked;
    std::size_t start = 0;
    while (start < unmasked.size()) {
        const std::size_t end = unmasked.find('\n', start);
        const bool whole = end != std::string::npos;
        std::string line = unmasked.substr(start, whole ? end - start : std::string::npos);
        if (masker.mask_line(line)) {
            masked += line;
            if (whole) {
                masked += '\n';
            }
        }
        start = whole ? end + 1 : unmasked.size();
    }
    return masked;
}

}  // namespace approved_test
