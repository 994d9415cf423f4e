// The fast paths against the plain, obviously correct forms, on random rows
// and images: identical output, every pixel.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "forced_strategy.h"
#include "kavrel/input_stream.h"
#include "kavrel/ppm_read.h"
#include "match_strategies.h"
#include "match_ways.h"
#include "recolor_row.h"
#include "reference_recolor.h"
#include "test_support.h"
#include "vectors.h"

namespace {

// Whether every strategy at every SIMD level gives expected for in, every
// output pixel written, with the rule as given and, where it takes them,
// with the exact lookup or the cells an image keeps; the first that does
// not is named; then rows of bytes, where the rule and the samples allow
// them. The kept cells are shared by every strategy and level in
// turn, as by an image's rows.
// A row's bytes; for pixels of 4 bytes, with an alpha byte after each,
// which no way may change; for pixels of 6, two bytes a sample, most
// significant first.
std::vector<unsigned char> bytesOf(const std::vector<Pixel>& row, int pixelBytes = 3) {
    std::vector<unsigned char> bytes;
    for (std::size_t x = 0; x < row.size(); ++x) {
        const Pixel& p = row[x];
        for (std::uint32_t sample : {p.red, p.green, p.blue}) {
            if (pixelBytes == 6) bytes.push_back(static_cast<unsigned char>(sample >> 8));
            bytes.push_back(static_cast<unsigned char>(sample));
        }
        if (pixelBytes == 4) bytes.push_back(static_cast<unsigned char>(x * 37 + 11));
    }
    return bytes;
}

// The least maxval of the form 2^k - 1, and at least 255, that the rule's
// colours and the row's fit: an image's, as far as its cells go.
std::uint32_t maxvalOf(const MatchRule& rule, const std::vector<Pixel>& in) {
    std::uint32_t highest = 255;
    const auto take = [&](Pixel p) { highest = std::max({highest, p.red, p.green, p.blue}); };
    std::for_each(in.begin(), in.end(), take);
    std::for_each(rule.oldColors, rule.oldColors + rule.pairCount, take);
    std::for_each(rule.newColors, rule.newColors + rule.pairCount, take);
    take(rule.unmatched.color);
    return static_cast<std::uint32_t>((std::uint64_t{1} << std::bit_width(highest)) - 1);
}

testing::AssertionResult everyWayGives(const MatchRule& rule, const std::vector<Pixel>& in,
                                       const std::vector<Pixel>& expected) {
    const ExactLookupOwner lookup = makeExactLookup(rule);
    MatchRule withLookup = rule;
    withLookup.exactLookup = lookup.get();
    const std::uint32_t maxval = maxvalOf(rule, in);
    const CellStoreOwner store = maxval <= 0xFFFF ? makeCellStore(rule, maxval) : nullptr;
    MatchRule withStore = rule;
    withStore.cellStore = store.get();
    const MatchRule* ways[] = {&rule, &withLookup, &withStore};
    for (const MatchRule* way : ways) {
        if ((way == &withLookup && !lookup) || (way == &withStore && !store)) continue;
        for (kavrel::SimdLevel level : simdLevelsHere()) {
            ForcedSimdLevel forcedLevel(level);
            for (const MatchWay& entry : waysOf(RowForm::pixels)) {
                ForcedStrategy forced(entry.strategy);
                std::vector<Pixel> actual(in.size(), Pixel{7, 7, 7});
                recolorPixels(*way, in.data(), actual.data(), static_cast<std::int32_t>(in.size()));
                if (actual != expected) {
                    return testing::AssertionFailure()
                           << kavrel::simdLevelName(level) << " strategy " << entry.name
                           << (way == &withLookup  ? " with the image's exact lookup"
                               : way == &withStore ? " with the image's cells"
                                                   : "");
                }
            }
        }
    }
    if (maxval > 0xFFFF) return testing::AssertionSuccess();
    for (const MatchRule* way : ways) {
        if ((way == &withLookup && !lookup) || (way == &withStore && !store)) continue;
        for (kavrel::SimdLevel level : simdLevelsHere()) {
            ForcedSimdLevel forcedLevel(level);
            // As one row, and as three rows where it divides; with alpha;
            // of two bytes a sample, as one row and as three: by every way
            // of bytes that serves the rule at this level, not only the
            // one chosen.
            for (auto [rows, pixelBytes] : {std::pair{1, 3}, std::pair{3, 3}, std::pair{1, 4},
                                            std::pair{1, 6}, std::pair{3, 6}}) {
                for (const MatchWay& bytesWay : waysOf(RowForm::bytes)) {
                    if (in.size() % static_cast<std::size_t>(rows) != 0 ||
                        (pixelBytes == 6) != (maxval > 255) || bytesWay.least > level ||
                        !bytesWay.serves(*way, pixelBytes)) {
                        continue;
                    }
                    std::vector<unsigned char> bytes = bytesOf(in, pixelBytes);
                    runBytesWay(bytesWay, *way, bytes.data(),
                                static_cast<std::int32_t>(in.size()) / rows, rows, pixelBytes);
                    if (bytes == bytesOf(expected, pixelBytes)) continue;
                    return testing::AssertionFailure()
                           << kavrel::simdLevelName(level) << " " << bytesWay.name << ", " << rows
                           << " rows of bytes of " << pixelBytes << " a pixel"
                           << (way == &withLookup  ? " with the image's exact lookup"
                               : way == &withStore ? " with the image's cells"
                                                   : "");
                }
            }
        }
    }
    return testing::AssertionSuccess();
}

TEST(Differential, RecolorRowMatchesTheReferenceOnRandomRows) {
    std::mt19937 random(12345);
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    const std::uint32_t maxvals[] = {1, 15, 255, 256, 1000, 65535};
    const std::int32_t pairCounts[] = {0, 1, 2, 3, 4, 5, 8, 16, 24, 32, 33, 100, 255, 256};
    const std::int32_t closenesses[] = {0, 1, 3, 10, 25, 60, 100, 101, -10, 2147483647};
    // Around every vector width and block of the fast paths.
    const std::int32_t widths[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 71, 2000};
    for (std::uint32_t maxval : maxvals) {
        auto sample = [&] { return below(maxval + 1); };
        auto nearby = [&](std::uint32_t v, std::uint32_t spread) {
            std::int64_t w = std::int64_t{v} + below(2 * spread + 1) - spread;
            return static_cast<std::uint32_t>(std::clamp<std::int64_t>(w, 0, maxval));
        };
        for (std::int32_t pairCount : pairCounts) {
            for (std::int32_t closeness : closenesses) {
                for (std::int32_t width : widths) {
                    float tolerance = colorTolerance(maxval, closeness);
                    auto spread = static_cast<std::uint32_t>(
                        std::min(std::fabs(tolerance) * 1.2f + 2, 70000.0f));
                    std::vector<Pixel> oldColors, newColors;
                    for (std::int32_t i = 0; i < pairCount; ++i) {
                        // Some old colours repeat, so the first-pair rule is tested.
                        oldColors.push_back(i > 0 && below(5) == 0
                                                ? oldColors[below(static_cast<std::uint32_t>(i))]
                                                : Pixel{sample(), sample(), sample()});
                        newColors.push_back({sample(), sample(), sample()});
                    }
                    std::vector<Pixel> in;
                    for (std::int32_t x = 0; x < width; ++x) {
                        int kind = static_cast<int>(below(4));
                        if (kind == 0 && x > 0) {
                            in.push_back(in.back());  // a run
                        } else if (kind == 1 && pairCount > 0) {
                            in.push_back(oldColors[below(static_cast<std::uint32_t>(pairCount))]);
                        } else if (kind == 2 && pairCount > 0) {
                            Pixel o = oldColors[below(static_cast<std::uint32_t>(pairCount))];
                            in.push_back({nearby(o.red, spread), nearby(o.green, spread),
                                          nearby(o.blue, spread)});
                        } else {
                            in.push_back({sample(), sample(), sample()});
                        }
                    }
                    bool remainderGiven = below(2) == 0;
                    Pixel remainder{sample(), sample(), sample()};
                    MatchRule rule = makeMatchRule(pairCount, oldColors.data(), newColors.data(),
                                                   remainderGiven ? 1 : 0, remainder, tolerance);
                    std::vector<Pixel> expected(in.size());
                    referenceRecolor(rule, in.data(), expected.data(), in.size());
                    ASSERT_TRUE(everyWayGives(rule, in, expected))
                        << " maxval " << maxval << " pairs " << pairCount << " closeness "
                        << closeness << " width " << width;
                }
            }
        }
    }
}

// Offsets whose squares sum to exactly limit, where some do.
Pixel offsetsAtSquaredDistance(std::int64_t limit) {
    for (auto a = static_cast<std::int64_t>(std::sqrt(static_cast<double>(limit))); a >= 0; --a) {
        for (std::int64_t b = 0; b <= a && a * a + b * b <= limit; ++b) {
            std::int64_t rest = limit - a * a - b * b;
            auto c = static_cast<std::int64_t>(std::sqrt(static_cast<double>(rest)));
            while (c * c > rest) --c;
            while ((c + 1) * (c + 1) <= rest) ++c;
            if (c * c == rest) {
                return {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                        static_cast<std::uint32_t>(c)};
            }
        }
    }
    return {};
}

// One exact colour at one pixel of a row, at each place in turn, no other
// pixel sharing even its red: ways that pass over a stretch whose reds are
// none of the old ones must still find it wherever its bytes fall.
TEST(Differential, ALonePixelOfAnExactColourIsFoundAtEveryPlace) {
    const Pixel oldColors[] = {{200, 10, 20}}, newColors[] = {{1, 2, 3}};
    const MatchRule rule = makeMatchRule(1, oldColors, newColors, 0, Pixel{}, 0.0f);
    for (std::size_t at = 0; at < 96; ++at) {
        std::vector<Pixel> in(96, Pixel{10, 200, 20});
        in[at] = oldColors[0];
        std::vector<Pixel> expected = in;
        expected[at] = newColors[0];
        ASSERT_TRUE(everyWayGives(rule, in, expected)) << " at " << at;
    }
}

// Each strategy's edges on their own: the one matching pixel in the last
// column of every row width around the vector widths (the tail after the
// last full block) or in the first; a pixel exactly at the limit, and one
// beyond it, in those columns.
TEST(Differential, EveryStrategyAtItsEdges) {
    for (std::uint32_t maxval : {255u, 65535u}) {
        for (std::int32_t pairCount : {1, 4, 5, 40}) {
            for (std::int32_t closeness : {0, 10}) {
                const float tolerance = colorTolerance(maxval, closeness);
                const auto reach = static_cast<std::uint32_t>(std::fabs(tolerance));
                std::vector<Pixel> oldColors, newColors;
                for (std::int32_t i = 0; i < pairCount; ++i) {
                    auto step = static_cast<std::uint32_t>(i) * (maxval / 64);
                    oldColors.push_back({maxval / 2, step, maxval - step});
                    newColors.push_back({static_cast<std::uint32_t>(i), 1, 2});
                }
                MatchRule rule = makeMatchRule(pairCount, oldColors.data(), newColors.data(), 1,
                                               Pixel{7, 7, 7}, tolerance);
                const Pixel last = oldColors.back();
                const Pixel atLimit = offsetsAtSquaredDistance(rule.squaredLimit);
                const Pixel variants[] = {
                    last,
                    {last.red - atLimit.red, last.green + atLimit.green, last.blue - atLimit.blue},
                    {last.red - reach - 1, last.green, last.blue}};
                // Far from every old colour; white is all bits set, as a
                // colour that nothing has yet been is easily taken to be.
                for (const Pixel away : {Pixel{0, maxval, 0}, Pixel{maxval, maxval, maxval}}) {
                    for (std::int32_t width = 1; width <= 33; ++width) {
                        for (const Pixel& special : variants) {
                            for (bool atEnd : {true, false}) {
                                std::vector<Pixel> in(static_cast<std::size_t>(width), away);
                                in[atEnd ? in.size() - 1 : 0] = special;
                                std::vector<Pixel> expected(in.size());
                                referenceRecolor(rule, in.data(), expected.data(), in.size());
                                ASSERT_TRUE(everyWayGives(rule, in, expected))
                                    << " maxval " << maxval << " pairs " << pairCount
                                    << " closeness " << closeness << " width " << width;
                            }
                        }
                    }
                }
            }
        }
    }
}

// 16-bit samples whose gaps lie about the square root of the limit, and
// about 32767 and 32768, under limits just below 32767^2 and at it: where
// the scan caps each gap to measure in 16-bit halves, and where it stops;
// and about 2^29, where the 16-byte steps stop summing capped squares in
// 32-bit lanes.
TEST(Differential, SixteenBitGapsAboutTheLimitsRoot) {
    for (float tolerance : {100.0f, 23170.0f, 23171.0f, 32766.5f, 32767.0f, 40000.0f}) {
        const Pixel old{40000, 40000, 40000};
        std::vector<Pixel> oldColors(40, Pixel{0, 0, 0}), newColors(40, Pixel{1, 2, 3});
        oldColors.back() = old;  // many pairs, so that the stretches serve the rule
        MatchRule rule =
            makeMatchRule(40, oldColors.data(), newColors.data(), 1, Pixel{7, 7, 7}, tolerance);
        const auto root =
            static_cast<std::uint32_t>(std::sqrt(static_cast<double>(rule.squaredLimit)));
        std::vector<Pixel> in;
        for (std::uint32_t base : {root, 32767u, 32768u}) {
            for (std::uint32_t gap = base - 1; gap <= base + 1; ++gap) {
                const std::uint32_t up = std::min(old.red + gap, 65535u);
                const std::uint32_t down = old.red - std::min(gap, old.red);
                in.push_back({up, old.green, old.blue});
                in.push_back({old.red, down, old.blue});
                in.push_back({up, down, old.blue});
                in.push_back({down, down, std::min(old.blue + gap, 65535u)});
                in.push_back({old.red, old.green, down});
            }
        }
        std::vector<Pixel> expected(in.size());
        referenceRecolor(rule, in.data(), expected.data(), in.size());
        EXPECT_TRUE(everyWayGives(rule, in, expected)) << " tolerance " << tolerance;
    }
}

// Rows of bytes whose gaps lie about the square root of the limit, from
// exact matching to the largest limits the bytes serve (104 squared in
// 16-byte steps, just under 256 squared for a few pairs with AVX2) and
// beyond, with each old colour at a corner of the cube, so that gaps reach
// 255.
TEST(Differential, ByteGapsAboutTheLimitsRoot) {
    for (float tolerance : {0.0f, 1.0f, 1.8f, 14.99f, 15.0f, 50.0f, 103.99f, 104.0f, 146.99f,
                            147.0f, 147.01f, 200.0f, 255.0f, 255.99f, 256.0f, 300.0f}) {
        const std::vector<Pixel> oldColors{{0, 0, 0},     {255, 255, 255}, {255, 0, 128},
                                           {128, 128, 0}, {0, 255, 0},     {64, 0, 255}};
        const std::vector<Pixel> newColors{{1, 2, 3},    {4, 5, 6},    {7, 8, 9},
                                           {10, 11, 12}, {13, 14, 15}, {16, 17, 18}};
        // A few pairs, and more than a few.
        for (std::int32_t pairCount : {1, 3, 6}) {
            MatchRule rule =
                makeMatchRule(pairCount, oldColors.data(), newColors.data(), 0, Pixel{}, tolerance);
            const auto root =
                static_cast<std::uint32_t>(std::sqrt(static_cast<double>(rule.squaredLimit)));
            std::vector<Pixel> in;
            for (std::uint32_t gap : {root, root + 1, root + 2, 255u}) {
                const std::uint32_t g = std::min(gap, 255u), h = std::min(gap - root / 2, 255u);
                in.insert(in.end(), {{g, 0, 0},
                                     {g, g, g},
                                     {0, g, g},
                                     {g, h, 0},
                                     {255 - g, 255, 255 - h},
                                     {255 - g, 255 - h, 255 - h},
                                     {255, h, 128 - std::min(root / 2, 128u)}});
            }
            // Long enough for whole steps of the rows of bytes.
            for (int copy = 0; copy < 2; ++copy) in.insert(in.end(), in.begin(), in.end());
            std::vector<Pixel> expected(in.size());
            referenceRecolor(rule, in.data(), expected.data(), in.size());
            EXPECT_TRUE(everyWayGives(rule, in, expected))
                << " tolerance " << tolerance << " pairs " << pairCount;
        }
    }
}

// More than a few pairs under limits whose squares the bytes take (roots 1
// to 14), and rows of stretches of one colour each, the limit's root from a
// pair on one axis, either side: the stretch's box just within that pair's
// reach, which the ways that look only at the pairs near a stretch must
// still find; old colours at the cube's faces among them, and more pairs
// after them, spread over the cube, than the steps take before they look
// only at those.
TEST(Differential, AStretchTheLimitsRootFromAPairOnOneAxisFindsIt) {
    const std::vector<Pixel> probed{{100, 100, 100}, {0, 128, 255},  {255, 0, 30}, {30, 255, 0},
                                    {200, 60, 140},  {12, 250, 244}, {243, 14, 9}, {128, 128, 129}};
    std::vector<Pixel> oldColors = probed;
    for (std::uint32_t i = 0; i < 40; ++i) {
        oldColors.push_back({i * 37 % 256, i * 91 % 256, i * 53 % 256});
    }
    std::vector<Pixel> newColors;
    for (std::uint32_t i = 0; i < oldColors.size(); ++i) newColors.push_back({i, 2 * i, 3 * i});
    for (float tolerance : {1.0f, 3.0f, 8.0f, 14.9f}) {
        const MatchRule rule =
            makeMatchRule(static_cast<std::int32_t>(oldColors.size()), oldColors.data(),
                          newColors.data(), 1, Pixel{9, 8, 7}, tolerance);
        ASSERT_LT(rule.squaredLimit, byteSquaresCeiling);
        const auto root =
            static_cast<std::int32_t>(std::sqrt(static_cast<double>(rule.squaredLimit)));
        std::vector<Pixel> in;
        for (const Pixel& o : probed) {
            for (int axis = 0; axis < 3; ++axis) {
                for (std::int32_t side : {-1, 1}) {
                    Pixel p = o;
                    auto& sample = (&p.red)[axis];
                    sample = static_cast<std::uint32_t>(
                        std::clamp(static_cast<std::int32_t>(sample) + side * root, 0, 255));
                    in.insert(in.end(), 64, p);
                }
            }
        }
        std::vector<Pixel> expected(in.size());
        referenceRecolor(rule, in.data(), expected.data(), in.size());
        EXPECT_TRUE(everyWayGives(rule, in, expected)) << " tolerance " << tolerance;
    }
}

// Many pairs along a line of colours, one apart, and rows that run along
// it: a stretch is reached by nearly every pair, and a pixel's first pair
// lies anywhere in its list, up to the longest list the bytes' tables hold
// and beyond.
TEST(Differential, LongListsOfNearPairs) {
    for (std::int32_t pairCount : {20, 40, 60, 64, 80}) {
        std::vector<Pixel> oldColors, newColors;
        for (std::int32_t i = 0; i < pairCount; ++i) {
            const auto step = static_cast<std::uint32_t>(i);
            oldColors.push_back({100 + step, 100, 200 - step});
            newColors.push_back({step, 255 - step, step / 2});
        }
        for (float tolerance : {1.0f, 2.0f, 3.5f}) {
            for (int remainder : {0, 1}) {
                MatchRule rule = makeMatchRule(pairCount, oldColors.data(), newColors.data(),
                                               remainder, Pixel{9, 8, 7}, tolerance);
                std::vector<Pixel> in;
                for (std::uint32_t x = 0; x < 64 + 32 + 64 + 7; ++x) {
                    const std::uint32_t along = (x * 7) % 90;
                    in.push_back({98 + along, 100 + x % 3, 202 - along});
                }
                std::vector<Pixel> expected(in.size());
                referenceRecolor(rule, in.data(), expected.data(), in.size());
                EXPECT_TRUE(everyWayGives(rule, in, expected))
                    << " pairs " << pairCount << " tolerance " << tolerance;
            }
        }
    }
}

// Rows running along a line of many pairs within a tolerance past what
// bytes square, long enough that the first stretches of a call, reached by
// most of the pairs, leave the rest of it to the image's cells.
TEST(Differential, ACallThatManyPairsReachIsLeftToTheCells) {
    std::vector<Pixel> oldColors, newColors;
    for (std::uint32_t i = 0; i < 100; ++i) {
        oldColors.push_back({60 + i, 120, 200 - i});
        newColors.push_back({i, 255 - i, i / 2});
    }
    for (float tolerance : {16.0f, 40.0f}) {
        MatchRule rule =
            makeMatchRule(100, oldColors.data(), newColors.data(), 1, Pixel{9, 8, 7}, tolerance);
        std::vector<Pixel> in;
        for (std::uint32_t x = 0; x < 3 * 3001; ++x) {
            const std::uint32_t along = (x / 8) % 130;
            in.push_back({50 + along, 110 + x % 23, 210 - along});
        }
        std::vector<Pixel> expected(in.size());
        referenceRecolor(rule, in.data(), expected.data(), in.size());
        EXPECT_TRUE(everyWayGives(rule, in, expected)) << " tolerance " << tolerance;
    }
}

// A row whose pixels gather in a few colours at first and scatter later,
// so that the way chosen for its start gives up on the rest, at every
// level and closeness.
TEST(Differential, ARowThatScattersHalfwayIsStillRight) {
    std::mt19937 random(4242);
    auto sample = [&] { return static_cast<std::uint32_t>(random() % 256); };
    std::vector<Pixel> oldColors, newColors, in;
    for (int i = 0; i < 200; ++i) {
        oldColors.push_back({sample(), sample(), sample()});
        newColors.push_back({sample(), sample(), sample()});
    }
    for (std::uint32_t x = 0; x < 3000; ++x) in.push_back({x / 12, 100 + x % 3, 50});
    for (int x = 0; x < 5000; ++x) in.push_back({sample(), sample(), sample()});
    for (kavrel::SimdLevel level : simdLevelsHere()) {
        ForcedSimdLevel forcedLevel(level);
        for (std::int32_t closeness : {1, 5, 10, 30}) {
            float tolerance = colorTolerance(255, closeness);
            MatchRule rule =
                makeMatchRule(static_cast<std::int32_t>(oldColors.size()), oldColors.data(),
                              newColors.data(), 1, Pixel{1, 2, 3}, tolerance);
            std::vector<Pixel> expected(in.size()), actual(in.size());
            referenceRecolor(rule, in.data(), expected.data(), in.size());
            recolorPixels(rule, in.data(), actual.data(), static_cast<std::int32_t>(in.size()));
            EXPECT_EQ(actual, expected)
                << kavrel::simdLevelName(level) << " closeness " << closeness;
        }
    }
}

// Given more pairs than a run takes, recolorPixels is slow but
// still right: no structure sized for maxColorPairs is overrun.
TEST(Differential, MorePairsThanARunTakesAreStillRight) {
    std::mt19937 random(99);
    auto color = [&] {
        return Pixel{static_cast<std::uint32_t>(random() % 256),
                     static_cast<std::uint32_t>(random() % 256),
                     static_cast<std::uint32_t>(random() % 256)};
    };
    for (std::int32_t pairCount : {300, 5000}) {
        for (std::int32_t closeness : {0, 5}) {
            std::vector<Pixel> oldColors, newColors, in;
            for (std::int32_t i = 0; i < pairCount; ++i) {
                oldColors.push_back(color());
                newColors.push_back(color());
            }
            for (int x = 0; x < 4000; ++x) {
                in.push_back(x % 2 == 0 ? oldColors[random() % oldColors.size()] : color());
            }
            float tolerance = colorTolerance(255, closeness);
            MatchRule rule =
                makeMatchRule(pairCount, oldColors.data(), newColors.data(), 0, {}, tolerance);
            std::vector<Pixel> expected(in.size());
            referenceRecolor(rule, in.data(), expected.data(), in.size());
            std::vector<Pixel> actual(in.size());
            recolorPixels(rule, in.data(), actual.data(), static_cast<std::int32_t>(in.size()));
            EXPECT_EQ(actual, expected) << pairCount << " pairs, closeness " << closeness;
        }
    }
}

// Samples of 16 bits are cut to 15 in the cells of a row of Pixels, and a
// cell is held by a pair only where its farthest corner is within reach
// by the cut samples' bound from above: here the first pair's reach to the
// far corner of the cube's first cell lies just beyond the limit, and
// within it had the bound been taken from below, so that the second pair,
// at that corner, would go unlisted.
TEST(Differential, ACellOfCutSamplesIsHeldOnlyWhereItsFarthestCornerIsWithin) {
    const std::vector<Pixel> oldColors{{0, 0, 0}, {4095, 4095, 4095}};
    const std::vector<Pixel> newColors{{1, 1, 1}, {2, 2, 2}};
    const MatchRule rule =
        makeMatchRule(2, oldColors.data(), newColors.data(), 0, Pixel{}, 7088.7f);
    ASSERT_GT(rule.squaredLimit, 4 * 3 * 2046 * 2046);
    ASSERT_LT(rule.squaredLimit, 3 * 4095 * 4095);
    const std::vector<Pixel> in{{4095, 4095, 4095}, {4000, 4095, 4095}, {0, 0, 0}, {65535, 0, 0}};
    std::vector<Pixel> expected(in.size());
    referenceRecolor(rule, in.data(), expected.data(), in.size());
    EXPECT_TRUE(everyWayGives(rule, in, expected));
}

// An image's cells run out of blocks and are forgotten, then built again,
// while its rows are matched: 256 pairs about the cube's centre reach
// every cell and hold none of those near the corners, whose lists are then
// every pair; the rows are noise, which needs every cell.
TEST(Differential, AnImagesCellsForgottenAndBuiltAgainStayRight) {
    std::mt19937 random(2026);
    std::vector<Pixel> oldColors, newColors;
    for (std::uint32_t i = 0; i < 256; ++i) {
        oldColors.push_back({124 + i % 7, 124 + i / 7 % 7, 124 + i / 49});
        newColors.push_back({i, 255 - i, i / 2});
    }
    MatchRule rule = makeMatchRule(256, oldColors.data(), newColors.data(), 1, Pixel{1, 2, 3},
                                   colorTolerance(255, 34));
    const CellStoreOwner store = makeCellStore(rule, 255);
    ASSERT_TRUE(store);
    rule.cellStore = store.get();
    ForcedStrategy forced(MatchStrategy::cells);
    for (int row = 0; row < 8; ++row) {
        std::vector<Pixel> in(4096), expected(in.size()), actual(in.size());
        for (Pixel& p : in) {
            const auto sample = [&] { return static_cast<std::uint32_t>(random() % 256); };
            p = {sample(), sample(), sample()};
        }
        referenceRecolor(rule, in.data(), expected.data(), in.size());
        recolorPixels(rule, in.data(), actual.data(), static_cast<std::int32_t>(in.size()));
        ASSERT_EQ(actual, expected) << "row " << row;
        // As bytes, the cells give up the rest of the row once building
        // them no longer pays.
        std::vector<unsigned char> bytes = bytesOf(in);
        ASSERT_TRUE(recolorsBytes(rule));
        recolorBytes(rule, bytes.data(), static_cast<std::int32_t>(in.size()));
        ASSERT_EQ(bytes, bytesOf(expected)) << "row " << row << " of bytes";
    }
    EXPECT_GT(cellStoreForgettings(*store), 0) << "the cells never ran out of blocks";
}

// Rows that wander slowly through the colours, as a photograph's do, so
// that stretches of them are reached by few pairs or by many: every way,
// hard and soft, against the rule step by step.
TEST(Differential, SmoothRowsMatchTheReference) {
    std::mt19937 random(2026);
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    for (std::uint32_t maxval : {255u, 1023u, 65535u}) {
        const std::uint32_t step = maxval / 64 + 1;
        for (std::int32_t pairCount : {6, 40, 256}) {
            std::vector<Pixel> in;
            Pixel walk{maxval / 2, maxval / 3, maxval / 4};
            auto wander = [&](std::uint32_t v) {
                std::int64_t w = std::int64_t{v} + below(2 * step + 1) - step;
                return static_cast<std::uint32_t>(std::clamp<std::int64_t>(w, 0, maxval));
            };
            for (int x = 0; x < 1500; ++x) {
                walk = {wander(walk.red), wander(walk.green), wander(walk.blue)};
                in.push_back(walk);
            }
            std::vector<Pixel> oldColors, newColors;
            for (std::int32_t i = 0; i < pairCount; ++i) {
                // Half the old colours lie on the row's way.
                Pixel o = i % 2 == 0
                              ? in[below(1500)]
                              : Pixel{below(maxval + 1), below(maxval + 1), below(maxval + 1)};
                oldColors.push_back(o);
                newColors.push_back({below(maxval + 1), below(maxval + 1), below(maxval + 1)});
            }
            for (double closeness : {2.0, 10.0}) {
                for (double soft : {0.0, 5.0, 20.0}) {
                    MatchRule rule = makeMatchRule(pairCount, oldColors.data(), newColors.data(),
                                                   static_cast<int>(below(2)), Pixel{3, 2, 1},
                                                   colorTolerance(maxval, closeness));
                    softenMatchRule(rule, colorTolerance(maxval, soft), maxval);
                    std::vector<Pixel> expected(in.size());
                    referenceRecolor(rule, in.data(), expected.data(), in.size());
                    ASSERT_TRUE(everyWayGives(rule, in, expected))
                        << " maxval " << maxval << " pairs " << pairCount << " closeness "
                        << closeness << " soft " << soft;
                }
            }
        }
    }
}

// Soft matching on random rows, every way, against the rule step by step.
TEST(Differential, SoftMatchingMatchesTheReferenceOnRandomRows) {
    std::mt19937 random(777);
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    for (std::uint32_t maxval : {1u, 15u, 255u, 256u, 1023u, 65535u}) {
        auto sample = [&] { return below(maxval + 1); };
        for (std::int32_t pairCount : {1, 4, 5, 16, 32, 256}) {
            for (double closeness : {0.0, 2.0, 10.0, -10.0}) {
                for (double soft : {0.3, 5.0, 20.0, 101.0}) {
                    const float tolerance = colorTolerance(maxval, closeness);
                    const float width = colorTolerance(maxval, soft);
                    const auto spread = static_cast<std::uint32_t>(
                        std::fabs(tolerance) + width + 2 + static_cast<float>(maxval / 100));
                    std::vector<Pixel> oldColors, newColors, in;
                    for (std::int32_t i = 0; i < pairCount; ++i) {
                        oldColors.push_back({sample(), sample(), sample()});
                        newColors.push_back({sample(), sample(), sample()});
                    }
                    auto near = [&](std::uint32_t v) {
                        std::int64_t w = std::int64_t{v} + below(2 * spread + 1) - spread;
                        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(w, 0, maxval));
                    };
                    for (std::int32_t x = 0; x < 600; ++x) {
                        Pixel o = oldColors[below(static_cast<std::uint32_t>(pairCount))];
                        in.push_back(x % 5 == 0 && x > 0 ? in.back()
                                     : x % 5 == 1
                                         ? Pixel{sample(), sample(), sample()}
                                         : Pixel{near(o.red), near(o.green), near(o.blue)});
                    }
                    MatchRule rule =
                        makeMatchRule(pairCount, oldColors.data(), newColors.data(),
                                      static_cast<int>(below(2)), Pixel{3, 2, 1}, tolerance);
                    softenMatchRule(rule, width, maxval);
                    std::vector<Pixel> expected(in.size());
                    referenceRecolor(rule, in.data(), expected.data(), in.size());
                    ASSERT_TRUE(everyWayGives(rule, in, expected))
                        << " maxval " << maxval << " pairs " << pairCount << " closeness "
                        << closeness << " soft " << soft;
                }
            }
        }
    }
}

