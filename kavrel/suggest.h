#pragma once

// Suggestions for mistyped words: the known name nearest to what was typed,
// when it is near enough to be a likely typo.

#include <cstddef>
#include <string_view>

namespace kavrel {

// Beyond this length no text is taken for a mistyped name; it also bounds
// the work and the stack of one comparison.
constexpr std::size_t longestGuessed = 40;

// Edit distance with adjacent transpositions, so "bleu" is one step from
// "blue". Both texts must be at most longestGuessed long.
std::size_t editDistance(std::string_view a, std::string_view b);

// The name of entries nearest to key (nameOf gives an entry's name), or null
// when none is within one edit (keys of up to four letters) or two.
template <typename Entries, typename NameOf>
const char* nearestName(std::string_view key, const Entries& entries, NameOf nameOf) {
    if (key.empty() || key.size() > longestGuessed) return nullptr;
    std::size_t allowed = key.size() <= 4 ? 1 : 2;
    const char* best = nullptr;
    std::size_t bestDistance = allowed + 1;
    for (const auto& entry : entries) {
        const char* name = nameOf(entry);
        std::string_view candidate = name;
        std::size_t lengthGap = candidate.size() > key.size() ? candidate.size() - key.size()
                                                              : key.size() - candidate.size();
        if (lengthGap >= bestDistance || candidate.size() > longestGuessed) continue;
        std::size_t distance = editDistance(key, candidate);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = name;
        }
    }
    return best;
}

}  // namespace kavrel
