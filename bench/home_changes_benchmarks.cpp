// What every run pays for its "changed:" line: the home listed before and after it and the two
// listings compared, against the same two walks with bare calls (readdir, lstat, and each small
// file opened and read whole). The home is the drain case's just before its hook-check.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "bench/bench_support.hpp"
#include "bench/drain_case_home.hpp"
#include "kit/files/tree_changes.hpp"
#include "kit/files/tree_state.hpp"

namespace bench {
namespace {
namespace fs = std::filesystem;

void home_changes(benchmark::State& state) {
    reporting_stops(state, [&] {
        const DrainCaseHome home;
        for (auto _ : state) {
            const kit::TreeState before = kit::take_tree_state(home.path());
            const kit::TreeState after = kit::take_tree_state(home.path());
            benchmark::DoNotOptimize(kit::describe_tree_changes(before, after));
        }
    });
}

// Entries below `folder`, each stat'ed, each small file read; false on the first failure.
bool bare_walk(const std::string& folder, std::size_t& entries) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool ok = true;
    std::array<char, 16384> buffer;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        ++entries;
        const std::string path = folder + "/" + entry->d_name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            ok = false;
            break;
        }
        if (S_ISDIR(info.st_mode)) {
            ok = bare_walk(path, entries);
        } else if (S_ISREG(info.st_mode) &&
                   static_cast<std::uint64_t>(info.st_size) <= kit::kTreeStateHashedSize) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ok = fd >= 0;
            while (ok && ::read(fd, buffer.data(), buffer.size()) > 0) {
            }
            if (fd >= 0) {
                ::close(fd);
            }
        }
        if (!ok) {
            break;
        }
    }
    ::closedir(dir);
    return ok;
}

void bare_home_walks(benchmark::State& state) {
    reporting_stops(state, [&] {
        const DrainCaseHome home;
        for (auto _ : state) {
            std::size_t entries = 0;
            if (!bare_walk(home.path().string(), entries) ||
                !bare_walk(home.path().string(), entries)) {
                state.SkipWithError(
                    std::error_code(errno, std::system_category()).message().c_str());
                break;
            }
            benchmark::DoNotOptimize(entries);
        }
    });
}

}  // namespace

BENCHMARK(home_changes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_home_walks)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace bench