// The soft rule's edges, worked by hand: the weight at d = T and d = T + S,
// a tolerance of 0, clamping, the smallest and largest maxvals, a
// remainder, and two pairs whose reaches overlap.
TEST(Differential, SoftMatchingAtItsEdges) {
    struct Case {
        const char* what;
        std::uint32_t maxval;
        float tolerance, width;
        std::vector<Pixel> oldColors, newColors;
        bool remainderGiven;
        Pixel remainder;
        Pixel in, expected;
    };
    const Pixel o{100, 100, 100}, n{150, 100, 50};
    // One case a line.
    // clang-format off
    const Case cases[] = {
        {"the old colour", 255, 5, 10, {o}, {n}, false, {}, o, n},
        {"d = T moves all the way", 255, 5, 10, {o}, {n}, false, {}, {103, 104, 100}, {153, 104, 50}},
        {"d = 13: w = 0.2", 255, 5, 10, {o}, {n}, false, {}, {105, 112, 100}, {115, 112, 90}},
        {"d = T + S: w = 0", 255, 5, 10, {o}, {n}, false, {}, {100, 109, 112}, {100, 109, 112}},
        {"beyond the reach", 255, 5, 10, {o}, {n}, false, {}, {100, 116, 100}, {100, 116, 100}},
        {"w = 0.2 into a remainder", 255, 5, 10, {o}, {n}, true, {10, 20, 30}, {105, 112, 100}, {39, 38, 34}},
        {"d = T + S: the remainder", 255, 5, 10, {o}, {n}, true, {10, 20, 30}, {100, 109, 112}, {10, 20, 30}},
        {"T = 0: the old colour moves fully", 255, 0, 10, {o}, {n}, false, {}, o, n},
        {"T = 0: d = 5 moves half", 255, 0, 10, {o}, {n}, false, {}, {103, 104, 100}, {128, 104, 75}},
        {"moved samples clamp at 0 and maxval", 255, 5, 10, {{250, 5, 100}}, {{255, 0, 100}}, false, {},
         {252, 3, 100}, {255, 0, 100}},
        {"maxval 1", 1, 0, colorTolerance(1, 60), {{1, 0, 0}}, {{0, 0, 1}}, false, {}, {1, 1, 0}, {1, 1, 0}},
        {"maxval 65535, within T", 65535, 1000, 1000, {{65535, 0, 0}}, {{0, 0, 65535}}, false, {},
         {64535, 0, 0}, {0, 0, 65535}},
        // Moved to (-1500, 0, 65535) beyond the cube, then halved with itself.
        {"maxval 65535, w = 0.5", 65535, 1000, 1000, {{65535, 0, 0}}, {{0, 0, 65535}}, false, {},
         {64035, 0, 0}, {31268, 0, 32768}},
        // An old colour of small samples in an image of 16-bit ones, a gap
        // past 15 bits: distances that 16-bit lanes would not hold.
        {"maxval 65535, a dark old colour, a gap of 40000", 65535, 0, 60000, {{0, 0, 0}},
         {{65535, 0, 0}}, false, {}, {40000, 0, 0}, {61845, 0, 0}},
        {"a blend below 0 is kept at 0", 255, 0, 100, {{10, 0, 0}}, {{0, 0, 0}}, false, {}, {0, 0, 0},
         {0, 0, 0}},
        {"a blend above maxval is kept at maxval", 255, 0, 100, {{245, 0, 0}}, {{255, 0, 0}}, false,
         {}, {255, 0, 0}, {255, 0, 0}},
        {"the first pair within reach decides, not the nearest", 255, 0, 20, {o, {110, 100, 100}},
         {{0, 0, 0}, {255, 255, 255}}, false, {}, {108, 100, 100}, {48, 40, 40}},
    };
    // clang-format on
    for (const Case& c : cases) {
        MatchRule rule =
            makeMatchRule(static_cast<std::int32_t>(c.oldColors.size()), c.oldColors.data(),
                          c.newColors.data(), c.remainderGiven ? 1 : 0, c.remainder, c.tolerance);
        softenMatchRule(rule, c.width, c.maxval);
        // Nine of the pixel: a vector step of eight, and one alone.
        std::vector<Pixel> in(9, c.in), reference(9);
        referenceRecolor(rule, in.data(), reference.data(), 9);
        EXPECT_EQ(reference[0], c.expected) << c.what << " (the reference)";
        EXPECT_TRUE(everyWayGives(rule, in, std::vector<Pixel>(9, c.expected))) << c.what;
    }
}

