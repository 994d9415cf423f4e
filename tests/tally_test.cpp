// What -verbose counts, against a plain count over the pixels: the pair
// each pixel is taken by (the first within reach, distances compared in
// double precision), how many partly, and for each pair that takes none,
// its nearest colour, from the colours seen or the search over pixels.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "keying.h"
#include "match_strategies.h"
#include "match_tally.h"
#include "recolor_row.h"
#include "test_support.h"

namespace {

// The answer the tallies are held to. taken and partly are indexed by pair, and a pixel in partly
// is in taken as well. nearest is worked out only for pairs that took nothing, and stays at -1 for
// the others.
struct PlainCount {
    std::vector<std::uint64_t> taken, partly;
    std::vector<std::int64_t> nearest;  // least squared distance, -1 for none met
    std::uint64_t unmatched = 0;
};

// Reads red, green and blue as three samples in a row. The sum is exact: at most 3 x 65535² =
// 12884508675, far below the 2^53 up to which a double holds every whole number.
double squaredInDoubles(Pixel p, Pixel o) {
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
        const double gap = static_cast<double>((&p.red)[k]) - (&o.red)[k];
        sum += gap * gap;
    }
    return sum;
}

// Works in two passes: the first gives each pixel to a pair or to none, the second looks for the
// nearest colour, which it can do only once it is known which pairs took nothing.
PlainCount plainCount(const MatchRule& rule, const std::vector<Pixel>& in) {
    const auto pairs = static_cast<std::size_t>(rule.pairCount);
    PlainCount c{std::vector<std::uint64_t>(pairs), std::vector<std::uint64_t>(pairs),
                 std::vector<std::int64_t>(pairs, -1)};
    const double t = std::fabs(static_cast<double>(rule.tolerance));
    // A soft rule takes pixels out to T + S, a hard one to T. The tolerance may be negative, so
    // its absolute value is used.
    const double reach = rule.soft.width > 0 ? t + rule.soft.width : t;
    for (const Pixel& p : in) {
        std::int32_t pair = -1;
        // The loop stops as soon as a pair is found, so the first pair within reach has the pixel
        // even if a later one is nearer.
        for (std::int32_t i = 0; i < rule.pairCount && pair < 0; ++i) {
            // With a reach of 0 the colours must be equal; otherwise a pixel exactly at the reach
            // still counts.
            const bool within = reach == 0
                                    ? p == rule.oldColors[i]
                                    : squaredInDoubles(p, rule.oldColors[i]) <= reach * reach;
            if (within) pair = i;
        }
        if (pair < 0) {
            ++c.unmatched;
            continue;
        }
        ++c.taken[static_cast<std::size_t>(pair)];
        // Partly means beyond T but within T + S. Such a pixel has already been counted in taken.
        if (rule.soft.width > 0 && squaredInDoubles(p, rule.oldColors[pair]) > t * t) {
            ++c.partly[static_cast<std::size_t>(pair)];
        }
    }
    for (std::size_t i = 0; i < pairs; ++i) {
        if (c.taken[i] > 0) continue;
        // Searches all the pixels, those taken by other pairs too. A pair that repeats the colour
        // of an earlier one can therefore have a nearest colour at distance 0 and still have taken
        // nothing.
        for (std::size_t x = 0; x < in.size(); ++x) {
            const auto squared =
                static_cast<std::int64_t>(squaredInDoubles(in[x], rule.oldColors[i]));
            if (c.nearest[i] < 0 || squared < c.nearest[i]) c.nearest[i] = squared;
        }
    }
    return c;
}

// Holds a tally against the plain count, whichever way the tally was made. The result carries the
// first difference found, so the caller adds only which case it was.
testing::AssertionResult sameCounts(const MatchRule& rule, const PlainCount& c, const MatchTally& t,
                                    std::size_t pixels) {
    if (t.pixels != pixels || t.unmatched != c.unmatched) {
        return testing::AssertionFailure()
               << "pixels or unmatched: " << t.unmatched << " for " << c.unmatched;
    }
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const PairTally& pair = t.pairs[i];
        if (pair.taken != c.taken[k] || pair.partly != c.partly[k]) {
            return testing::AssertionFailure()
                   << "pair " << i << " took " << pair.taken << " (" << pair.partly
                   << " partly) for " << c.taken[k] << " (" << c.partly[k] << ")";
        }
        // A nearest colour is compared only for pairs that took no pixel, as the plain count has
        // none for the others.
        if (pair.taken > 0) continue;
        const Nearest nearest = nearestMet(rule, t, i, rule.oldColors[i]);
        // A maxval of 0 stands for no nearest colour, and must go with -1 in the plain count.
        const bool met = nearest.maxval != 0;
        // The colour is checked by its distance, not by its value, because two colours may tie:
        // from {10, 20, 30}, both {13, 24, 30} and {14, 23, 30} lie at 25.
        if (met != (c.nearest[k] >= 0) ||
            (met && (nearest.squared != c.nearest[k] ||
                     squaredDistance(nearest.color, rule.oldColors[i]) != c.nearest[k]))) {
            return testing::AssertionFailure()
                   << "pair " << i << " nearest at " << nearest.squared << " for " << c.nearest[k];
        }
    }
    return testing::AssertionSuccess();
}

