// Keying to transparency: every way of finding the pairs against the rule's
// plain loop, and the alpha ramp of a soft key across an edge.

#include "keying.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "forced_strategy.h"
#include "match_ways.h"
#include "recolor_row.h"
#include "reference_recolor.h"
#include "test_support.h"

namespace {

// One row's result as two arrays of equal length, where colors[x] and alpha[x] belong to the same
// pixel. They are kept apart because keyPixels writes colours and alpha through separate pointers.
struct KeyedRow {
    std::vector<Pixel> colors;
    std::vector<std::uint16_t> alpha;
};

// Builds the expected row one pixel at a time through referenceKeyed, with no lookups, strategies
// or vector steps involved. An empty alpha stands for an opaque row, so each pixel then goes in
// with alpha maxval; otherwise alpha must be at least as long as in.
KeyedRow referenceRow(const MatchRule& rule, const Keying& keying, std::uint32_t maxval,
                      const std::vector<Pixel>& in, const std::vector<std::uint16_t>& alpha) {
    KeyedRow row;
    for (std::size_t x = 0; x < in.size(); ++x) {
        const auto a = alpha.empty() ? static_cast<std::uint16_t>(maxval) : alpha[x];
        ReferenceKeyed keyed =
            referenceKeyed(rule, keying.pairNone, keying.remainderNone, maxval, in[x], a);
        row.colors.push_back(keyed.color);
        row.alpha.push_back(keyed.alpha);
    }
    return row;
}

// Whether every strategy at every level, with the image's lookups where the
// rule takes them, keys the row as the reference does; the first that does
// not is named.
testing::AssertionResult everyWayKeys(const MatchRule& rule, const Keying& keying,
                                      std::uint32_t maxval, const std::vector<Pixel>& in,
                                      const std::vector<std::uint16_t>& alpha) {
    // Worked out once, before any way is tried, since lookups, level and strategy may change how
    // the pairs are found but not what comes out.
    const KeyedRow expected = referenceRow(rule, keying, maxval, in, alpha);
    // The rule copied into kept holds only the raw pointers taken from these two owners, so both
    // must stay in scope until the loops below are done.
    const ExactLookupOwner lookup = makeExactLookup(rule);
    const CellStoreOwner store = makeCellStore(rule, maxval);
    MatchRule kept = rule;
    kept.exactLookup = lookup.get();
    kept.cellStore = store.get();
    const auto width = static_cast<std::int32_t>(in.size());
    const MatchRule* ways[] = {&rule, &kept};
    for (const MatchRule* way : ways) {
        for (kavrel::SimdLevel level : simdLevelsHere()) {
            ForcedSimdLevel forcedLevel(level);
            for (const MatchWay& entry : waysOf(RowForm::pixels)) {
                // The destructor goes back to MatchStrategy::chosen at the end of each turn, so
                // this must stay alive over both keyPixels and recolorPixels below. The rows of
                // bytes after this loop run with no strategy forced, though still inside the scope
                // of forcedLevel.
                ForcedStrategy forced(entry.strategy);
                // Both arrays start out as 7 so that a pixel the code never writes shows up as a
                // difference. At maxval 1 no right answer can be 7.
                KeyedRow actual{std::vector<Pixel>(in.size(), Pixel{7, 7, 7}),
                                std::vector<std::uint16_t>(in.size(), 7)};
                keyPixels(*way, keying, maxval, in.data(), alpha.empty() ? nullptr : alpha.data(),
                          actual.colors.data(), actual.alpha.data(), width);
                // This pointer is both flag and message: null means the row matched, an empty
                // string means it failed with nothing to add, and other text is appended to the
                // strategy's name.
                const char* failed =
                    actual.colors != expected.colors || actual.alpha != expected.alpha ? ""
                                                                                       : nullptr;
                if (failed == nullptr && way->soft.width <= 0) {
                    // Hard: marked as recoloured, then the marks applied.
                    Pixel marked[maxColorPairs];
                    // The marking rule serves only to find the pairs. The original rule, not this
                    // one, goes to applyKeyedMarks, which turns the marks into colours and alpha.
                    const MatchRule marking = keyedMarkRule(*way, keying, marked);
                    KeyedRow atOnce{std::vector<Pixel>(in.size(), Pixel{7, 7, 7}),
                                    std::vector<std::uint16_t>(in.size(), 7)};
                    // The order matters: this pass leaves its marks in atOnce.colors, and
                    // applyKeyedMarks then reads them there and overwrites them with the final
                    // colours. Comparing between the two calls would compare marks, not pixels.
                    recolorPixels(marking, in.data(), atOnce.colors.data(), width);
                    applyKeyedMarks(*way, maxval, in.data(), alpha.empty() ? nullptr : alpha.data(),
                                    atOnce.colors.data(), atOnce.alpha.data(), width);
                    if (atOnce.colors != expected.colors || atOnce.alpha != expected.alpha) {
                        failed = ", marked at once";
                    }
                }
                if (failed != nullptr) {
                    return testing::AssertionFailure()
                           << kavrel::simdLevelName(level) << " strategy " << entry.name << failed
                           << (way == &kept ? " with the image's lookups" : "");
                }
            }
            // The two questions are separate: keysBytes admits a rule to keyBytes, keysBytesAsRead
            // to the forms that find and apply at once. A rule may pass either, both or neither,
            // and only with neither, or with samples too large for a byte, is this part skipped.
            const bool atOnce = keysBytesAsRead(*way);
            if (maxval > 255 || (!keysBytes(*way) && !atOnce)) continue;
            // Rows of bytes, with alpha and without, whole and as short rows
            // that end within a vector step.
            for (int pixelBytes : {3, 4}) {
                // The short rows are the first 13 and 7 pixels of the same input, so expected
                // serves them without being worked out again. It also means that in must hold at
                // least 13 pixels.
                for (std::size_t pixels : {in.size(), std::size_t{13}, std::size_t{7}}) {
                    // Input has three or four bytes a pixel, but out and wanted have four in
                    // either case, as keying adds an alpha. The array found is room that keyBytes
                    // asks for, three bytes a pixel, and its contents are not compared.
                    std::vector<unsigned char> bytes, found(3 * pixels), out(4 * pixels, 7), wanted;
                    for (std::size_t x = 0; x < pixels; ++x) {
                        const Pixel& p = in[x];
                        bytes.insert(bytes.end(), {static_cast<unsigned char>(p.red),
                                                   static_cast<unsigned char>(p.green),
                                                   static_cast<unsigned char>(p.blue)});
                        // With no alpha row the fourth byte is maxval, the same opaque value that
                        // referenceRow assumes, so three and four bytes a pixel share one expected
                        // result.
                        if (pixelBytes == 4) {
                            bytes.push_back(
                                static_cast<unsigned char>(alpha.empty() ? maxval : alpha[x]));
                        }
                        const Pixel& q = expected.colors[x];
                        wanted.insert(
                            wanted.end(),
                            {static_cast<unsigned char>(q.red), static_cast<unsigned char>(q.green),
                             static_cast<unsigned char>(q.blue),
                             static_cast<unsigned char>(expected.alpha[x])});
                    }
                    if (pixelBytes == 3 && !alpha.empty()) continue;  // no alpha to carry
                    const auto n = static_cast<std::int32_t>(pixels);
                    const char* failed = nullptr;
                    if (keysBytes(*way)) {
                        keyBytes(*way, keying, maxval, bytes.data(), pixelBytes, found.data(),
                                 out.data(), n);
                        if (out != wanted) failed = "";
                    }
                    // Tried only if keyBytes matched or did not apply, so that an earlier failure
                    // keeps its own message.
                    if (failed == nullptr && atOnce) {
                        // Found and applied at once: into another row, and
                        // in place where the row has four bytes a pixel.
                        KeyWords words;
                        // The words are made once and used for every hard call below; the soft
                        // form takes keying itself instead.
                        makeKeyWords(*way, keying, words);
                        const auto keyAtOnce = [&](const unsigned char* from, unsigned char* to) {
                            if (way->soft.width > 0) {
                                recolorKeyedSoftBytes(*way, keying, maxval, from, pixelBytes, to,
                                                      n);
                            } else {
                                recolorKeyedBytes(*way, words, maxval, from, pixelBytes, to, n);
                            }
                        };
                        // Both copies are made before any call, so bytes stays untouched as the
                        // source for the first one. Working in place needs input as wide as
                        // output: 13 pixels of three bytes fill 39 bytes, while their result takes
                        // 52.
                        std::vector<unsigned char> another(4 * pixels, 7), inPlace = bytes;
                        keyAtOnce(bytes.data(), another.data());
                        if (another != wanted) failed = ", at once";
                        if (pixelBytes == 4) {
                            keyAtOnce(inPlace.data(), inPlace.data());
                            if (inPlace != wanted) failed = ", at once in place";
                        }
                    }
                    if (failed != nullptr) {
                        return testing::AssertionFailure()
                               << kavrel::simdLevelName(level) << " rows of bytes of " << pixelBytes
                               << " a pixel, " << pixels << " pixels" << failed
                               << (way == &kept ? " with the image's lookups" : "");
                    }
                }
            }
        }
    }
    return testing::AssertionSuccess();
}

// A pixel at the squared distance given from o, within 0 to maxval, where
// a few gaps near the largest red one make it.
bool pixelAtSquaredDistance(Pixel o, std::int64_t squared, std::uint32_t maxval, Pixel& p) {
    // Searches for whole gaps r, g and b whose squares add up to squared, starting with the
    // largest r that fits. For 6 it starts at r = 2: g = 0 leaves 2, which is no square, and g = 1
    // leaves 1, so the gaps are 2, 1, 1. For 7 no three squares add up, and the result is false.
    const auto largest = static_cast<std::int64_t>(std::sqrt(static_cast<double>(squared)));
    for (std::int64_t r = largest; r >= 0 && r > largest - 64; --r) {
        for (std::int64_t g = 0; g <= 64 && r * r + g * g <= squared; ++g) {
            const std::int64_t rest = squared - r * r - g * g;
            // The root is only a rounded guess; squaring it again in whole numbers decides exactly
            // whether rest is a square.
            const auto b =
                static_cast<std::int64_t>(std::llround(std::sqrt(static_cast<double>(rest))));
            if (b * b != rest) continue;
            auto away = [&](std::uint32_t sample, std::int64_t gap, std::uint32_t& out) {
                // Moves up by the gap if that stays within maxval, otherwise down. With maxval
                // 255, a sample of 250 and a gap of 10, 260 is too large and 240 is taken. The
                // signed 64-bit type lets a result below 0 be seen instead of wrapping round.
                std::int64_t v = sample + gap <= maxval ? sample + gap : std::int64_t{sample} - gap;
                if (v < 0 || v > maxval) return false;
                out = static_cast<std::uint32_t>(v);
                return true;
            };
            // Samples are written as they are found, so a try that fails on green or blue leaves p
            // partly changed. The caller may use p only when the result is true.
            if (away(o.red, r, p.red) && away(o.green, g, p.green) && away(o.blue, b, p.blue)) {
                return true;
            }
        }
    }
    return false;
}

// Runs each mix of sample range, number of pairs, tolerance, softness, remainder and alpha through
// everyWayKeys. The seed is fixed and the draws use plain remainders rather than library
// distributions, so a failing row comes back on the next run. Adding or moving a draw changes all
// rows after it.
TEST(Keying, EveryWayKeysAsTheRuleSaysOnRandomRows) {
    std::mt19937 random(4242);
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    enum class Remainder { absent, color, none };
    for (std::uint32_t maxval : {1u, 255u, 1000u, 65535u}) {
        auto sample = [&] { return below(maxval + 1); };
        for (std::int32_t pairCount : {1, 3, 16, 40, 256}) {
            // In turn: exact matches only, a hard tolerance, a soft edge around an exact match,
            // and a soft edge beyond a tolerance.
            for (auto [closeness, soft] : {std::pair{0.0, 0.0}, std::pair{10.0, 0.0},
                                           std::pair{0.0, 8.0}, std::pair{5.0, 10.0}}) {
                for (Remainder remainder : {Remainder::absent, Remainder::color, Remainder::none}) {
                    // Nothing keyed, too: found apart and applied as keyed
                    // rows are, their alpha kept.
                    for (bool withAlpha : {false, true}) {
                        // Picks one of the two alpha settings for each remainder that is not none:
                        // without alpha when the remainder is absent, with alpha when it is a
                        // colour. The other setting keys about half of the pairs. A remainder of
                        // none is itself keyed, so it never counts here.
                        const bool nothingKeyed = remainder != Remainder::none &&
                                                  withAlpha == (remainder == Remainder::color);
                        std::vector<Pixel> oldColors, newColors, in;
                        Keying keying;
                        keying.remainderNone = remainder == Remainder::none;
                        for (std::int32_t i = 0; i < pairCount; ++i) {
                            oldColors.push_back({sample(), sample(), sample()});
                            newColors.push_back({sample(), sample(), sample()});
                            keying.pairNone[i] = !nothingKeyed && below(2) == 0;
                        }
                        keying.any = !nothingKeyed;
                        const float tolerance = colorTolerance(maxval, closeness);
                        const float width = colorTolerance(maxval, soft);
                        // Reaches a little further than tolerance and soft width together, so that
                        // near yields samples on both sides of the limits. The margin grows with
                        // the range: 2 + 2 at maxval 255, 2 + 655 at 65535.
                        const auto spread = static_cast<std::uint32_t>(
                            std::fabs(tolerance) + width + 2 + static_cast<float>(maxval / 100));
                        // Draws evenly from v - spread to v + spread and clamps to the range. The
                        // sum is signed, since for v = 3 and a spread of 10 it can come to -7,
                        // which must become 0 and not a huge unsigned number.
                        auto near = [&](std::uint32_t v) {
                            std::int64_t w = std::int64_t{v} + below(2 * spread + 1) - spread;
                            return static_cast<std::uint32_t>(
                                std::clamp<std::int64_t>(w, 0, maxval));
                        };
                        std::vector<std::uint16_t> alpha;
                        for (std::int32_t x = 0; x < 300; ++x) {
                            Pixel o = oldColors[below(static_cast<std::uint32_t>(pairCount))];
                            // A stretch of one old colour's pixels, as a
                            // region of a picture has, every fifth left
                            // as it was: one pair takes most of its
                            // steps, not the first, so that a step shared
                            // by a pair is told from one of pair 0.
                            const bool stretch = x >= 100 && x < 160;
                            if (stretch) o = oldColors[pairCount / 2];
                            // Outside the stretch, each fifth pixel repeats the one before, which
                            // gives runs of equal pixels; x > 0 guards the first, when there is
                            // none to repeat. The next is an old colour exactly or a random one: 6
                            // divides by 3 and takes the old colour, 11 does not and is random.
                            // The rest lie near an old colour, except that with no tolerance and
                            // no softness they too are exact or random.
                            in.push_back(
                                stretch               ? (closeness + soft == 0 || x % 5 == 0
                                                             ? o
                                                             : Pixel{near(o.red), near(o.green), near(o.blue)})
                                : x % 5 == 0 && x > 0 ? in.back()
                                : x % 5 == 1 || closeness + soft == 0
                                    ? (x % 3 == 0 ? o : Pixel{sample(), sample(), sample()})
                                    : Pixel{near(o.red), near(o.green), near(o.blue)});
                            if (withAlpha) alpha.push_back(static_cast<std::uint16_t>(sample()));
                        }
                        // Only a remainder with a colour is part of the rule. A remainder of none
                        // reaches the keying code through keying.remainderNone alone, and the rule
                        // is then built as if there were no remainder.
                        MatchRule rule = makeMatchRule(
                            pairCount, oldColors.data(), newColors.data(),
                            remainder == Remainder::color ? 1 : 0, Pixel{0, maxval, 0}, tolerance);
                        // Has to come before the limits are read below, and is called for a width
                        // of 0 as well.
                        softenMatchRule(rule, width, maxval);
                        // Pixels on the edges: at the full limit's squared
                        // distance and the reach's, and one past each.
                        for (std::int64_t limit : {rule.soft.fullLimit, rule.squaredLimit}) {
                            for (std::int64_t squared : {limit, limit + 1}) {
                                Pixel p;
                                if (pixelAtSquaredDistance(oldColors[0], squared, maxval, p)) {
                                    in[squared == limit ? 7 : 7 + in.size() / 2] = p;
                                }
                            }
                        }
                        // Asserted rather than expected, so the test stops at the first mix that
                        // fails instead of repeating the failure for those after it.
                        ASSERT_TRUE(everyWayKeys(rule, keying, maxval, in, alpha))
                            << " maxval " << maxval << " pairs " << pairCount << " closeness "
                            << closeness << " soft " << soft << " remainder "
                            << static_cast<int>(remainder) << " alpha " << withAlpha;
                    }
                }
            }
        }
    }
}

// A white background keyed out softly over the distance from white to the
// logo's red: a pixel that is a mix of a parts red and 1 - a parts white
// keeps alpha a, within rounding, and the colour of its red part.
TEST(Keying, ASoftKeyLeavesAnEdgesCoverageAsAlpha) {
    const std::uint32_t maxval = 255;
    const Pixel white{255, 255, 255}, red{200, 20, 30};
    const Pixel oldColors[] = {white}, newColors[] = {white};
    const double distance = std::sqrt(static_cast<double>(squaredDistance(white, red)));
    // The distance as a percentage of the longest one in the colour cube, from black to white,
    // which is the form colorTolerance is given. Here it is about 330 of 441.7, so soft is about
    // 74.7.
    const double soft = 100.0 * distance / (std::sqrt(3.0) * maxval);
    // With a tolerance of 0 the ramp starts at white itself, and the soft width alone carries it
    // to the red.
    MatchRule rule = makeMatchRule(1, oldColors, newColors, 0, Pixel{}, 0.0f);
    softenMatchRule(rule, colorTolerance(maxval, soft), maxval);
    Keying keying;
    keying.any = keying.pairNone[0] = true;
    std::vector<Pixel> in;
    for (std::uint32_t step = 0; step <= 255; ++step) {
        // The step is also the alpha expected back. Step 51 gives a = 0.2 and the mix 244, 208,
        // 210, which should come out with alpha close to 51.
        const double a = step / 255.0;
        auto mix = [&](std::uint32_t r, std::uint32_t w) {
            return static_cast<std::uint32_t>(std::lround(a * r + (1 - a) * w));
        };
        in.push_back({mix(red.red, 255), mix(red.green, 255), mix(red.blue, 255)});
    }
    std::vector<Pixel> out(in.size());
    std::vector<std::uint16_t> alpha(in.size());
    keyPixels(rule, keying, maxval, in.data(), nullptr, out.data(), alpha.data(),
              static_cast<std::int32_t>(in.size()));
    for (std::uint32_t step = 0; step <= 255; ++step) {
        // The samples of each mix were rounded to whole numbers, which shifts its distance from
        // white slightly, so alpha may be off by 2. The two ends involve no such rounding and are
        // checked exactly below.
        EXPECT_NEAR(alpha[step], step, 2) << "step " << step;
    }
    EXPECT_EQ(alpha[0], 0);
    EXPECT_EQ(alpha[255], 255);
    EXPECT_EQ(out[255], red);
}

}  // namespace
