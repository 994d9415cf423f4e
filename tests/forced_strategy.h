#pragma once

#include "match_strategies.h"

// Leaves recolorPixels to choose again when a test ends, passed or not.
struct ForcedStrategy {
    explicit ForcedStrategy(MatchStrategy strategy) { forceMatchStrategy(strategy); }
    ~ForcedStrategy() { forceMatchStrategy(MatchStrategy::chosen); }
};