// Each pixel's pair found into found, then tallied in two calls, the
// first of firstCall pixels.
std::unique_ptr<MatchTally> foundAndTallied(const MatchRule& rule, std::uint32_t maxval,
                                            const std::vector<Pixel>& in, std::int32_t firstCall,
                                            std::vector<Pixel>& found) {
    const auto width = static_cast<std::int32_t>(in.size());
    found.assign(in.size(), Pixel{});
    // The pairs are found for the whole row at once; only the tallying is split.
    findFirstPairs(rule, in.data(), found.data(), width);
    auto tally = std::make_unique<MatchTally>();
    tallyFoundPixels(rule, maxval, in.data(), found.data(), firstCall, *tally);
    // Adds to the same tally, with both rows moved on by firstCall. When firstCall is the whole
    // width, this call gets no pixels and must change nothing.
    tallyFoundPixels(rule, maxval, in.data() + firstCall, found.data() + firstCall,
                     width - firstCall, *tally);
    return tally;
}

// For each maxval, number of pairs and kind of rule, makes one row of 400 pixels and counts it
// plainly once. Each SIMD level must then give the same counts by every route the rule allows:
// pairs found and then tallied, counted while applied, and counted while recolouring in place, for
// Pixels and for bytes. The continue statements leave out the routes that do not fit the rule.
TEST(Tally, CountsAsAPlainCountOverThePixels) {
    // One generator serves all the cases in turn, so adding or removing a draw changes the data of
    // every later case.
    std::mt19937 random(99);
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    for (std::uint32_t maxval : {1u, 255u, 1000u, 65535u}) {
        auto sample = [&] { return below(maxval + 1); };
        for (std::int32_t pairCount : {1, 3, 16, 40, 256}) {
            // Three kinds of rule: exact, hard with a tolerance, and soft.
            for (auto [closeness, soft] :
                 {std::pair{0.0, 0.0}, std::pair{10.0, 0.0}, std::pair{5.0, 10.0}}) {
                std::vector<Pixel> oldColors, newColors, in;
                for (std::int32_t i = 0; i < pairCount; ++i) {
                    // Some pairs repeat or sit beside an earlier one, which
                    // then takes their pixels.
                    oldColors.push_back(i > 0 && i % 4 == 0
                                            ? oldColors[below(static_cast<std::uint32_t>(i))]
                                            : Pixel{sample(), sample(), sample()});
                    newColors.push_back({sample(), sample(), sample()});
                }
                const float tolerance = colorTolerance(maxval, closeness);
                for (std::int32_t x = 0; x < 400; ++x) {
                    // Pairs 1 and 2, 6 and 7, and so on have no pixels
                    // made about their colours: their nearest is some way off.
                    std::uint32_t pick = below(static_cast<std::uint32_t>(pairCount));
                    // Moves the pick back to the last multiple of five: 6 and 7 become 5, 1 and 2
                    // become 0.
                    if (pick % 5 == 1 || pick % 5 == 2) pick -= pick % 5;
                    const Pixel o = oldColors[pick];
                    // A little more than the tolerance, so that near colours fall on both sides of
                    // it. At maxval 255 and closeness 10 the tolerance is 44.17 and the spread 46.
                    const auto spread = static_cast<std::int64_t>(std::fabs(tolerance)) + 2;
                    // Moves a sample by -spread to spread: with a spread of 46, a draw from 0 to
                    // 92 less 46. The sum is signed and 64 bits wide, so that a result below 0 is
                    // clamped and does not wrap.
                    auto near = [&](std::uint32_t v) {
                        const std::int64_t w = std::int64_t{v} +
                                               below(static_cast<std::uint32_t>(2 * spread + 1)) -
                                               spread;
                        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(w, 0, maxval));
                    };
                    // A quarter of the pixels are random, a quarter are exactly an old colour, and
                    // half lie near one.
                    in.push_back(x % 4 == 0   ? Pixel{sample(), sample(), sample()}
                                 : x % 4 == 1 ? o
                                              : Pixel{near(o.red), near(o.green), near(o.blue)});
                }
                // Whether the remainder is painted is left to chance: it must make no difference
                // to the counts, and plainCount does not look at it.
                MatchRule rule = makeMatchRule(pairCount, oldColors.data(), newColors.data(),
                                               static_cast<int>(below(2)), Pixel{}, tolerance);
                softenMatchRule(rule, colorTolerance(maxval, soft), maxval);
                // Counted outside the loop over levels, as the answer must be the same at each of
                // them.
                const PlainCount expected = plainCount(rule, in);
                const auto width = static_cast<std::int32_t>(in.size());
                for (kavrel::SimdLevel level : simdLevelsHere()) {
                    // Everything below in the loop body, down to the counts made in place, runs
                    // while this object lives.
                    ForcedSimdLevel forced(level);
                    std::vector<Pixel> found;
                    // In two calls, as an image's rows come.
                    const auto tally = foundAndTallied(rule, maxval, in, width / 2, found);
                    // Stops the test at the first difference, as the remaining cases would mostly
                    // repeat it.
                    ASSERT_TRUE(sameCounts(rule, expected, *tally, in.size()))
                        << kavrel::simdLevelName(level) << " maxval " << maxval << " pairs "
                        << pairCount << " closeness " << closeness << " soft " << soft;
                    if (rule.soft.width <= 0) {
                        // Counted as the pairs are applied to the rows of Pixels.
                        std::vector<Pixel> applied = found;
                        std::vector<std::uint16_t> alpha(in.size());
                        std::uint64_t counts[maxColorPairs + 1] = {};
                        applyFoundPixels(rule, Keying{}, maxval, in.data(), nullptr, applied.data(),
                                         alpha.data(), width, counts);
                        auto appliedTally = std::make_unique<MatchTally>();
                        // Null stands in place of the pairs found, so what each pair took has to
                        // come from counts. The pixels are still passed, as the nearest colours
                        // can come only from them.
                        tallyFoundPixels(rule, maxval, in.data(), nullptr, width, *appliedTally,
                                         counts);
                        ASSERT_TRUE(sameCounts(rule, expected, *appliedTally, in.size()))
                            << "counted as applied to Pixels, " << kavrel::simdLevelName(level)
                            << " maxval " << maxval << " pairs " << pairCount;
                    }
                    // Samples above 255 do not fit in a byte, and not every rule can be matched on
                    // bytes; the rest of the body works on bytes alone.
                    if (maxval > 255 || !keysBytes(rule)) continue;
                    // The same pixels packed as three bytes each, so that expected holds for them
                    // as well.
                    std::vector<unsigned char> bytes, foundBytes(3 * in.size());
                    for (const Pixel& p : in) {
                        bytes.insert(bytes.end(), {static_cast<unsigned char>(p.red),
                                                   static_cast<unsigned char>(p.green),
                                                   static_cast<unsigned char>(p.blue)});
                    }
                    findPairsOfBytes(rule, bytes.data(), 3, foundBytes.data(), width);
                    auto byteTally = std::make_unique<MatchTally>();
                    const std::int32_t half = width / 2;
                    tallyFoundBytes(rule, maxval, bytes.data(), 3, foundBytes.data(), half,
                                    *byteTally);
                    // Both rows have three bytes a pixel here, so both move on by 3 x half.
                    tallyFoundBytes(rule, maxval, bytes.data() + 3 * half, 3,
                                    foundBytes.data() + 3 * half, width - half, *byteTally);
                    ASSERT_TRUE(sameCounts(rule, expected, *byteTally, in.size()))
                        << "bytes, " << kavrel::simdLevelName(level) << " maxval " << maxval
                        << " pairs " << pairCount << " closeness " << closeness;
                    // What follows counts while the pairs are applied, which is tried for hard
                    // rules only.
                    if (rule.soft.width > 0) continue;
                    // Counted as the pairs are applied, over runs of 5 equal
                    // pixels, so that some steps share a pair and some not.
                    std::vector<Pixel> runs;
                    std::vector<unsigned char> runBytes;
                    // Pixel x of the longer row is pixel x / 5 of the short one: 0 to 4 are pixel
                    // 0, 5 to 9 pixel 1, up to 2000 in all. runs and runBytes hold the same
                    // pixels, one for the plain count and one for the code under test.
                    for (std::size_t x = 0; x < 5 * in.size(); ++x) {
                        runs.push_back(in[x / 5]);
                        runBytes.insert(runBytes.end(), bytes.begin() + 3 * (x / 5),
                                        bytes.begin() + 3 * (x / 5) + 3);
                    }
                    const auto runWidth = static_cast<std::int32_t>(runs.size());
                    // out is kept apart from the input, as the rows recoloured in place are
                    // compared with it further down.
                    std::vector<unsigned char> runFound(runBytes.size()), out(runBytes.size());
                    findPairsOfBytes(rule, runBytes.data(), 3, runFound.data(), runWidth);
                    std::uint64_t counts[maxColorPairs + 1] = {};
                    applyFoundBytes(rule, Keying{}, maxval, runBytes.data(), 3, runFound.data(),
                                    out.data(), 3, runWidth, counts);
                    auto appliedTally = std::make_unique<MatchTally>();
                    tallyFoundBytes(rule, maxval, runBytes.data(), 3, runFound.data(), runWidth,
                                    *appliedTally, counts);
                    // The plain count is made anew over runs, where each pixel stands five times
                    // and so counts five times.
                    ASSERT_TRUE(
                        sameCounts(rule, plainCount(rule, runs), *appliedTally, runs.size()))
                        << "counted as applied, " << kavrel::simdLevelName(level) << " maxval "
                        << maxval << " pairs " << pairCount << " closeness " << closeness;
                    if (!keysBytesAsRead(rule)) continue;
                    // A few pairs, counted as they are recoloured in place,
                    // of three bytes a pixel and of four.
                    KeyWords words;
                    makeKeyWords(rule, Keying{}, words);
                    for (int pixelBytes : {3, 4}) {
                        std::vector<unsigned char> counted;
                        for (std::size_t x = 0; x < runs.size(); ++x) {
                            counted.insert(counted.end(), runBytes.begin() + 3 * x,
                                           runBytes.begin() + 3 * x + 3);
                            // The fourth byte changes from pixel to pixel, so that a step taking
                            // it for part of the colour would give wrong counts or colours.
                            if (pixelBytes == 4) counted.push_back(static_cast<unsigned char>(x));
                        }
                        // These arrays hold no more than fewPairs pairs, so keysBytesAsRead must
                        // refuse rules with more; a change to either has to keep to that.
                        std::uint64_t taken[fewPairs + 1] = {};
                        std::uint32_t least[fewPairs];
                        // Starts above the greatest squared distance between colours of bytes, 3 x
                        // 255² = 195075, so that the first pixel measured is always nearer.
                        std::fill(least, least + fewPairs, 0xFFFFFFFFu);
                        Pixel nearest[fewPairs] = {};
                        // Input and output are the same row, so each pixel must be counted and
                        // measured before its new colour is written over it.
                        recolorCountedBytes(rule, words, maxval, counted.data(), pixelBytes,
                                            counted.data(), pixelBytes, runWidth, taken, least,
                                            nearest);
                        auto countedTally = std::make_unique<MatchTally>();
                        // Gets no pixels at all: what was gathered during the recolouring has to
                        // be enough, as the original colours are gone by now.
                        tallyCountedBytes(rule, maxval, taken, least, nearest, runWidth,
                                          *countedTally);
                        ASSERT_TRUE(
                            sameCounts(rule, plainCount(rule, runs), *countedTally, runs.size()))
                            << "counted as recoloured, " << pixelBytes << " bytes a pixel, "
                            << kavrel::simdLevelName(level) << " maxval " << maxval << " pairs "
                            << pairCount << " closeness " << closeness;
                        for (std::size_t x = 0; x < runs.size(); ++x) {
                            // Counting must not change the result: the colours equal those of the
                            // separate find and apply. Only the three colour bytes are compared,
                            // with steps of 3 in one row and pixelBytes in the other.
                            ASSERT_TRUE(std::equal(out.begin() + 3 * x, out.begin() + 3 * x + 3,
                                                   counted.begin() + pixelBytes * x))
                                << "recoloured as counted, pixel " << x;
                        }
                    }
                }
            }
        }
    }
}

