#include "kit/files/file_kind_error.hpp"

#include "kit/files/path_text.hpp"

namespace kit {
namespace {

class NotRegularFileCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "not a regular file"; }

    std::string message(int value) const override {
        switch (static_cast<NotRegularFile>(value)) {
            case NotRegularFile::directory:
                return "a directory, not a regular file";
            case NotRegularFile::fifo:
                return "a FIFO, not a regular file";
            case NotRegularFile::socket:
                return "a socket, not a regular file";
            case NotRegularFile::character_device:
                return "a character device, not a regular file";
            case NotRegularFile::block_device:
                return "a block device, not a regular file";
            case NotRegularFile::other:
                break;
        }
        return "not a regular file";
    }
};

}  // namespace

const std::error_category& not_regular_file_category() {
    static const NotRegularFileCategory category;
    return category;
}

std::error_code not_regular_file_error(NotRegularFile kind) {
    return {static_cast<int>(kind), not_regular_file_category()};
}

std::string describe_file_error(const std::filesystem::path& path, std::error_code error) {
    std::string text = path_to_utf8(path);
    if (error.category() == not_regular_file_category()) {
        return text.append(" is ").append(error.message());
    }
    return text.append(": ").append(error.message());
}

}  // namespace kit
