#pragma once

// The six forms, by the digit after the 'P' of their magic number.

#include <cstdint>

namespace kavrel {

struct FormatEntry {
    char digit;
    bool raw;
    bool bitmap;
    int samplesPerPixel;
};

inline constexpr FormatEntry formats[] = {
    {'1', false, true, 1}, {'2', false, false, 1}, {'3', false, false, 3},
    {'4', true, true, 1},  {'5', true, false, 1},  {'6', true, false, 3},
};

constexpr std::int32_t formatCode(char digit) { return ('P' << 8) | digit; }

inline const FormatEntry* findFormat(std::int32_t code) {
    for (const FormatEntry& entry : formats) {
        if (formatCode(entry.digit) == code) return &entry;
    }
    return nullptr;
}

}  // namespace kavrel
