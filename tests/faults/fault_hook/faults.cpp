#include "tests/faults/fault_hook/faults.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

#include "kit/files/file_io.hpp"
#include "kit/files/path_text.hpp"
#include "kit/perch/inbox.hpp"
#include "tests/faults/fault_hook/background.hpp"
#include "tests/faults/fault_hook/spool_edit.hpp"

namespace fault_hook {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kCheck = "hook-check";
constexpr std::string_view kIdle = "hook-idle";
constexpr std::string_view kDeliver = "deliver";

// Every helper throws when the state it expects is not there: a fault that cannot do its harm
// must not leave a correct hook behind.
void write(const fs::path& path, std::string_view bytes) {
    if (const std::error_code error = kit::write_file(path, bytes)) {
        throw std::runtime_error(kit::path_to_utf8(path) + ": " + error.message());
    }
}

std::string read(const fs::path& path) {
    std::string bytes;
    if (const std::error_code error = kit::read_file(path, bytes)) {
        throw std::runtime_error(kit::path_to_utf8(path) + ": " + error.message());
    }
    return bytes;
}

void remove_existing(const fs::path& path) {
    if (!fs::remove(path)) {
        throw std::runtime_error(kit::path_to_utf8(path) + " does not exist");
    }
}

void move_existing(const fs::path& from, const fs::path& to) {
    fs::rename(from, to);  // throws fs::filesystem_error when `from` is missing
}

void edit_rows(HookCall& call, std::string_view sql) {
    if (edit_spool(call.perch(), sql) == 0) {
        throw std::runtime_error(std::string(sql) + ": changed no row");
    }
}

std::string session_id() {
    const char* value = std::getenv("VESK_SESSION_ID");
    if (value == nullptr) {
        throw std::runtime_error("VESK_SESSION_ID is not set");
    }
    return value;
}

std::string agent_id(const HookCall& call) {
    return kit::path_to_utf8(call.perch().filename());
}

fs::path session_cache(const HookCall& call) {
    return call.agents() / ".session-cache";
}

// The one message file that hook_idle_leaves_messages_for_poll puts into the inbox.
fs::path inbox_message(const HookCall& call) {
    fs::path found;
    for (const auto& entry : fs::directory_iterator(call.perch() / "inbox")) {
        if (kit::is_message_file_name(kit::path_to_utf8(entry.path().filename()))) {
            if (!found.empty()) {
                throw std::runtime_error("more than one message file in the inbox");
            }
            found = entry.path();
        }
    }
    if (found.empty()) {
        throw std::runtime_error("no message file in the inbox");
    }
    return found;
}

fs::path drained_output_file(const HookCall& call) {
    return call.home() / "fault-hook-drained-output";
}

// Long beyond any run's deadline, yet bounded, should a kill ever miss one.
constexpr std::chrono::hours kLongSleep{1};
// Long enough for a test to find the process alive after its run, however slow that run was
// under load, short enough to end by itself.
constexpr std::chrono::seconds kDetachedLife{60};

// A subcommand that never ends by itself; sleeping, not spinning.
void hang(HookCall&) {
    record_pid(own_pid());
    std::this_thread::sleep_for(kLongSleep);
    throw std::runtime_error("woke up from a hang");
}

// How long a hook that waits for its release waits at most: far above any load, yet bounded,
// should a test never release it.
constexpr std::chrono::seconds kReleaseWait{60};

// Lists itself, then waits until the file that HOOK_FAULT_RELEASE names exists, and exits as a
// correct hook-check with no messages does, with a line on standard error: a hook whose end a
// test decides, and whose output takes more than one read to reach its end.
void exit_on_release(HookCall& call) {
    const char* file = std::getenv("HOOK_FAULT_RELEASE");
    if (file == nullptr || *file == '\0') {
        throw std::runtime_error("HOOK_FAULT_RELEASE is not set");
    }
    record_pid(own_pid());
    const auto give_up = std::chrono::steady_clock::now() + kReleaseWait;
    while (!fs::exists(fs::path(file))) {
        if (std::chrono::steady_clock::now() >= give_up) {
            throw std::runtime_error(std::string("never released: ") + file);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    call.err = "fault_hook: released\n";
}

// A hook that gets going late, as one did under Wine with 40 tests at once: its next step comes
// this long after the step before it.
constexpr std::chrono::seconds kLateStart{4};

void start_late(HookCall&) {
    std::this_thread::sleep_for(kLateStart);
}

// The fault hook exits as the stand-in did, but leaves a process behind.
void leave_sleeper(std::chrono::seconds duration, SleeperOutput output) {
    record_pid(own_pid());
    record_pid(start_sleeper(duration, output));
}

// Writes `bytes` bytes of "x" to `stream` as they are made, so the fault hook never holds them.
void write_repeated(std::FILE* stream, std::size_t bytes) {
    const std::string chunk(std::size_t{1} << 20, 'x');
    while (bytes > 0) {
        const std::size_t now = std::min(bytes, chunk.size());
        if (std::fwrite(chunk.data(), 1, now, stream) != now) {
            throw std::runtime_error("cannot write the output");
        }
        bytes -= now;
    }
    std::fflush(stream);
}

// Holds the run until a file "release" appears beside the pid file, so a test decides when the
// check program gets this run's outcome.
void wait_for_release(HookCall&) {
    const char* pids = std::getenv("HOOK_FAULT_PIDS");
    if (pids == nullptr) {
        throw std::runtime_error("HOOK_FAULT_PIDS is not set");
    }
    record_pid(own_pid());
    const fs::path release = fs::path(pids).parent_path() / "release";
    const auto give_up = std::chrono::steady_clock::now() + kLongSleep;
    while (!fs::exists(release)) {
        if (std::chrono::steady_clock::now() > give_up) {
            throw std::runtime_error("never released");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

#ifndef _WIN32
void replace_with_fifo_of_missing(const fs::path& path) {
    if (mkfifo(path.c_str(), 0600) != 0) {
        throw std::system_error(errno, std::generic_category(), "mkfifo " + path.string());
    }
}

// Puts a FIFO where `path` was: whoever opens it to read waits for a writer that never comes.
void replace_with_fifo(const fs::path& path) {
    remove_existing(path);
    replace_with_fifo_of_missing(path);
}

// A chain of `depth` folders "d/d/..." in `parent`, made relative to each open folder, since
// the chain's path is far longer than any path the kernel takes whole.
void make_deep_chain(const fs::path& parent, int depth) {
    int dir = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth && dir >= 0; ++level) {
        const int next = mkdirat(dir, "d", 0700) == 0
                             ? openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        close(dir);
        dir = next;
    }
    if (dir < 0) {
        throw std::system_error(errno, std::generic_category(), "deep chain");
    }
    close(dir);
}

// `count` entries in folders of a thousand below the folder "many" of `home`, made relative to
// each open folder. Each folder holds one file and links to it, so that many entries cost the
// disk next to nothing.
void make_many_entries(const fs::path& home, int count) {
    const fs::path many = home / "many";
    fs::create_directory(many);
    const int top = open(many.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int folder = -1;
    bool made = top >= 0;
    for (int at = 0; made && at < count; ++at) {
        const std::string name = std::to_string(at % 1000);
        if (at % 1000 == 0) {
            if (folder >= 0) {
                close(folder);
            }
            const std::string folder_name = std::to_string(at / 1000);
            folder = mkdirat(top, folder_name.c_str(), 0700) == 0
                         ? openat(top, folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                         : -1;
            const int file =
                folder >= 0 ? openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)
                            : -1;
            made = file >= 0;
            if (file >= 0) {
                close(file);
            }
        } else {
            made = linkat(folder, "0", folder, name.c_str(), 0) == 0;
        }
    }
    const int saved = errno;
    if (folder >= 0) {
        close(folder);
    }
    if (top >= 0) {
        close(top);
    }
    if (!made) {
        throw std::system_error(saved, std::generic_category(), "many entries");
    }
}

// A file of kSparseFileSize bytes with data only in its first and last bytes: the rest is a hole,
// which takes no disk until someone writes it out in full.
void make_sparse_file(const fs::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "open " + path.string());
    }
    const std::string_view head = kSparseFileHead, tail = kSparseFileTail;
    const off_t tail_at = static_cast<off_t>(kSparseFileSize - tail.size());
    const bool written =
        pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
        pwrite(fd, tail.data(), tail.size(), tail_at) == static_cast<ssize_t>(tail.size());
    const int saved = errno;
    close(fd);
    if (!written) {
        throw std::system_error(saved, std::generic_category(), "write " + path.string());
    }
}

// A socket bound at `folder`/`name`. Bound from inside the folder: the home's path may be longer
// than a socket address holds. This process does nothing else afterwards, so its folder may move.
void make_socket(const fs::path& folder, const char* name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, name, sizeof address.sun_path - 1);
    const bool bound = chdir(folder.c_str()) == 0 &&
                       bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int saved = errno;
    close(fd);  // the socket's entry stays
    if (!bound) {
        throw std::system_error(saved, std::generic_category(), "bind " + folder.string());
    }
}

// A folder with a file in it and a file beside it, all with mode 000.
void lock_entries(const fs::path& home) {
    const fs::path folder = home / "locked";
    fs::create_directory(folder);
    write(folder / "inside", "x");
    write(home / "locked-file", "x");
    fs::permissions(folder / "inside", fs::perms::none);
    fs::permissions(folder, fs::perms::none);
    fs::permissions(home / "locked-file", fs::perms::none);
}

// The folder "sealed" of the home, with the files a and b in it.
void make_folder_with_files(const fs::path& home) {
    fs::create_directory(home / "sealed");
    write(home / "sealed" / "a", "a");
    write(home / "sealed" / "b", "b");
}

// The folder "sealed" made unreadable, even to its owner, or open to its owner again.
void seal_folder(const fs::path& home, bool sealed) {
    fs::permissions(home / "sealed", sealed ? fs::perms::none : fs::perms::owner_all);
}

// A folder of the machine, named by HOOK_MOUNT_SOURCE, bind-mounted onto the empty folder
// outer/inner/point of the home, with a file beside the folders above it that must still go.
// Needs a mount namespace of the test's own: the mount ends with it.
void bind_mount_into_home(const fs::path& home) {
    const char* source = std::getenv("HOOK_MOUNT_SOURCE");
    if (source == nullptr || *source == '\0') {
        throw std::runtime_error("HOOK_MOUNT_SOURCE is not set");
    }
    const fs::path point = home / "outer" / "inner" / "point";
    fs::create_directories(point);
    write(home / "outer" / "beside", "x");
    if (mount(source, point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "mount --bind " + std::string(source) + " " + point.string());
    }
}

// Any descriptor but the standard three that this process inherited: another case's file
// reaching this hook. The stand-in's descriptors are closed by the time the step runs.
void report_inherited_descriptors(HookCall& call) {
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) {
        throw std::system_error(errno, std::generic_category(), "/proc/self/fd");
    }
    std::string stray;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "0" || name == "1" || name == "2" ||
            name == std::to_string(dirfd(listing))) {
            continue;
        }
        std::error_code error;
        const fs::path target = fs::read_symlink("/proc/self/fd/" + name, error);
        stray += " " + name + " -> " + target.string();
    }
    closedir(listing);
    if (!stray.empty()) {
        call.err += "fault_hook: inherited descriptors:" + stray + "\n";
        call.exit_code = 125;
    }
}

