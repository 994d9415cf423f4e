#include "match_rule.h"

#include <cmath>
#include <limits>

#include "kavrel/options.h"
#include "kavrel/pixel.h"

MatchRule makeMatchRule(std::int32_t pairCount, const Pixel* oldColors, const Pixel* newColors,
                        int remainderGiven, Pixel remainderColor, float tolerance) {
    MatchRule rule;
    rule.pairCount = pairCount;
    rule.oldColors = oldColors;
    rule.newColors = newColors;
    rule.unmatched = Unmatched{remainderGiven != 0, remainderColor};
    rule.squaredLimit = tolerance == 0.0f ? 0 : distanceLimit(tolerance);
    rule.tolerance = tolerance;
    return rule;
}

// The largest tolerance, and a reach of two of them summed, stay finite in
// single precision: no weight or limit is ever made from an infinity.
static_assert(double{kavrel::largestMaxval} * 1.7320508075688772 * kavrel::largestOptionNumber /
                      100.0 * 2.0 <
                  static_cast<double>(std::numeric_limits<float>::max()),
              "every percentage an option takes gives a finite tolerance at every maxval");

float colorTolerance(std::uint32_t maxval, double closeness) {
    // Double precision in this order, rounded once: the result must not
    // depend on the compiler's choice of intermediate precision.
    double diagonal = static_cast<double>(maxval) * 1.7320508075688772;
    return static_cast<float>(diagonal * closeness / 100.0);
}

// Pixels match when their squared distance d is at most tolerance squared
// (in double). As d is a whole number, that is d <= floor of the square; a
// square beyond every possible distance is capped.
std::int64_t distanceLimit(float tolerance) {
    return distanceLimit(static_cast<double>(tolerance));
}

std::int64_t distanceLimit(double radius) {
    double square = radius * radius;
    constexpr auto beyondAnyDistance = static_cast<double>(largestDistanceLimit);
    if (square >= beyondAnyDistance) return largestDistanceLimit;
    return static_cast<std::int64_t>(std::floor(square));
}

void softenMatchRule(MatchRule& rule, float softWidth, std::uint32_t maxval) {
    if (!(softWidth > 0.0f)) return;
    // The tolerance's magnitude and the width are summed in double
    // precision, as the reach is compared in it.
    Softness& soft = rule.soft;
    soft.width = static_cast<double>(softWidth);
    soft.reach = std::fabs(static_cast<double>(rule.tolerance)) + soft.width;
    soft.fullLimit = rule.squaredLimit;
    soft.maxval = maxval;
    rule.squaredLimit = distanceLimit(soft.reach);
}
