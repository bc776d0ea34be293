// A source for the benchmarks that read text: a string's bytes handed out as
// a file in the page cache would hand them out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "run/streams.hpp"

namespace itersolve {

// Hands out a string's bytes, at most `chunk` (by default 64 KiB) a read.
class ViewSource final : public ByteSource {
public:
    explicit ViewSource(std::string_view text, std::size_t chunk = std::size_t{1} << 16) : text_(text), chunk_(chunk) {}
    long read(char* buf, std::size_t capacity) override {
        const std::size_t n = std::min({capacity, chunk_, text_.size() - pos_});
        std::memcpy(buf, text_.data() + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }
    bool reads_without_waiting() const override { return true; }

private:
    std::string_view text_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

}  // namespace itersolve
