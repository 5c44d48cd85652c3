// The state a run of the hook executable started from, kept beside a sandbox home (never inside
// it, so the home stays as the hook left it):
//
//   <home>.runs/<n>-<subcommand>/home   a copy of the home just before run n
//   <home>.runs/<n>-<subcommand>/stdin  the bytes run n got on standard input
//   <home>.runs/<n>-<subcommand>/stdout, stderr  the bytes run n wrote, as it wrote them
//   <home>.runs/<n>-<subcommand>/replay.sh (replay.cmd on Windows)  runs it again from the copy
//   <home>.runs/<n>-<subcommand>/work   on Windows, holds the working copy a replay makes each
//                                       time, under the home's own name (work\.tmpXXXXXX)
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "kit/files/tree_copy.hpp"

namespace kit {

// The folder beside `home` that holds the copies of its runs.
std::filesystem::path runs_folder_of(const std::filesystem::path& home);
// The folder in it of the run numbered `run_number` (from 1).
std::filesystem::path run_folder_of(const std::filesystem::path& home, std::size_t run_number,
                                    std::string_view subcommand);

struct RunSnapshot {
    std::filesystem::path folder;  // the run's own folder
    // The same folder by its short (8.3) name on Windows, where the volume keeps such names,
    // which tools that take no path of 260 characters or more can use; `folder` elsewhere.
    std::filesystem::path short_folder;
    std::filesystem::path home;           // the copy
    std::filesystem::path input;          // the saved standard input
    std::vector<UncopiedEntry> uncopied;  // entries of the home the copy could not hold
};

// Copies `home` and writes `input` for the run numbered `run_number` (from 1).
std::error_code snapshot_run(const std::filesystem::path& home, std::size_t run_number,
                             std::string_view subcommand, std::string_view input,
                             RunSnapshot& snapshot);

// Writes what a run wrote to standard output and standard error, unchanged, as `stdout` and
// `stderr` into its folder, which snapshot_run made.
std::error_code write_run_outputs(const std::filesystem::path& folder, std::string_view out,
                                  std::string_view err);

// The name of the script in a run's folder that replays the run, for the platform's shell.
std::filesystem::path replay_script_name();

// Writes the script that replays the run into its folder, runnable by everyone (0755).
std::error_code write_replay_script(const RunSnapshot& snapshot, std::string_view text);

// The replay scripts of the runs kept beside `home`, in the order of the runs.
std::vector<std::filesystem::path> replay_scripts_of(const std::filesystem::path& home);

}  // namespace kit