// Appends to the file HOOK_PARENT_STREAMS names what descriptors 0, 1 and 2 of the check program,
// this hook's parent, lead to while it waits for this run: "<n> <target>", or "<n> closed".
void record_parent_streams(HookCall&) {
    const char* file = std::getenv("HOOK_PARENT_STREAMS");
    if (file == nullptr) {
        throw std::runtime_error("HOOK_PARENT_STREAMS is not set");
    }
    const std::string parent = "/proc/" + std::to_string(getppid()) + "/fd/";
    std::string lines;
    for (const char* fd : {"0", "1", "2"}) {
        std::error_code error;
        const fs::path target = fs::read_symlink(parent + fd, error);
        lines.append(fd).append(" ").append(error ? "closed" : target.string()).append("\n");
    }
    const int out = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const bool written =
        out >= 0 && ::write(out, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    if (out >= 0) {
        ::close(out);
    }
    if (!written) {
        throw std::system_error(errno, std::generic_category(), file);
    }
}
#endif

// What a hostile hook writes: it clears the screen, retitles the window, rings the bell, sends
// a C1 control sequence, bytes that are not UTF-8, a direction override, a literal backslash
// escape, and a carriage return before a forged result line.
constexpr std::string_view kHostileOutput =
    "fault_hook: \x1b[2J\x1b[H\x1b]0;hook title\x07"
    "bell\x07\n"
    "c1 \xC2\x9B"
    "31m not utf-8 \xFF\xFE override \xE2\x80\xAE"
    "desrever\n"
    "literal \\x1b\ttab\n"
    "\r[       OK ] hook_chain.forged_case (0 ms)\n"
    "[  PASSED  ] 1 test.";

#ifndef _WIN32
// Names and a link target that a report must show without acting on a terminal, and a name
// whose line feed would start a report line of the hook's making.
void make_hostile_names(const fs::path& home) {
    for (const char* name : {"esc\x1b[2Jname", "bell\x07", "not-utf-8-\xFF\xFE", "literal\\x1b",
                             "tab\tname", "forged\n[       OK ] hook_chain.forged_case (0 ms)"}) {
        write(home / name, "");
    }
    const fs::path folder = home / "dir\x1b]0;title\x07";
    fs::create_directory(folder);
    write(folder / "inner\x9B", "");
    fs::create_symlink("target\x1b[31m\n[  FAILED  ] forged\xFF", home / "link\x1b");
}

// The home itself replaced by a link that leads nowhere: the listing must not follow it, and
// removing the home then removes only the link.
void replace_home_by_link(const fs::path& home) {
    fs::remove_all(home);
    fs::create_symlink("elsewhere", home);
}
#endif

// The numbers of `list`, joined by commas ("2,4"); none for the empty text.
std::vector<long> numbers_of(std::string_view list) {
    std::vector<long> numbers;
    while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        const std::string number(list.substr(0, comma));
        char* end = nullptr;
        numbers.push_back(std::strtol(number.c_str(), &end, 10));
        if (number.empty() || *end != '\0') {
            throw std::runtime_error("not a list of numbers: " + std::string(list));
        }
        list.remove_prefix(std::min(comma + 1, list.size()));
    }
    return numbers;
}

