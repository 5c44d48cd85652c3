#include "kit/runner/run_replay.hpp"

#include "kit/files/path_text.hpp"
#include "kit/runner/shell_command.hpp"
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

// The entries the copy could not hold, as a comment after the command, which the shell never
// runs. A name is shown with every character that could end the comment or the command (a
// line break, and on cmd.exe its operators) as "?".
std::string uncopied_note(const std::vector<UncopiedEntry>& uncopied) {
#ifdef _WIN32
    constexpr std::string_view kComment = " & rem not copied: ";
    constexpr std::string_view kUnsafe = "&|<>^%\"";
#else
    constexpr std::string_view kComment = "  # not copied: ";
    constexpr std::string_view kUnsafe = "";
#endif
    std::string note(kComment);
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

// What names a run's folder after its number.
std::string subcommand_of(const RunRecord& run) {
    return run.request.args.empty() ? "run" : run.request.args.front();
}

}  // namespace

RunReplay keep_run_for_replay(const RunRecord& run, std::size_t run_number) {
    const fs::path& home = run.home;
    const ChildSpec& request = run.request;
    RunSnapshot snapshot;
    if (const std::error_code error =
            snapshot_run(home, run_number, subcommand_of(run), run.input, snapshot)) {
        return {"(none: the home could not be copied: " + error.message() + ")", {}};
    }
    const ShellCall call{path_to_utf8(request.program), request.args, request.extra_env};
    const ReplaySource source{path_to_utf8(home), path_to_utf8(snapshot.home),
                              path_to_utf8(snapshot.input), path_to_utf8(snapshot.folder),
                              path_to_utf8(snapshot.short_folder)};
    const std::string note = snapshot.uncopied.empty() ? "" : uncopied_note(snapshot.uncopied);
    fs::path script_path;
    if (const auto script = replay_script(call, source, note)) {
        if (const std::error_code error = write_replay_script(snapshot, *script)) {
            return {"(none: the replay script could not be written: " + error.message() + ")", {}};
        }
        script_path = snapshot.folder / replay_script_name();
    }
    return {replay_command(call, source) + note, std::move(script_path)};
}

std::error_code keep_run_output(const RunRecord& run, std::size_t run_number, std::string_view out,
                                std::string_view err) {
    return write_run_outputs(run_folder_of(run.home, run_number, subcommand_of(run)), out, err);
}

}  // namespace kit
