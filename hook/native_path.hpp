// The form of a path that the operating system's file calls take at any length.
#pragma once

#include <filesystem>
#include <string>

namespace vesk {

// On Windows, `path` as an extended-length path ("\\?\C:\..." or "\\?\UNC\server\share\..."),
// made absolute and normalised, so that the classic limit of 260 characters does not apply. A
// path that is already in that form, or cannot be made absolute, is returned as it is. Elsewhere
// `path` itself. Only file calls get this form; messages show the path as the host gave it.
std::filesystem::path native_path(const std::filesystem::path& path);

// The SQLite file layer ("VFS") that opens a DatabaseName; nullptr for the default.
const char* native_path_vfs();

// The name by which native_path_vfs() opens the database `file` at any length of path the
// system takes, kept valid for as long as this lives, which must be longer than the connection.
// On Windows it is the form above, which SQLite's long-path layer takes. SQLite's POSIX layer
// takes at most 512 bytes, the journal's name included: a longer path is opened through its
// folder, held open here, as "/proc/self/fd/N/spool.db", its links resolved first as SQLite
// resolves them, so that the journal and the log lie beside the file every vesk opens. A vesk
// holds one connection at a time: SQLite names the log's shared memory after the connection that
// opened it first, whose closing would end that name for a second one.
class DatabaseName {
  public:
    // Fails with a HookError when the folder of a long path cannot be opened.
    explicit DatabaseName(const std::filesystem::path& file);
    ~DatabaseName();
    DatabaseName(const DatabaseName&) = delete;
    DatabaseName& operator=(const DatabaseName&) = delete;

    // UTF-8, for sqlite3_open_v2.
    const std::string& text() const { return text_; }

    // Why the file layer could not open the file, when the path's length is the cause, in
    // words that follow the database's own description; empty when it is not the cause.
    std::string length_cause() const;

  private:
    std::filesystem::path file_;
    std::string text_;
#ifndef _WIN32
    int folder_ = -1;  // for a long path
#endif
};

}  // namespace vesk
