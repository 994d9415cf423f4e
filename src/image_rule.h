#pragma once

#include <cstdint>

#include "arguments.h"
#include "kavrel/errors.h"
#include "keying.h"
#include "match_rule.h"

// One image's rule: the settings' colour texts converted at the image's
// maxval, the remainder, and the tolerance. The rule points into the
// arrays here, so an ImageRule stays where it was built.
struct ImageRule {
    Pixel oldColors[maxColorPairs];
    Pixel newColors[maxColorPairs];
    MatchRule rule;
    Keying keying;  // which new colours, or the remainder, are none
    // Under a keying: the rule that recolours as rule does but gives each
    // pixel to be made transparent the colour keyedMark, for
    // applyKeyedMarks (a hard rule's, at once).
    Pixel keyedNewColors[maxColorPairs];
    MatchRule keyedRule;
    ExactLookupOwner exactLookup;  // the rule's, when it takes one
    CellStoreOwner cellStore;      // likewise

    ImageRule() = default;
    ImageRule(const ImageRule&) = delete;
    ImageRule& operator=(const ImageRule&) = delete;
};

// The rule of the settings at maxval for pairCount pairs of colours given
// at it, under closeness in place of theirs: how each rule of a run is
// made from its settings, the images' and the report's.
MatchRule settingsRule(const RunSettings& settings, std::uint32_t maxval, double closeness,
                       std::int32_t pairCount, const Pixel* oldColors, const Pixel* newColors,
                       int remainderGiven, Pixel remainderColor);

// The remainder first, then each pair's old and new colour: the first bad
// text in that order is the one returned.
kavrel::Error buildImageRule(const RunSettings& settings, std::uint32_t maxval, ImageRule& image);

// The same texts checked before any input is read, so that a mistake in the
// command line is told before any other: whether a text names a colour
// does not depend on maxval.
kavrel::Error checkColorTexts(const RunSettings& settings);
