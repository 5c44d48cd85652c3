#include "kit/files/native_files.hpp"

namespace kit {

DirectoryReader::Result DirectoryReader::next(DirectoryEntry& entry, std::error_code& error) {
    error.clear();
    const std::size_t read_number = reads_++;
    Result result;
    if (fault_ && (error = fault_(read_number))) {
        result = Result::unreadable;
    } else {
        result = read(entry, error);
    }
    if (result != Result::unreadable) {
        failures_in_a_row_ = 0;
        return result;
    }
    if (++failures_in_a_row_ >= kFailuresInARowLimit) {
        return Result::end;  // `error` keeps the last failure: the listing gave up
    }
    return result;
}

void read_entries(DirectoryReader& reader,
                  const std::function<bool(const DirectoryEntry&)>& on_entry,
                  const std::function<void(const std::error_code&)>& on_unreadable) {
    DirectoryEntry entry;
    std::error_code error;
    for (;;) {
        switch (reader.next(entry, error)) {
            case DirectoryReader::Result::end:
                if (error) {
                    on_unreadable(error);
                }
                return;
            case DirectoryReader::Result::unreadable:
                on_unreadable(error);
                break;
            case DirectoryReader::Result::entry:
                if (!on_entry(entry)) {
                    return;
                }
                break;
        }
    }
}

}  // namespace kit