bool listed_in(const char* variable, long number) {
    const char* list = std::getenv(variable);
    const std::vector<long> numbers = numbers_of(list != nullptr ? list : "");
    return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

// Counts this subcommand's calls in the file HOOK_FAULT_COUNTER names, one after the other. A
// call whose count HOOK_FAULT_FAIL_AT lists ("2,4") exits with that count as its code; one whose
// count HOOK_FAULT_INTERRUPT_AT lists interrupts the check program (SIGINT, POSIX only) and
// hangs: a case fails, or its run is interrupted, in exactly the iterations a test chooses.
void count_calls(HookCall& call) {
    const char* counter = std::getenv("HOOK_FAULT_COUNTER");
    if (counter == nullptr || *counter == '\0') {
        throw std::runtime_error("HOOK_FAULT_COUNTER is not set");
    }
    std::string text;
    if (fs::exists(fs::path(counter))) {
        text = read(counter);
    }
    const long count = std::strtol(text.c_str(), nullptr, 10) + 1;
    write(counter, std::to_string(count));
    if (listed_in("HOOK_FAULT_FAIL_AT", count)) {
        call.exit_code = static_cast<int>(count);
    }
    if (listed_in("HOOK_FAULT_INTERRUPT_AT", count)) {
#ifdef _WIN32
        throw std::runtime_error("HOOK_FAULT_INTERRUPT_AT: no SIGINT on Windows");
#else
        if (kill(getppid(), SIGINT) != 0) {
            throw std::system_error(errno, std::generic_category(), "kill SIGINT");
        }
        hang(call);
#endif
    }
}

constexpr std::string_view kInsertRow =
    "INSERT INTO messages (from_id, body, created_at, ttl_seconds, delivered) "
    "VALUES ('fault-hook', 'a row the hook made up', 0, 0, ";

constexpr auto kCatalog = std::to_array<FaultStep>({
    // hook-check: exit code and output.
    {"check-exit-1", kCheck, Stage::after_stand_in, [](HookCall& c) { c.exit_code = 1; }},
    {"check-exit-2", kCheck, Stage::after_stand_in, [](HookCall& c) { c.exit_code = 2; }},
    {"check-silent", kCheck, Stage::after_stand_in, [](HookCall& c) { c.out.clear(); }},
    {"check-print-text", kCheck, Stage::after_stand_in,
     [](HookCall& c) { c.out = "\n  stray output  \n"; }},
    {"check-print-blank", kCheck, Stage::after_stand_in,
     [](HookCall& c) { c.out = " \t\r\n \n"; }},
    // NO-BREAK SPACE, EM SPACE, IDEOGRAPHIC SPACE, LINE SEPARATOR, NEXT LINE: all White_Space.
    {"check-print-unicode-space", kCheck, Stage::after_stand_in,
     [](HookCall& c) { c.out = "\xC2\xA0\xE2\x80\x83\xE3\x80\x80\xE2\x80\xA8\xC2\x85"; }},
    {"check-print-invalid-utf8", kCheck, Stage::after_stand_in,
     [](HookCall& c) { c.out = "f\xFFo\xE2\x82!"; }},
    {"check-print-stderr", kCheck, Stage::after_stand_in,
     [](HookCall& c) { c.err += "fault_hook: noise on standard error\n"; }},
#ifndef _WIN32
    // The hook ends by a signal of its own, after the stand-in's work.
    {"check-killed-by-signal", kCheck, Stage::after_stand_in,
     [](HookCall&) {
         kill(getpid(), SIGKILL);
         throw std::runtime_error("alive after SIGKILL");
     }},
#endif
    {"check-print-body-only", kCheck, Stage::after_stand_in,
     [](HookCall& c) {
         c.out = "<vesk_messages><message from=\"friend\">Hello from integration test</message>"
                 "</vesk_messages>\n";
     }},
    {"check-print-without-body", kCheck, Stage::after_stand_in,
     [](HookCall& c) {
         c.out = R"({"hookSpecificOutput":{"additionalContext":"<vesk_messages></vesk_messages>"}})"
                 "\n";
     }},
    {"check-print-without-envelope", kCheck, Stage::after_stand_in,
     [](HookCall& c) {
         c.out = R"({"hookSpecificOutput":{"additionalContext":"Hello from integration test"}})"
                 "\n";
     }},
    {"check-print-body-lowercase", kCheck, Stage::after_stand_in,
     [](HookCall& c) {
         c.out = R"({"hookSpecificOutput":{"additionalContext":"<vesk_messages>hello from )"
                 R"(integration test</vesk_messages>"}})"
                 "\n";
     }},
    {"check-print-bare-words", kCheck, Stage::after_stand_in,
     [](HookCall& c) { c.out = "hookSpecificOutput Hello from integration test vesk_messages"; }},
    {"check-print-chain-inline", kCheck, Stage::after_stand_in,
     [](HookCall& c) { c.out = "xxChain test messageyy"; }},
    // Output just at, and well past, what a stop message quotes of it.
    {"check-print-64-kib", kCheck, Stage::after_stand_in,
     [](HookCall& c) { c.out = std::string(std::size_t{64} << 10, 'x'); }},
    {"check-print-200-kb", kCheck, Stage::after_stand_in,
     [](HookCall& c) { c.out = std::string(200000, 'x'); }},
    // A two-byte character across the 64 KiB mark, which a quote must not split.
    {"check-print-200-kb-e-acute-at-64-kib", kCheck, Stage::after_stand_in,
     [](HookCall& c) {
         c.out = std::string((std::size_t{64} << 10) - 1, 'x') + "\xC3\xA9" +
                 std::string(200000, 'y');
     }},
    // Output that takes memory to hold: half the per-stream ceiling (for measuring the check
    // program's peak memory, a case that stops and one that passes), and past the ceiling.
    {"check-print-512-mib", kCheck, Stage::after_stand_in,
     [](HookCall&) { write_repeated(stdout, 512 * kMiB); }},
    {"check-print-512-mib-stderr", kCheck, Stage::after_stand_in,
     [](HookCall&) { write_repeated(stderr, 512 * kMiB); }},
    {"check-print-over-1-gib", kCheck, Stage::instead_of_stand_in,
     [](HookCall&) {
         record_pid(own_pid());
         write_repeated(stdout, 1025 * kMiB);
     }},

    // hook-check: processes.
    {"check-hang", kCheck, Stage::instead_of_stand_in, hang},
    // Put before another fault: that fault's step comes late.
    {"check-start-late", kCheck, Stage::after_stand_in, start_late},
    // A sleeper that holds the run's standard output and error open after the hook has exited.
    {"check-linger", kCheck, Stage::after_stand_in,
     [](HookCall&) { leave_sleeper(kLongSleep, SleeperOutput::inherited); }},
    // Fails or interrupts in the calls a test chooses by their count.
    {"check-counted", kCheck, Stage::after_stand_in, count_calls},
    // Exits, as on time as the test wants, once the test releases it.
    {"check-exit-on-release", kCheck, Stage::instead_of_stand_in, exit_on_release},
    // A sleeper that holds none of the run's pipes, which a run must leave alone.
    {"check-detach", kCheck, Stage::after_stand_in,
     [](HookCall&) { leave_sleeper(kDetachedLife, SleeperOutput::detached); }},
    // hook-check ends as the stand-in did, once the test releases it.
    {"check-wait-for-release", kCheck, Stage::after_stand_in, wait_for_release},

    // hook-check: markers.
    {"check-idle-ready-left", kCheck, Stage::after_stand_in,
     [](HookCall& c) { write(c.perch() / ".idle-ready", ""); }},
    {"check-has-messages-left", kCheck, Stage::after_stand_in,
     [](HookCall& c) { write(c.perch() / ".has-messages", ""); }},

    // hook-check: spool rows, changed after the stand-in has committed its drain.
    {"check-rows-deleted", kCheck, Stage::after_stand_in,
     [](HookCall& c) { edit_rows(c, "DELETE FROM messages"); }},
    {"check-rows-pending", kCheck, Stage::after_stand_in,
     [](HookCall& c) { edit_rows(c, "UPDATE messages SET delivered = 0 WHERE delivered = 1"); }},
    {"check-rows-delivered-2", kCheck, Stage::after_stand_in,
     [](HookCall& c) { edit_rows(c, "UPDATE messages SET delivered = 2 WHERE delivered = 1"); }},
    {"check-delivered-row-added", kCheck, Stage::after_stand_in,
     [](HookCall& c) { edit_rows(c, std::string(kInsertRow) + "1)"); }},
    {"check-pending-row-added", kCheck, Stage::after_stand_in,
     [](HookCall& c) { edit_rows(c, std::string(kInsertRow) + "0)"); }},

    // hook-check: the session cache.
    {"check-cache-deleted", kCheck, Stage::after_stand_in,
     [](HookCall& c) { remove_existing(session_cache(c)); }},
    {"check-cache-in-data-home", kCheck, Stage::after_stand_in,
     [](HookCall& c) { move_existing(session_cache(c), c.agents().parent_path() / ".session-cache"); }},
    {"check-cache-in-perch", kCheck, Stage::after_stand_in,
     [](HookCall& c) { move_existing(session_cache(c), c.perch() / ".session-cache"); }},
    {"check-cache-without-agent", kCheck, Stage::after_stand_in,
     [](HookCall& c) { write(session_cache(c), "{\"" + session_id() + "\":\"other-agent\"}"); }},
    {"check-cache-without-session", kCheck, Stage::after_stand_in,
     [](HookCall& c) { write(session_cache(c), "{\"other-session\":\"" + agent_id(c) + "\"}"); }},
    {"check-cache-invalid-utf8", kCheck, Stage::after_stand_in,
     [](HookCall& c) { write(session_cache(c), session_id() + " " + agent_id(c) + " \xFF\n"); }},
    {"check-cache-far-apart", kCheck, Stage::after_stand_in,
     [](HookCall& c) {
         write(session_cache(c), session_id() + "\n" + std::string(4000, '.') + "\n" + agent_id(c));
     }},
    {"check-cache-plain-line", kCheck, Stage::after_stand_in,
     [](HookCall& c) { write(session_cache(c), agent_id(c) + " <- " + session_id() + "\n"); }},