// One pixel near a pair's colour that no pixel matches, at each place of
// rows of bytes of every length about the vector steps' ends, with alpha
// and without: its colour is the one named, wherever it sits.
TEST(Tally, FindsTheNearestColourWhereverItSitsInARowOfBytes) {
    // near is 3, 4 and 0 away from old, a squared distance of 9 + 16 = 25; far is at 97400. With a
    // tolerance of 0 neither matches, so the pair takes nothing and its nearest colour is asked
    // for.
    const Pixel old{10, 20, 30}, blue{0, 0, 255}, near{13, 24, 30}, far{200, 200, 200};
    MatchRule rule = makeMatchRule(1, &old, &blue, 0, Pixel{}, colorTolerance(255, 0.0));
    for (kavrel::SimdLevel level : simdLevelsHere()) {
        ForcedSimdLevel forced(level);
        for (int pixelBytes : {3, 4}) {
            for (std::int32_t width : {1, 7, 8, 9, 11, 12, 16, 19, 35}) {
                for (std::int32_t at = 0; at < width; ++at) {
                    std::vector<unsigned char> bytes;
                    for (std::int32_t x = 0; x < width; ++x) {
                        // Only one pixel of the row is near, so missing that place, at a row's
                        // last few pixels for instance, would name far instead.
                        const Pixel p = x == at ? near : far;
                        bytes.insert(bytes.end(), {static_cast<unsigned char>(p.red),
                                                   static_cast<unsigned char>(p.green),
                                                   static_cast<unsigned char>(p.blue)});
                        if (pixelBytes == 4) bytes.push_back(static_cast<unsigned char>(x));
                    }
                    std::vector<unsigned char> found(3 * bytes.size());
                    findPairsOfBytes(rule, bytes.data(), pixelBytes, found.data(), width);
                    auto tally = std::make_unique<MatchTally>();
                    tallyFoundBytes(rule, 255, bytes.data(), pixelBytes, found.data(), width,
                                    *tally);
                    const Nearest nearest = nearestMet(rule, *tally, 0, old);
                    // Colour, distance and maxval must all be right: a distance of 25 found with
                    // the colour of a neighbouring pixel would fail too.
                    EXPECT_TRUE(nearest.maxval == 255 && nearest.color == near &&
                                nearest.squared == 25)
                        << kavrel::simdLevelName(level) << ", " << pixelBytes
                        << " bytes a pixel, width " << width << ", at " << at;
                }
            }
        }
    }
}

