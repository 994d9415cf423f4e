// Finding each pixel's pair apart from applying it: the pair that decides
// a pixel is found as hard matching finds it, by whichever way recolorHard
// (rows of Pixels) or the byte rows' table chooses for the rule made hard,
// with the new colours replaced by the pairs' indices, so that each output
// pixel names its pair. Soft matching, the keyed rows and the report apply
// what is found.

#include <array>
#include <cstdint>
#include <vector>

#include "match_strategies.h"
#include "match_ways.h"
#include "recolor_row.h"

namespace {

// The colours that name the pairs when a rule finds: pair i's is (i, 0, 0).
constexpr auto pairIndices = [] {
    std::array<Pixel, maxColorPairs> indices{};
    for (std::uint32_t i = 0; i < indices.size(); ++i) indices[i] = Pixel{i, 0, 0};
    return indices;
}();

// The rule that finds as rule does, hard, each pixel becoming its pair's
// index colour or none.
MatchRule findingRule(const MatchRule& rule, const Pixel* indices, Pixel none) {
    MatchRule finding = rule;
    finding.newColors = indices;
    finding.unmatched = Unmatched{true, none};
    finding.soft = Softness{};
    return finding;
}

const Pixel noPairBytes{0, 1, 0};

}  // namespace

void findFirstPairs(const MatchRule& rule, const Pixel* in, Pixel* found, std::int32_t width) {
    std::vector<Pixel> beyondTable;  // only callers of the row function give more pairs
    const Pixel* indices = pairIndices.data();
    if (rule.pairCount > maxColorPairs) {
        beyondTable.resize(static_cast<std::size_t>(rule.pairCount));
        for (std::int32_t i = 0; i < rule.pairCount; ++i) {
            beyondTable[static_cast<std::size_t>(i)] = Pixel{static_cast<std::uint32_t>(i), 0, 0};
        }
        indices = beyondTable.data();
    }
    const Pixel none{noPairFound, noPairFound, noPairFound};
    recolorHard(findingRule(rule, indices, none), in, found, width);
}

const MatchWay* findingWayInBytes(const MatchRule& rule) {
    return wayFor(findingRule(rule, pairIndices.data(), noPairBytes), RowForm::bytes, 3);
}

bool findsPairsInBytes(const MatchRule& rule) { return findingWayInBytes(rule) != nullptr; }

void findFirstPairsInBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t pixels,
                           const MatchWay* way) {
    const MatchRule finding = findingRule(rule, pairIndices.data(), noPairBytes);
    if (way == nullptr) way = wayFor(finding, RowForm::bytes, 3);
    if (way != nullptr) {
        runBytesWay(*way, finding, bytes, pixels, 1, 3);
    } else {
        recolorBytes(finding, bytes, pixels, 1, 3);
    }
}
