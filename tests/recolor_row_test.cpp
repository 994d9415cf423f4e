/*
 * Runs the row recolouring on short rows worked out by hand and compares each output with the row
 * it should give. A closeness in per cent is first turned by colorTolerance into a distance for
 * the given maxval, and that float is what the matching gets. Most tests go through recolor, which
 * hands vectors to recolorRow; the boundary table goes through matchesAt, which asks about one
 * pixel and one pair. The last test checks the split of 48 bytes into channels and its inverse.
 */
#include "recolor_row.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "vectors.h"

namespace {

constexpr Pixel black{0, 0, 0};
constexpr Pixel white{255, 255, 255};
constexpr Pixel red{255, 0, 0};
constexpr Pixel green{0, 255, 0};
constexpr Pixel blue{0, 0, 255};
constexpr Pixel cyan{0, 255, 255};

// from[i] is replaced by to[i]. Both must have the same length, as only from.size() is passed on
// as the count.
struct Pairs {
    std::vector<Pixel> from, to;
};

std::vector<Pixel> recolor(const std::vector<Pixel>& in, const Pairs& pairs, float tolerance,
                           const Pixel* remainder = nullptr) {
    // Filled with a colour that no test uses, so that a pixel left unwritten shows as a
    // difference.
    std::vector<Pixel> out(in.size(), Pixel{9999, 9999, 9999});
    recolorRow(in.data(), out.data(), static_cast<std::int32_t>(in.size()),
               static_cast<std::int32_t>(pairs.from.size()), pairs.from.data(), pairs.to.data(),
               remainder != nullptr ? 1 : 0, remainder != nullptr ? *remainder : Pixel{},
               tolerance);
    return out;
}

// The new colour {1, 2, 3} is the sign of a match. Without a remainder an unmatched pixel keeps
// its colour, so p must not be {1, 2, 3} itself.
bool matchesAt(Pixel p, Pixel old, std::uint32_t maxval, std::int32_t closeness) {
    return recolor({p}, {{old}, {Pixel{1, 2, 3}}}, colorTolerance(maxval, closeness))[0] ==
           Pixel{1, 2, 3};
}

TEST(Tolerance, IsRoundedOnceToSinglePrecision) {
    // Ten per cent of the diagonal sqrt(3) x 255 = 441.673. The comparison is exact, so a change
    // in the order of rounding that moves the last bit fails here.
    EXPECT_EQ(colorTolerance(255, 10), 44.167297f);
    EXPECT_EQ(colorTolerance(255, 100), 441.67294f);
    EXPECT_EQ(colorTolerance(255, -10), -44.167297f);
    EXPECT_EQ(colorTolerance(255, 0), 0.0f);
    EXPECT_EQ(colorTolerance(15, 100), 25.980762f);
    EXPECT_EQ(colorTolerance(65535, 100), 113509.95f);
    // A closeness finer than one per cent, by the same formula.
    EXPECT_EQ(colorTolerance(65535, 0.25), 283.77487f);
    EXPECT_EQ(colorTolerance(255, 7.5), 33.125473f);
}

TEST(RecolorRow, NoPairsCopiesOrPaintsTheRemainder) {
    std::vector<Pixel> in = {red, green, blue};
    EXPECT_EQ(recolor(in, {}, 0), in);
    EXPECT_EQ(recolor(in, {}, 0, &white), (std::vector<Pixel>{white, white, white}));
    EXPECT_EQ(recolor({}, {{red}, {blue}}, 0), std::vector<Pixel>{});
}

TEST(RecolorRow, ExactMatchingFirstPairWinsAndPairsNeverChain) {
    Pairs pairs{{red, red, blue}, {blue, green, black}};
    // red -> blue (first pair, not green); blue -> black; blue from red does not chain.
    EXPECT_EQ(recolor({red, blue, Pixel{254, 0, 0}, green}, pairs, 0, &white),
              (std::vector<Pixel>{blue, black, white, white}));
}

TEST(RecolorRow, ASelfPairShieldsFromTheRemainder) {
    // {250, 3, 0} lies at squared distance 25 + 9 = 34, well within 1950.75, so it becomes pure
    // red; blue is out of reach and is painted white.
    Pairs pairs{{red}, {red}};
    EXPECT_EQ(recolor({red, Pixel{250, 3, 0}, blue}, pairs, colorTolerance(255, 10), &white),
              (std::vector<Pixel>{red, red, white}));
}

TEST(RecolorRow, ToleranceBoundaries) {
    struct Case {
        Pixel p, old;
        std::uint32_t maxval;
        std::int32_t closeness;
        bool matches;
    };
    // The first two rows traced: 43² + 10² + 1² = 1950 and 44² + 4² = 1952. A negative closeness
    // gives the same answers, since the tolerance counts by its square. At maxval 1 the diagonal
    // is 1.732, so closeness 57 gives 0.987, short of one unit, and 58 gives 1.005.
    const Case cases[] = {
        // squared tolerance 1950.75: distance 1950 matches, 1952 does not
        {{143, 110, 101}, {100, 100, 100}, 255, 10, true},
        {{144, 104, 100}, {100, 100, 100}, 255, 10, false},
        {{144, 104, 100}, {100, 100, 100}, 255, -10, false},
        {{143, 110, 101}, {100, 100, 100}, 255, -10, true},
        // float(441.67294)^2 = 195074.99 < 195075: opposite corners miss
        {black, white, 255, 100, false},
        {red, cyan, 255, 100, false},
        {black, Pixel{255, 255, 254}, 255, 100, true},
        {black, white, 255, 101, true},
        // at maxval 15 the rounding goes up: 675.00002 >= 675
        {Pixel{0, 0, 0}, Pixel{15, 15, 15}, 15, 100, true},
        {Pixel{0, 0, 0}, Pixel{1, 1, 1}, 1, 100, false},
        {Pixel{0, 0, 0}, Pixel{100, 100, 100}, 100, 100, false},
        {Pixel{0, 0, 0}, Pixel{1023, 1023, 1023}, 1023, 100, false},
        {Pixel{0, 0, 0}, Pixel{4095, 4095, 4095}, 4095, 100, false},
        // a tolerance below 1 matches only equal colours
        {Pixel{0, 0, 0}, Pixel{1, 0, 0}, 1, 57, false},
        {Pixel{1, 0, 1}, Pixel{1, 0, 1}, 1, 57, true},
        {Pixel{0, 0, 0}, Pixel{1, 0, 0}, 1, 58, true},
        // 16-bit: the squared distance 3 * 65535^2 needs more than 32 bits
        {Pixel{0, 0, 0}, Pixel{65535, 65535, 65535}, 65535, 100, true},
        {Pixel{0, 0, 0}, Pixel{65535, 65535, 65535}, 65535, 50, false},
        {Pixel{65535, 65535, 65535}, Pixel{0, 0, 0}, 65535, 100, true},
        // tolerance 0 is exact: one unit off misses
        {Pixel{10, 10, 11}, Pixel{10, 10, 10}, 255, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matchesAt(c.p, c.old, c.maxval, c.closeness), c.matches)
            << "maxval " << c.maxval << " closeness " << c.closeness << " p " << c.p.red << ","
            << c.p.green << "," << c.p.blue;
    }
}

TEST(RecolorRow, AtClosenessAboveHundredEverythingTakesTheFirstPair) {
    // White equals the second pair's old colour, yet becomes green: at 101 per cent the first pair
    // reaches it too.
    std::vector<Pixel> in = {black, white, red, cyan};
    Pairs pairs{{black, white}, {green, blue}};
    EXPECT_EQ(recolor(in, pairs, colorTolerance(255, 101)), (std::vector<Pixel>(4, green)));
}

// The 16-byte steps' split of sixteen pixels by channel, and its inverse,
// on every target the tests are built for.
TEST(Vectors, SplitAndJoinSixteenPixelsByChannel) {
    unsigned char bytes[48], joined[48];
    // The values run from 1 to 236 without wrapping, so all 48 differ and a byte put in the wrong
    // place cannot go unnoticed.
    for (int k = 0; k < 48; ++k) bytes[k] = static_cast<unsigned char>(k * 5 + 1);
    const Channels16 channels = splitChannels(bytes);
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(channels.of[c][k], bytes[3 * k + c]) << "channel " << c << " pixel " << k;
        }
    }
    joinChannels(channels, joined);
    EXPECT_TRUE(std::equal(bytes, bytes + 48, joined));
}

}  // namespace
