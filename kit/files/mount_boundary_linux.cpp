// The kernel tells a mount's root in three ways, newest first: an attribute of the entry (5.8),
// the mount id in statx (5.8), the mount id in /proc/self/fdinfo (3.15). Each is asked on open
// descriptors, so that the entry checked is the one a walk goes on with.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/files/mount_boundary.hpp"
#include "kit/platform/errno_code.hpp"
#include "kit/platform/unique_fd.hpp"

namespace kit {
namespace {

constexpr int kNoFollow = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

std::error_code statx_of(int fd, unsigned int mask, struct statx& info) {
    if (statx(fd, "", AT_EMPTY_PATH | kNoFollow, mask, &info) != 0) {
        return errno_code();
    }
    return {};
}

// The "mnt_id:" field of the descriptor's fdinfo; nothing when the kernel does not give one.
std::error_code fdinfo_mount_id(int fd, std::optional<std::uint64_t>& id) {
    id.reset();
    const std::string path = "/proc/self/fdinfo/" + std::to_string(fd);
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return errno_code();
    }
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t got = read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errno_code();
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    constexpr std::string_view kField = "mnt_id:";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (!line.starts_with(kField)) {
            continue;
        }
        line.remove_prefix(kField.size());
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        std::uint64_t value = 0;
        const auto parsed = std::from_chars(line.data(), line.data() + line.size(), value);
        if (parsed.ec == std::errc() && parsed.ptr != line.data()) {
            id = value;
        }
        break;
    }
    return {};
}

std::error_code by_root_attribute(int entry, bool& other_mount) {
    struct statx info {};
    if (const std::error_code error = statx_of(entry, 0, info)) {
        return error;
    }
    if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) {
        return std::make_error_code(std::errc::not_supported);
    }
    other_mount = (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return {};
}

std::error_code by_statx_mount_id(int dir, int entry, bool& other_mount) {
    struct statx outer {};
    struct statx inner {};
    if (const std::error_code error = statx_of(dir, STATX_MNT_ID, outer)) {
        return error;
    }
    if (const std::error_code error = statx_of(entry, STATX_MNT_ID, inner)) {
        return error;
    }
    if ((outer.stx_mask & inner.stx_mask & STATX_MNT_ID) == 0) {
        return std::make_error_code(std::errc::not_supported);
    }
    other_mount = outer.stx_mnt_id != inner.stx_mnt_id;
    return {};
}

std::error_code by_fdinfo_mount_id(int dir, int entry, bool& other_mount) {
    std::optional<std::uint64_t> outer;
    std::optional<std::uint64_t> inner;
    if (const std::error_code error = fdinfo_mount_id(dir, outer)) {
        return error;
    }
    if (const std::error_code error = fdinfo_mount_id(entry, inner)) {
        return error;
    }
    if (!outer || !inner) {
        return std::make_error_code(std::errc::not_supported);
    }
    other_mount = *outer != *inner;
    return {};
}

}  // namespace

std::error_code is_other_mount_root_by(MountEvidence evidence, int dir, int entry,
                                       bool& other_mount) {
    switch (evidence) {
        case MountEvidence::root_attribute:
            return by_root_attribute(entry, other_mount);
        case MountEvidence::mount_id:
            return by_statx_mount_id(dir, entry, other_mount);
        case MountEvidence::fdinfo_mount_id:
            return by_fdinfo_mount_id(dir, entry, other_mount);
    }
    return std::make_error_code(std::errc::invalid_argument);
}

std::error_code is_other_mount_root(int dir, int entry, bool& other_mount) {
    struct stat outer {};
    struct stat inner {};
    if (fstat(dir, &outer) != 0 || fstat(entry, &inner) != 0) {
        return errno_code();
    }
    if (outer.st_dev != inner.st_dev) {
        other_mount = true;
        return {};
    }
    for (const MountEvidence evidence :
         {MountEvidence::root_attribute, MountEvidence::mount_id, MountEvidence::fdinfo_mount_id}) {
        const std::error_code error = is_other_mount_root_by(evidence, dir, entry, other_mount);
        if (error != std::errc::not_supported) {
            return error;
        }
    }
    other_mount = false;  // the device number, the only evidence left, says the same mount
    return {};
}

std::error_code is_other_mount_root(int dir, const char* name, bool& other_mount) {
    const UniqueFd entry(openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry) {
        return errno_code();
    }
    return is_other_mount_root(dir, entry.get(), other_mount);
}

}  // namespace kit
