// The name by which the kit's file layer (unsynced_vfs.hpp) opens a spool file, at any length of
// path that the system takes.
//
// SQLite's own POSIX layer takes a name of at most 512 bytes, the journal's included. A longer
// path is reached through its folder, which the name holds open: "/proc/self/fd/N/spool.db",
// with the links of the path resolved first, as SQLite resolves them, so that the journal lies
// beside the file that other connections open. The name is the connection's own: SQLite names a
// write-ahead log's shared memory after the connection that opened it first, so two connections
// to one long path at once, which the kit never has, would share a name that the first one's
// closing ends. On Windows the extended form ("\\?\C:\...") takes the whole path, and SQLite's
// long-path layer opens it.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#ifndef _WIN32
#include "kit/platform/unique_fd.hpp"
#endif

namespace kit {

class SpoolFileName {
  public:
    SpoolFileName() = default;
    // The name of `path`; `error` says why the folder of a long one could not be held.
    SpoolFileName(const std::filesystem::path& path, std::error_code& error);

    // UTF-8, for sqlite3_open_v2. Valid while this lives.
    const std::string& text() const { return text_; }

  private:
    std::string text_;
#ifndef _WIN32
    UniqueFd folder_;  // only for a long path
#endif
};

// Why the file layer could not open `path`, when its length is the cause, in words that follow
// the database's own description; empty when the length is not the cause.
std::string path_length_cause(const std::filesystem::path& path);

}  // namespace kit
