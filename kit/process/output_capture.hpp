// What a collect keeps of one output stream, for both platforms' collect loops: the bytes in
// pieces of at most 1 MiB, so that growing never copies what was captured before (a doubling
// buffer holds up to twice the output while it moves it), and no more than a ceiling.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kit {

class OutputCapture {
  public:
    explicit OutputCapture(std::size_t ceiling) : ceiling_(ceiling) {}

    // Keeps `bytes`, or as many of them as fit under the ceiling. False once the stream has
    // passed the ceiling; nothing more is kept then.
    bool append(const char* bytes, std::size_t count) {
        if (count > ceiling_ - size_) {
            count = ceiling_ - size_;
            over_ceiling_ = true;
        }
        size_ += count;
        while (count > 0) {
            if (pieces_.empty() || pieces_.back().size() == kPieceBytes) {
                pieces_.emplace_back();
                // The first piece grows as a small output needs; later ones are full at once.
                if (pieces_.size() > 1) {
                    pieces_.back().reserve(kPieceBytes);
                }
            }
            std::string& piece = pieces_.back();
            const std::size_t now = std::min(count, kPieceBytes - piece.size());
            piece.append(bytes, now);
            bytes += now;
            count -= now;
        }
        return !over_ceiling_;
    }

    bool over_ceiling() const { return over_ceiling_; }

    // All that was kept, as one string; the pieces are released one by one as they are copied,
    // so the output is held about once, never twice.
    std::string take() {
        if (pieces_.size() == 1) {
            std::string only = std::move(pieces_.front());
            pieces_.clear();
            return only;
        }
        std::string whole;
        whole.reserve(size_);
        for (std::string& piece : pieces_) {
            whole.append(piece);
            std::string().swap(piece);
        }
        pieces_.clear();
        return whole;
    }

  private:
    static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

    std::size_t ceiling_;
    std::size_t size_ = 0;
    bool over_ceiling_ = false;
    std::vector<std::string> pieces_;
};

}  // namespace kit
