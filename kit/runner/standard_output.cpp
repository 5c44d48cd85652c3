#include "kit/runner/standard_output.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include "kit/runner/exit_status.hpp"
#include "kit/runner/interrupt_watch.hpp"

namespace kit {
namespace {

std::error_code errno_error(int value) {
    return {value, std::generic_category()};
}

}  // namespace

void StandardOutputWatch::case_start(const CaseStart&) {
    // The printer's flush was the last call before this one: when it failed, errno is its error.
    const int printer_error = errno;
    if (failure_) {
        return;
    }
    if (std::fflush(stdout) != 0) {
        failure_ = errno_error(errno);
    } else if (std::ferror(stdout)) {
        failure_ = printer_error != 0 ? errno_error(printer_error) : std::error_code{};
    } else {
        return;
    }
    cases_.interrupt(kFailedReportWrite);
}

int status_after_report(std::string_view program, int status,
                        const std::optional<std::error_code>& seen) {
    std::optional<std::error_code> failure = seen;
    if (std::fflush(stdout) != 0 && !failure) {
        failure = errno_error(errno);
    }
    if (!failure && std::ferror(stdout)) {
        failure = std::error_code{};  // a write failed where no watch looked; its error is gone
    }
    if (!failure) {
        return status;
    }
    const std::string reason = *failure ? ": " + failure->message() : std::string();
    std::fprintf(stderr, "%.*s: the report could not be written to standard output%s\n",
                 static_cast<int>(program.size()), program.data(), reason.c_str());
    std::fflush(stderr);
    return kExitFailed;
}

}  // namespace kit