// What soft matching is for: an edge that blends the old colour into a
// background B, p = a old + (1 - a) B, recoloured at closeness 0 with a soft
// width of the distance from old to B, blends the new colour into the same
// background, a new + (1 - a) B, within rounding; whatever B is, and though
// the move takes p outside the cube. A ramp from red to white and random
// triples, at maxval 255 and 65535, every way alike.
TEST(Differential, AnEdgeFadesBetweenTheColoursItBlends) {
    struct Triple {
        Pixel old, now, background;
    };
    std::vector<Triple> triples = {{{255, 0, 0}, {0, 0, 255}, {255, 255, 255}},
                                   {{220, 30, 40}, {0, 0, 255}, {255, 255, 255}},
                                   {{0, 177, 64}, {0, 0, 0}, {250, 240, 10}}};
    std::mt19937 random(5);
    for (int i = 0; i < 80; ++i) {
        auto sample = [&] { return static_cast<std::uint32_t>(random() % 256); };
        triples.push_back({{sample(), sample(), sample()},
                           {sample(), sample(), sample()},
                           {sample(), sample(), sample()}});
    }
    int edges = 0;
    for (std::uint32_t maxval : {255u, 65535u}) {
        const std::uint32_t scale = maxval / 255;
        for (Triple t : triples) {
            for (Pixel* c : {&t.old, &t.now, &t.background})
                *c = {c->red * scale, c->green * scale, c->blue * scale};
            const double span =
                std::sqrt(static_cast<double>(squaredDistance(t.old, t.background)));
            // p is rounded, so its distance and weight are off by up to
            // 0.87 / span: a change far larger than the span would carry that
            // past rounding.
            const std::uint32_t largestChange = std::max(
                {t.old.red > t.now.red ? t.old.red - t.now.red : t.now.red - t.old.red,
                 t.old.green > t.now.green ? t.old.green - t.now.green : t.now.green - t.old.green,
                 t.old.blue > t.now.blue ? t.old.blue - t.now.blue : t.now.blue - t.old.blue});
            if (span < 1.6 * largestChange || span < 16) continue;
            ++edges;
            MatchRule rule = makeMatchRule(1, &t.old, &t.now, 0, {}, 0.0f);
            softenMatchRule(rule, static_cast<float>(span), maxval);
            std::vector<Pixel> in, wanted;
            for (int step = 0; step <= 16; ++step) {
                const double a = step / 16.0;
                auto mix = [a](std::uint32_t x, std::uint32_t y) {
                    return static_cast<std::uint32_t>(std::lround(a * x + (1 - a) * y));
                };
                in.push_back({mix(t.old.red, t.background.red),
                              mix(t.old.green, t.background.green),
                              mix(t.old.blue, t.background.blue)});
                wanted.push_back({mix(t.now.red, t.background.red),
                                  mix(t.now.green, t.background.green),
                                  mix(t.now.blue, t.background.blue)});
            }
            std::vector<Pixel> out(in.size());
            referenceRecolor(rule, in.data(), out.data(), in.size());
            for (std::size_t x = 0; x < in.size(); ++x) {
                const std::uint32_t* got = &out[x].red;
                const std::uint32_t* want = &wanted[x].red;
                for (int k = 0; k < 3; ++k) {
                    EXPECT_LE(std::abs(static_cast<std::int64_t>(got[k]) - want[k]), 2)
                        << "maxval " << maxval << " step " << x << " sample " << k;
                }
            }
            EXPECT_TRUE(everyWayGives(rule, in, out)) << "maxval " << maxval;
        }
    }
    EXPECT_GE(edges, 30);
}

