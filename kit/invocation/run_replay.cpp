#include "kit/invocation/run_replay.hpp"

#include "kit/files/path_text.hpp"
#include "kit/invocation/shell_command.hpp"
#include "kit/sandbox/home_snapshot.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

// `value` with a leading `from` (the whole value, or followed by a separator) replaced by `to`.
std::string rerooted(const std::string& value, const std::string& from, const std::string& to) {
    if (!value.starts_with(from)) {
        return value;
    }
    const std::string_view rest = std::string_view(value).substr(from.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '\\') {
        return value;  // another folder whose name begins with the home's
    }
    return to + std::string(rest);
}

}  // namespace

std::string keep_run_for_replay(const fs::path& home, std::size_t run_number,
                                const ChildSpec& request, std::string_view input) {
    const std::string subcommand = request.args.empty() ? "run" : request.args.front();
    RunSnapshot snapshot;
    if (const std::error_code error = snapshot_run(home, run_number, subcommand, input, snapshot)) {
        return "(none: the home could not be copied: " + error.message() + ")";
    }
    ShellCall call{path_to_utf8(request.program), request.args, {}};
    const std::string home_text = path_to_utf8(home);
    const std::string copy_text = path_to_utf8(snapshot.home);
    for (const EnvVar& var : request.extra_env) {
        call.env.push_back({var.name, rerooted(var.value, home_text, copy_text)});
    }
    return replay_command(call, path_to_utf8(snapshot.input));
}

}  // namespace kit