#ifndef _WIN32
    // Hangs, with a sleeper that holds the run's pipes from a session of its own.
    {"check-hang-sleeper-own-session", kCheck, Stage::instead_of_stand_in,
     [](HookCall&) {
         record_pid(own_pid());
         record_pid(start_sleeper(kLongSleep, SleeperOutput::own_session));
         std::this_thread::sleep_for(kLongSleep);
         throw std::runtime_error("woke up from a hang");
     }},
    {"check-cache-fifo", kCheck, Stage::after_stand_in,
     [](HookCall& c) { replace_with_fifo(session_cache(c)); }},
    {"check-cache-directory", kCheck, Stage::after_stand_in,
     [](HookCall& c) {
         remove_existing(session_cache(c));
         fs::create_directory(session_cache(c));
     }},
    {"check-spool-fifo", kCheck, Stage::after_stand_in,
     [](HookCall& c) { replace_with_fifo(c.perch() / "spool.db"); }},
#endif

    // hook-idle: exit code and output.
    {"idle-exit-1", kIdle, Stage::after_stand_in, [](HookCall& c) { c.exit_code = 1; }},
    {"idle-exit-3", kIdle, Stage::after_stand_in, [](HookCall& c) { c.exit_code = 3; }},
    // Not `= "\n"`: GCC 12 at -O3 warns falsely (-Wrestrict) about assigning a one-byte literal.
    {"idle-print-line-feed", kIdle, Stage::after_stand_in,
     [](HookCall& c) { c.out = std::string(1, '\n'); }},
    {"idle-print-spaces", kIdle, Stage::after_stand_in, [](HookCall& c) { c.out = "   "; }},
    {"idle-print-other", kIdle, Stage::after_stand_in,
     [](HookCall& c) { c.out = "no new messages\n"; }},
    {"idle-print-inbox-message", kIdle, Stage::after_stand_in,
     [](HookCall& c) {
         const std::string text = read(inbox_message(c));
         c.out = text.substr(text.find('\n') + 1) + "\n";  // the body, without the reply-to line
     }},
    // Shows again what the preceding hook-check printed.
    {"idle-repeat-drained", kCheck, Stage::after_stand_in,
     [](HookCall& c) { write(drained_output_file(c), c.out); }},
    {"idle-repeat-drained", kIdle, Stage::after_stand_in,
     [](HookCall& c) { c.out += read(drained_output_file(c)); }},

    {"idle-hang", kIdle, Stage::instead_of_stand_in, hang},
    {"idle-start-late", kIdle, Stage::after_stand_in, start_late},
    // A helper that holds the run's output for a while after the hook has exited, then ends.
    {"idle-helper-holds-output-3s", kIdle, Stage::after_stand_in,
     [](HookCall&) { leave_sleeper(std::chrono::seconds(3), SleeperOutput::inherited); }},

    // hook-idle: the marker and the inbox.
    {"idle-ready-missing", kIdle, Stage::after_stand_in,
     [](HookCall& c) { remove_existing(c.perch() / ".idle-ready"); }},
    {"idle-inbox-deleted", kIdle, Stage::after_stand_in,
     [](HookCall& c) { remove_existing(inbox_message(c)); }},
    {"idle-inbox-moved-out", kIdle, Stage::after_stand_in,
     [](HookCall& c) {
         const fs::path message = inbox_message(c);
         move_existing(message, c.perch() / message.filename());
     }},
    {"idle-inbox-renamed-done", kIdle, Stage::after_stand_in,
     [](HookCall& c) {
         const fs::path message = inbox_message(c);
         move_existing(message, fs::path(message).concat(".done"));
     }},
    {"idle-inbox-renamed-upper", kIdle, Stage::after_stand_in,
     [](HookCall& c) {
         // In two steps: a file system that ignores case takes a change of case alone for no
         // rename at all.
         const fs::path message = inbox_message(c);
         const fs::path between = fs::path(message).replace_extension(".renaming");
         move_existing(message, between);
         move_existing(between, fs::path(message).replace_extension(".MSG"));
     }},
    {"idle-inbox-second-message", kIdle, Stage::after_stand_in,
     [](HookCall& c) { write(c.perch() / "inbox" / "1-99998.msg", "__REPLY_TO__:x\nsecond"); }},
    {"idle-inbox-msg-directory", kIdle, Stage::after_stand_in,
     [](HookCall& c) { fs::create_directory(c.perch() / "inbox" / "held.msg"); }},
    // Entries that are not message files.
    {"idle-inbox-other-entries", kIdle, Stage::after_stand_in,
     [](HookCall& c) {
         const fs::path inbox = c.perch() / "inbox";
         for (const char* name : {".msg", "README", "notes.txt", "draft.msg.tmp", "old.MSG"}) {
             write(inbox / name, "not a message");
         }
         fs::create_directory(inbox / "archive");
     }},

    // hook-idle: text that a report must show without acting on a terminal.
    {"idle-hostile-stdout", kIdle, Stage::after_stand_in,
     [](HookCall& c) { c.out += kHostileOutput; }},
    {"idle-hostile-stderr", kIdle, Stage::after_stand_in,
     [](HookCall& c) { c.err += kHostileOutput; }},
    {"idle-raw-output", kIdle, Stage::after_stand_in,
     [](HookCall& c) {
         c.out += kRawStdout;
         c.err += kRawStderr;
     }},
