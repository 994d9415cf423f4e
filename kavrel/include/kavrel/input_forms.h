#pragma once

// The input forms, one entry each, by the digit after the 'P' of their
// magic number. Messages, help and the manual name the forms from here.

#include <cstdint>
#include <string>

namespace kavrel {

struct FormatEntry {
    char digit;
    bool raw;
    bool bitmap;
    int samplesPerPixel;      // 0: the header says (DEPTH)
    const char* name;         // the family name messages use: "PBM"
    const char* description;  // "plain bitmap"
};

// clang-format off
inline constexpr FormatEntry formats[] = {
    {'1', false, true, 1, "PBM", "plain bitmap"},
    {'2', false, false, 1, "PGM", "plain greymap"},
    {'3', false, false, 3, "PPM", "plain pixmap"},
    {'4', true, true, 1, "PBM", "raw bitmap"},
    {'5', true, false, 1, "PGM", "raw greymap"},
    {'6', true, false, 3, "PPM", "raw pixmap"},
    {'7', true, false, 0, "PAM", "arbitrary map: grey or RGB, with or without alpha"},
};
// clang-format on

constexpr std::int32_t formatCode(char digit) { return ('P' << 8) | digit; }

inline const FormatEntry* findFormat(std::int32_t code) {
    for (const FormatEntry& entry : formats) {
        if (formatCode(entry.digit) == code) return &entry;
    }
    return nullptr;
}

// The forms' family names, each once, in the table's order: "PBM, PGM or PPM".
std::string inputFormNames();

}  // namespace kavrel
