// A data home far past the classic Windows limit of 260 characters, as a long TEMP makes it:
// every command works there, on the plain path the host gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "kit/files/path_text.hpp"
#include "tests/hook/hook_output_decoder.hpp"
#include "tests/hook/vesk_fixture.hpp"

namespace hook_test {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kAgent = "long-path-agent";
constexpr std::string_view kSession = "test-session-long-path-901";

// The test's own file calls need the extended-length form on Windows as well.
fs::path long_form(const fs::path& path) {
#ifdef _WIN32
    std::wstring full = fs::absolute(path).lexically_normal().native();
    std::replace(full.begin(), full.end(), L'/', L'\\');
    return fs::path(L"\\\\?\\" + full);
#else
    return path;
#endif
}

void write_at_length(const fs::path& path, const std::string& bytes) {
#ifdef _WIN32
    std::FILE* file = _wfopen(long_form(path).c_str(), L"wb");
#else
    std::FILE* file = std::fopen(path.c_str(), "wb");
#endif
    ASSERT_NE(file, nullptr) << kit::path_to_utf8(path);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fclose(file), 0);
}

bool exists_at_length(const fs::path& path) {
    std::error_code error;
    return fs::exists(long_form(path), error);
}

#ifdef _WIN32
// std::filesystem::remove_all leaves folders this deep behind under MinGW, so Win32 does it.
void remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring child = folder + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                remove_tree(child);
            } else {
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}
#endif

// Removes the deep folder before the sandbox home goes, whose removal may not reach so deep.
class DeepFolder {
  public:
    explicit DeepFolder(fs::path root) : root_(std::move(root)) {
        fs::create_directories(long_form(root_));
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;
    ~DeepFolder() {
#ifdef _WIN32
        remove_tree(long_form(root_).native());
#else
        std::error_code ignored;
        fs::remove_all(root_, ignored);
#endif
    }

  private:
    fs::path root_;
};

class LongPaths : public VeskTest {};

TEST_F(LongPaths, EveryCommandWorksInADataHomeOfMoreThan300Characters) {
    const fs::path top = home() / std::string(100, 'd');
    const DeepFolder cleanup(top);
    const fs::path data_home = top / std::string(100, 'e') / std::string(100, 'f') / ".kvt";
    const fs::path perch = data_home / "veskery" / kAgent;
    ASSERT_GT(kit::path_to_utf8(perch / "spool.db-journal").size(), 360u);
    fs::create_directories(long_form(perch / "inbox"));
    write_at_length(perch / "info.json",
                    nlohmann::ordered_json{{"agent_id", kAgent}, {"session_id", kSession}}.dump());
    ASSERT_TRUE(exists_at_length(perch / "info.json"));
    VeskEnvironment variables = environment(kSession);
    variables.kvt_home = kit::path_to_utf8(data_home);

    const VeskRun delivered =
        run_vesk(variables, {"deliver", std::string(kAgent), "friend"}, "from far away");
    EXPECT_EQ(delivered.exit_code, 0) << delivered.err;
    EXPECT_EQ(delivered.err, "");
    EXPECT_TRUE(exists_at_length(perch / "spool.db"));
    EXPECT_TRUE(exists_at_length(perch / ".has-messages"));

    const VeskRun checked = run_vesk(variables, {"hook-check"}, hook_event("hook-check", kSession));
    EXPECT_EQ(checked.err, "");
    const std::vector<DecodedMessage> expected{{"friend", "from far away"}};
    EXPECT_EQ(decode_hook_output(checked.out), expected);
    EXPECT_FALSE(exists_at_length(perch / ".has-messages"));
    EXPECT_TRUE(exists_at_length(data_home / "veskery" / ".session-cache"));

    const VeskRun idle = run_vesk(variables, {"hook-idle"}, hook_event("hook-idle", kSession));
    EXPECT_EQ(idle.err, "");
    EXPECT_TRUE(exists_at_length(perch / ".idle-ready"));

    const VeskRun again = run_vesk(variables, {"hook-check"}, hook_event("hook-check", kSession));
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.out, "") << "the message was not marked delivered";
    EXPECT_FALSE(exists_at_length(perch / ".idle-ready"));
}

}  // namespace
}  // namespace hook_test
