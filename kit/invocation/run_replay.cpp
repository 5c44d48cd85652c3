#include "kit/invocation/run_replay.hpp"

#include <optional>

#include "kit/files/path_text.hpp"
#include "kit/invocation/shell_command.hpp"
#include "kit/sandbox/home_snapshot.hpp"

namespace kit {
namespace fs = std::filesystem;
namespace {

std::string_view kind_text(NotRegularFile kind) {
    switch (kind) {
        case NotRegularFile::socket:
            return "a socket";
        case NotRegularFile::character_device:
            return "a character device";
        case NotRegularFile::block_device:
            return "a block device";
        case NotRegularFile::directory:
            return "the root of another mount";
        case NotRegularFile::fifo:
        case NotRegularFile::other:
            break;
    }
    return "not a file, folder or link";
}

// The entries the copy could not hold, for a comment, which the shell never runs. A name is
// shown with every character that could end the comment or the command (a line break, and on
// cmd.exe its operators) as "?".
std::string uncopied_text(const std::vector<UncopiedEntry>& uncopied) {
#ifdef _WIN32
    constexpr std::string_view kUnsafe = "&|<>^%\"";
#else
    constexpr std::string_view kUnsafe = "";
#endif
    std::string note = "not copied: ";
    for (std::size_t i = 0; i < uncopied.size(); ++i) {
        std::string name = path_to_utf8(uncopied[i].path);
        for (char& c : name) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F || kUnsafe.find(c) != std::string_view::npos) {
                c = '?';
            }
        }
        note.append(i == 0 ? "" : ", ").append(name).append(" (");
        note.append(kind_text(uncopied[i].kind)).append(")");
    }
    return note;
}

#ifdef _WIN32
constexpr std::string_view kCommentAfterCommand = " & rem ";
#else
constexpr std::string_view kCommentAfterCommand = "  # ";
#endif

// The script that replays the run, with what the copy could not hold on a comment line of its
// own; nothing when the shell has no form for it.
std::optional<std::string> replay_script(const ShellCall& call, const ReplaySource& source,
                                         const std::string& note) {
#ifdef _WIN32
    std::optional<std::string> script = cmd_replay_script(call, source);
    if (script && !note.empty()) {
        script->append("rem ").append(note).append("\r\n");
    }
#else
    std::optional<std::string> script = posix_replay_script(call, source);
    if (!note.empty()) {
        script->append("# ").append(note).append("\n");
    }
#endif
    return script;
}

}  // namespace

std::string keep_run_for_replay(const fs::path& home, std::size_t run_number,
                                const ChildSpec& request, std::string_view input) {
    const std::string subcommand = request.args.empty() ? "run" : request.args.front();
    RunSnapshot snapshot;
    if (const std::error_code error = snapshot_run(home, run_number, subcommand, input, snapshot)) {
        return "(none: the home could not be copied: " + error.message() + ")";
    }
    const ShellCall call{path_to_utf8(request.program), request.args, request.extra_env};
    const ReplaySource source{path_to_utf8(home), path_to_utf8(snapshot.home),
                              path_to_utf8(snapshot.input), path_to_utf8(snapshot.folder / "work")};
    const std::string note = snapshot.uncopied.empty() ? "" : uncopied_text(snapshot.uncopied);
    if (const auto script = replay_script(call, source, note)) {
        if (const std::error_code error = write_replay_script(snapshot, *script)) {
            return "(none: the replay script could not be written: " + error.message() + ")";
        }
    }
    std::string command = replay_command(call, source);
    if (!note.empty()) {
        command.append(kCommentAfterCommand).append(note);
    }
    return command;
}

}  // namespace kit