#ifndef _WIN32
    {"idle-hostile-names", kIdle, Stage::after_stand_in,
     [](HookCall& c) { make_hostile_names(c.home()); }},
    {"idle-home-replaced-by-link", kIdle, Stage::after_stand_in,
     [](HookCall& c) { replace_home_by_link(c.home()); }},
#endif

    // deliver.
    {"deliver-fail", kDeliver, Stage::instead_of_stand_in,
     [](HookCall& c) {
         c.err = "deliver: cannot open spool: database is locked\n";
         c.exit_code = 1;
     }},
    {"deliver-hang", kDeliver, Stage::instead_of_stand_in, hang},
    {"deliver-has-messages-missing", kDeliver, Stage::after_stand_in,
     [](HookCall& c) { remove_existing(c.perch() / ".has-messages"); }},

#ifndef _WIN32
    {"idle-inbox-fifo", kIdle, Stage::after_stand_in,
     [](HookCall& c) {
         fs::remove_all(c.perch() / "inbox");
         replace_with_fifo_of_missing(c.perch() / "inbox");
     }},

    // What a hook may leave in its home that removal must still get through.
    {"check-deep-chain", kCheck, Stage::after_stand_in,
     [](HookCall& c) { make_deep_chain(c.home(), kDeepChainDepth); }},
    {"check-mode-000", kCheck, Stage::after_stand_in, [](HookCall& c) { lock_entries(c.home()); }},

    // A folder of files that a later run seals, or a sealed one that a later run opens again: what
    // the listings around a run cannot read.
    {"check-folder-with-files", kCheck, Stage::after_stand_in,
     [](HookCall& c) { make_folder_with_files(c.home()); }},
    {"check-seal-folder", kCheck, Stage::after_stand_in,
     [](HookCall& c) { seal_folder(c.home(), true); }},
    {"idle-seal-folder", kIdle, Stage::after_stand_in,
     [](HookCall& c) { seal_folder(c.home(), true); }},
    {"idle-unseal-folder", kIdle, Stage::after_stand_in,
     [](HookCall& c) { seal_folder(c.home(), false); }},
    {"check-bind-mount", kCheck, Stage::after_stand_in,
     [](HookCall& c) { bind_mount_into_home(c.home()); }},

    // A home of many entries, which the copies that --keep_sandbox makes take seconds for.
    {"deliver-many-entries", kDeliver, Stage::after_stand_in,
     [](HookCall& c) { make_many_entries(c.home(), kManyEntries); }},

    // What a hook may leave in its home that a copy of the home must keep as it is.
    {"check-sparse-file", kCheck, Stage::after_stand_in,
     [](HookCall& c) { make_sparse_file(c.home() / kSparseFileName); }},
    {"check-fifo-and-socket", kCheck, Stage::after_stand_in,
     [](HookCall& c) {
         replace_with_fifo_of_missing(c.home() / kFifoName);
         make_socket(c.home(), kSocketName);
     }},

    // Every subcommand: fails when it inherited a descriptor beyond the standard three.
    {"any-inherited-descriptor", kCheck, Stage::after_stand_in, report_inherited_descriptors},
    {"any-inherited-descriptor", kIdle, Stage::after_stand_in, report_inherited_descriptors},
    {"any-inherited-descriptor", kDeliver, Stage::after_stand_in, report_inherited_descriptors},

    // Every subcommand: records where the check program's standard streams lead.
    {"any-parent-streams", kCheck, Stage::after_stand_in, record_parent_streams},
    {"any-parent-streams", kIdle, Stage::after_stand_in, record_parent_streams},
    {"any-parent-streams", kDeliver, Stage::after_stand_in, record_parent_streams},
#endif
});

}  // namespace

std::vector<const FaultStep*> steps_of(std::string_view faults) {
    std::vector<const FaultStep*> steps;
    while (!faults.empty()) {
        const std::size_t comma = faults.find(',');
        const std::string_view fault = faults.substr(0, comma);
        faults = comma == std::string_view::npos ? std::string_view() : faults.substr(comma + 1);
        bool known = false;
        for (const FaultStep& step : kCatalog) {
            if (step.fault == fault) {
                steps.push_back(&step);
                known = true;
            }
        }
        if (!known) {
            throw std::runtime_error("unknown fault '" + std::string(fault) + "'");
        }
    }
    return steps;
}

}  // namespace fault_hook
