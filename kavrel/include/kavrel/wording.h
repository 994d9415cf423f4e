#pragma once

#include <string>
#include <vector>

namespace kavrel {

// "a, b or c": items as a sentence lists them, joined by conjunction.
inline std::string listInWords(const std::vector<std::string>& items,
                               const std::string& conjunction) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " " + conjunction + " " : ", ";
        text += items[i];
    }
    return text;
}

}  // namespace kavrel