// Every 8-bit colour within reach of the pair, blended softly by each
// vector path, against the reference: the blends estimated in single
// precision must round as those in double precision do, including the many
// whose sums fall on or next to a half. Widths narrow and wide against the
// reach, a tolerance of 0, a remainder.
TEST(Differential, SoftBlendsOfEveryColourMatchTheReference) {
    const std::vector<kavrel::SimdLevel> levels = simdLevelsHere();
    if (std::find(levels.begin(), levels.end(), kavrel::SimdLevel::avx2) == levels.end()) {
        GTEST_SKIP() << "no AVX2 here";
    }
    ForcedSimdLevel forcedLevel(kavrel::SimdLevel::avx2);
    struct Case {
        double closeness, soft;
        bool remainderGiven;
    };
    const Case cases[] = {{5, 10, false}, {0, 20, true}, {10, 0.3, false}, {2, 20, true}};
    const Pixel oldColor{128, 100, 60}, newColor{200, 30, 90};
    const std::uint32_t old[3] = {oldColor.red, oldColor.green, oldColor.blue};
    std::vector<Pixel> in, expected, actual;
    for (const Case& c : cases) {
        MatchRule rule = makeMatchRule(1, &oldColor, &newColor, c.remainderGiven ? 1 : 0,
                                       Pixel{10, 200, 30}, colorTolerance(255, c.closeness));
        softenMatchRule(rule, colorTolerance(255, c.soft), 255);
        // The box about the old colour that holds its whole reach, a row of
        // its colours at a time.
        const auto reach = static_cast<std::uint32_t>(rule.soft.reach) + 1;
        std::uint32_t low[3], high[3];
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = old[axis] - std::min(old[axis], reach);
            high[axis] = std::min(old[axis] + reach, 255u);
        }
        for (std::uint32_t red = low[0]; red <= high[0]; ++red) {
            in.clear();
            for (std::uint32_t green = low[1]; green <= high[1]; ++green) {
                for (std::uint32_t blue = low[2]; blue <= high[2]; ++blue) {
                    in.push_back({red, green, blue});
                }
            }
            expected.resize(in.size());
            actual.resize(in.size());
            referenceRecolor(rule, in.data(), expected.data(), in.size());
            // The scan of a few pairs, the stretches, and the blend after the plain loop.
            for (MatchStrategy strategy :
                 {MatchStrategy::withinScanned, MatchStrategy::stretches, MatchStrategy::plain}) {
                ForcedStrategy forced(strategy);
                recolorPixels(rule, in.data(), actual.data(), static_cast<std::int32_t>(in.size()));
                ASSERT_EQ(actual, expected)
                    << "closeness " << c.closeness << " soft " << c.soft << " strategy "
                    << static_cast<int>(strategy) << " red " << red;
            }
            // And as a row of bytes, eight pixels a step.
            ASSERT_TRUE(recolorsBytes(rule));
            std::vector<unsigned char> bytes = bytesOf(in, 3);
            recolorBytes(rule, bytes.data(), static_cast<std::int32_t>(in.size()));
            ASSERT_TRUE(bytes == bytesOf(expected, 3))
                << "closeness " << c.closeness << " soft " << c.soft << " as bytes, red " << red;
        }
    }
}

