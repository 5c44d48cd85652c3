// A stand-in for a hook executable whose behaviour the invocation tests choose. The mode is read
// from "$HOME/child-mode" (each test has its own home, so tests may run in parallel):
//   (no file)      echo: print the arguments, the run's variables, the environment order and stdin
//   bytes:<hex>    write these bytes to standard output
//   exit:<n>       exit with code n
//   record         write the arguments, the run's variables and stdin to "$HOME/child-record"
//   flood:<n>      write n bytes to each of standard output and standard error, interleaved
//   out:<n>        write n bytes to standard output only
//   fill           create nested folders and files under $HOME, then exit 0
//   hang           sleep for a minute with both output streams open, then exit 0
//   marked-hang    the same, once it has written "$HOME/child-hanging"
//   quiet-hang     close both output streams, then sleep for a minute and exit 0
// An argument "exit-now" makes it exit at once without reading anything.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

extern char** environ;

namespace {

std::string read_mode() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        return "";
    }
    std::ifstream file(std::filesystem::path(home) / "child-mode", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string read_stdin() {
    std::ostringstream in;
    in << std::cin.rdbuf();
    return in.str();
}

// The arguments and the run's variables, one a line.
std::string call_text(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        text.append("arg=").append(argv[i]).append("\n");
    }
    for (const char* name : {"HOME", "USERPROFILE", "KVT_HOME", "VESK_SESSION_ID"}) {
        const char* value = std::getenv(name);
        text.append("env ").append(name).append("=");
        text.append(value != nullptr ? value : "(unset)").append("\n");
    }
    return text;
}

void echo(int argc, char** argv, const std::string& input) {
    std::fputs(call_text(argc, argv).c_str(), stdout);
    std::printf("order=");
    for (char** entry = environ; *entry != nullptr; ++entry) {
        for (const char* name : {"HOME=", "USERPROFILE=", "KVT_HOME=", "VESK_SESSION_ID="}) {
            if (std::strncmp(*entry, name, std::strlen(name)) == 0) {
                std::printf("%.*s ", static_cast<int>(std::strlen(name) - 1), name);
            }
        }
    }
    std::printf("\nstdin=");
    std::fwrite(input.data(), 1, input.size(), stdout);
}

// The call and every byte of standard input, written to "$HOME/child-record".
int record(int argc, char** argv, const std::string& input) {
    std::ofstream out(std::filesystem::path(std::getenv("HOME")) / "child-record",
                      std::ios::binary);
    out << call_text(argc, argv) << "stdin=" << input;
    return out.flush() ? 0 : 97;
}

void flood(std::size_t total) {
    const std::string chunk(4096, 'x');
    for (std::size_t written = 0; written < total; written += chunk.size()) {
        std::fwrite(chunk.data(), 1, chunk.size(), stdout);
        std::fwrite(chunk.data(), 1, chunk.size(), stderr);
    }
}

void fill(const std::filesystem::path& home) {
    for (int i = 0; i < 3; ++i) {
        const auto dir = home / ("dir" + std::to_string(i)) / "nested";
        std::filesystem::create_directories(dir);
        for (int j = 0; j < 5; ++j) {
            std::ofstream(dir / ("file" + std::to_string(j))) << "content";
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Bytes exactly as written: no line-feed translation on any stream. The fault hook's main
    // does the same on purpose: this child links nothing, not even the kit it tests.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc > 1 && std::strcmp(argv[1], "exit-now") == 0) {
        return 0;
    }
    const std::string mode = read_mode();
    // Every mode takes its whole input first, like a hook, so a run never finds its input
    // closed before the payload is written.
    const std::string input = read_stdin();
    if (mode.empty()) {
        echo(argc, argv, input);
    } else if (mode.rfind("bytes:", 0) == 0) {
        for (std::size_t i = 6; i + 1 < mode.size(); i += 2) {
            std::putchar(std::stoi(mode.substr(i, 2), nullptr, 16));
        }
    } else if (mode.rfind("exit:", 0) == 0) {
        return std::atoi(mode.c_str() + 5);
    } else if (mode.rfind("flood:", 0) == 0) {
        flood(std::stoul(mode.substr(6)));
    } else if (mode.rfind("out:", 0) == 0) {
        const std::string chunk(4096, 'x');
        for (std::size_t left = std::stoul(mode.substr(4)); left > 0;) {
            const std::size_t now = std::min(left, chunk.size());
            if (std::fwrite(chunk.data(), 1, now, stdout) != now) {
                return 98;
            }
            left -= now;
        }
    } else if (mode == "record") {
        return record(argc, argv, input);
    } else if (mode == "fill") {
        fill(std::getenv("HOME"));
    } else if (mode == "hang" || mode == "quiet-hang" || mode == "marked-hang") {
        if (mode == "marked-hang" &&
            !std::ofstream(std::filesystem::path(std::getenv("HOME")) / "child-hanging")) {
            return 96;
        }
        if (mode == "quiet-hang") {
            std::fclose(stdout);
            std::fclose(stderr);
        }
        // Long past any deadline of the tests, short enough to end by itself should a kill miss.
        std::this_thread::sleep_for(std::chrono::minutes(1));
    } else {
        std::fprintf(stderr, "test_child: unknown mode '%s'\n", mode.c_str());
        return 99;
    }
    return 0;
}
