// Docstrings joined at compile time from shared fragments.
#pragma once

#include <cstddef>

namespace zh {

// The fragments' texts one after the other, without their terminating nulls
// but one at the end: `join(kSummary, kParameters).text`.
template <std::size_t... N>
struct Joined {
    char text[(N + ...) - sizeof...(N) + 1] = {};
};
template <std::size_t... N>
constexpr Joined<N...> join(const char (&...parts)[N]) {
    Joined<N...> joined;
    std::size_t at = 0;
    auto append = [&](const char *part, std::size_t size) {
        for (std::size_t i = 0; i + 1 < size; ++i) joined.text[at++] = part[i];
    };
    (append(parts, N), ...);
    return joined;
}

}  // namespace zh