// Raw rasters decoded by the plainest loop over their bytes.
std::vector<Pixel> referenceDecode(char form, std::int32_t width, std::int32_t height,
                                   std::uint32_t maxval, const std::string& raster) {
    std::vector<Pixel> pixels;
    std::size_t at = 0;
    auto byte = [&] {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(raster[at++]));
    };
    auto sample = [&] { return maxval > 255 ? (byte() << 8) | byte() : byte(); };
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            if (form == '4') {
                std::uint32_t bit =
                    (static_cast<unsigned char>(raster[at + static_cast<std::size_t>(x / 8)]) >>
                     (7 - x % 8)) &
                    1;
                const std::uint32_t white = (1 - bit) * 255;
                pixels.push_back({white, white, white});
            } else if (form == '5') {
                std::uint32_t g = sample();
                pixels.push_back({g, g, g});
            } else {
                std::uint32_t r = sample(), g = sample(), b = sample();
                pixels.push_back({r, g, b});
            }
        }
        if (form == '4') at += static_cast<std::size_t>((width + 7) / 8);
    }
    return pixels;
}

TEST(Differential, RawReaderMatchesTheReferenceOnRandomImages) {
    std::mt19937 random(777);
    struct Form {
        char magic;
        std::uint32_t maxval;
    };
    const Form forms[] = {{'4', 1},   {'5', 200}, {'5', 255}, {'5', 65535},
                          {'6', 255}, {'6', 99},  {'6', 300}, {'6', 65535}};
    for (const Form& form : forms) {
        for (std::int32_t width : {1, 5, 8, 9, 10, 11, 31, 32, 33, 1000}) {
            std::int32_t height = 7;
            std::size_t rowBytes = form.magic == '4' ? static_cast<std::size_t>((width + 7) / 8)
                                                     : static_cast<std::size_t>(width) *
                                                           (form.magic == '6' ? 3 : 1) *
                                                           (form.maxval > 255 ? 2 : 1);
            std::string raster;
            for (std::size_t i = 0; i < rowBytes * static_cast<std::size_t>(height); ++i) {
                if (form.maxval > 255 && i % 2 == 0) {
                    raster += static_cast<char>(random() % ((form.maxval >> 8) + 1) %
                                                (form.maxval == 300 ? 1 : 256));
                } else {
                    raster += static_cast<char>(form.maxval < 255 && form.magic != '4'
                                                    ? random() % (form.maxval + 1)
                                                    : random() % 256);
                }
            }
            char header[64];
            if (form.magic == '4') {
                std::snprintf(header, sizeof header, "P4\n%d %d\n", width, height);
            } else {
                std::snprintf(header, sizeof header, "P%c\n%d %d\n%u\n", form.magic, width, height,
                              form.maxval);
            }
            for (kavrel::SimdLevel level : simdLevelsHere()) {
                ForcedSimdLevel forcedLevel(level);
                for (bool sizeKnown : {true, false}) {
                    Image image;
                    kavrel::Error error = decodeImage(header + raster, image, sizeKnown);
                    ASSERT_FALSE(error) << kavrel::errorMessage(error);
                    EXPECT_EQ(image.pixels,
                              referenceDecode(form.magic, width, height, form.maxval, raster))
                        << kavrel::simdLevelName(level) << " " << form.magic << " maxval "
                        << form.maxval << " width " << width;
                }
            }
        }
    }
}

}  // namespace
