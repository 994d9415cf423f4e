/*
 * Measures how far two texts differ by filling a table of prefix distances, one row per letter of
 * a, and keeping only three rows.
 */
#include "suggest.h"

#include <algorithm>

namespace kavrel {

std::size_t editDistance(std::string_view a, std::string_view b) {
    // Three rolling rows: the transposition step looks two rows back.
    std::size_t rows[3][longestGuessed + 1];
    std::size_t* beforeLast = rows[0];
    std::size_t* last = rows[1];
    std::size_t* current = rows[2];
    for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({last[j] + 1, current[j - 1] + 1, last[j - 1] + cost});
            // For "bleu" and "blue", i and j at 4 give beforeLast[2] + 1 = 1, where two
            // replacements cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], beforeLast[j - 2] + 1);
            }
        }
        std::size_t* recycled = beforeLast;
        beforeLast = last;
        last = current;
        current = recycled;
    }
    // The rotation leaves the newest row in last; an empty a leaves the first row, so b.size().
    return last[b.size()];
}

}  // namespace kavrel
