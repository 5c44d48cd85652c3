#include "hook/standard_streams.hpp"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "hook/hook_error.hpp"

namespace vesk {

std::string read_standard_input() {
    std::string bytes;
    char buffer[16384];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        bytes.append(buffer, got);
    }
    if (std::ferror(stdin)) {
        fail("cannot read standard input");
    }
    return bytes;
}

void write_standard_output(std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0) {
        const int error = errno;
        fail("cannot write standard output: " +
             (error != 0 ? std::generic_category().message(error) : std::string("write failed")));
    }
}

void write_standard_output_within(std::string_view bytes, std::chrono::seconds budget) {
    // The thread owns its copy and its promise: it may outlive this call.
    auto text = std::make_shared<const std::string>(bytes);
    std::promise<void> written;
    std::future<void> outcome = written.get_future();
    std::thread writer([text, done = std::move(written)]() mutable {
        try {
            write_standard_output(*text);
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    if (outcome.wait_for(budget) != std::future_status::ready) {
        writer.detach();
        throw OutputStalled("the host read no hook output for " + std::to_string(budget.count()) +
                            " s; the messages stay pending");
    }
    writer.join();
    outcome.get();
}

void report_error(std::string_view message) {
    std::string line = "vesk: ";
    for (const char c : message) {
        line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace vesk