// A row of blocks of near colours, each block's a little nearer a pair's
// colour than the one before, or not: the nearest is found in its block,
// not lost to the blocks before or after it.
TEST(Tally, FindsTheNearestColourOverBlocksOfNearColours) {
    const Pixel old{0, 0, 0}, white{255, 255, 255};
    const MatchRule rule = makeMatchRule(1, &old, &white, 0, Pixel{}, colorTolerance(255, 0.0));
    std::mt19937 random(5);
    std::vector<Pixel> in;
    // The third block holds the nearest colour: its squared distances run from 80² = 6400 to at
    // most 83² + 3² + 3² = 6907, while the nearest other block starts at 85² = 7225. Two blocks
    // come before it and two after, so neither the first nor the last will do as an answer.
    for (std::uint32_t distance : {100u, 90u, 80u, 95u, 85u}) {
        for (int x = 0; x < 1024; ++x) {
            in.push_back({distance + static_cast<std::uint32_t>(random() % 4),
                          static_cast<std::uint32_t>(random() % 4),
                          static_cast<std::uint32_t>(random() % 4)});
        }
    }
    // -1 until the first pixel is measured; after that the least distance over all 5120 pixels.
    std::int64_t least = -1;
    for (const Pixel& p : in) {
        const std::int64_t squared = squaredDistance(p, old);
        if (least < 0 || squared < least) least = squared;
    }
    const auto width = static_cast<std::int32_t>(in.size());
    for (kavrel::SimdLevel level : simdLevelsHere()) {
        ForcedSimdLevel forced(level);
        std::vector<Pixel> found;
        // The first call takes the full width, so that all five blocks are searched within one
        // call.
        const auto tally = foundAndTallied(rule, 255, in, width, found);
        EXPECT_EQ(nearestMet(rule, *tally, 0, old).squared, least) << kavrel::simdLevelName(level);
    }
}

}  // namespace
