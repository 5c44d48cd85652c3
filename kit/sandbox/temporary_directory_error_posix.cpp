#include <cstdlib>
#include <string>

#include "kit/sandbox/temporary_directory_error.hpp"

namespace kit {

std::string unusable_temporary_directory(std::error_code error) {
    // Where std::filesystem::temp_directory_path looks, in its order.
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            return temporary_directory_failure(std::string(value) + " (" + name + ")", error);
        }
    }
    return temporary_directory_failure("/tmp", error);
}

}  // namespace kit
