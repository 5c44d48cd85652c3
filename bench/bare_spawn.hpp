// The floors of one hook run: the same child started and reaped with bare platform calls.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace bench {

// posix_spawn and waitpid, nothing else: no pipes (standard input is /dev/null, so a child that
// reads to end of file ends at once, and the other streams are inherited), the inherited
// environment, no signal set-up. Returns the failure, or sets `exit_code`.
std::error_code spawn_and_wait(const std::filesystem::path& program, const std::string& argument,
                               int& exit_code);

// The same with the three pipes a hook run must use: `input` written and closed, standard output
// and standard error drained together with poll until both end, then waitpid. The least a run
// can do, without environment, journal or decoding.
std::error_code spawn_with_pipes_and_wait(const std::filesystem::path& program,
                                          const std::string& argument, std::string_view input,
                                          int& exit_code);

}  // namespace bench
