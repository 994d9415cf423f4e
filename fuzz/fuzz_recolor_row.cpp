// recolorPixels at every SIMD level, with every strategy forced in turn,
// and rows of bytes where they serve, against the plain first-match loop:
// 0 to 256 pairs, any maxval class, tolerance, soft width and remainder,
// rows whose pixels are drawn near the old colours; and on one input in
// four, some new colours or the remainder none, keyed to alpha, against
// the keying rule's plain loop, as Pixels and as bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kavrel/simd_level.h"
#include "keying.h"
#include "match_strategies.h"
#include "match_ways.h"
#include "recolor_row.h"
#include "reference_recolor.h"

namespace {

// The fuzzer's bytes, read as numbers; zeros once they run out.
class Bytes {
public:
    // Borrows the data, which must outlive this object.
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Reads big-endian: 12 34 gives 0x1234, and a lone 12 at the end gives 0x1200. It never fails,
    // so loops over the input must ask exhausted().
    std::uint32_t next(int count = 1) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 8 | (at_ < size_ ? data_[at_++] : 0);
        return value;
    }
    bool exhausted() const { return at_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// 255 and 256 lie on either side of the step from one byte a sample to two.
constexpr std::uint32_t maxvals[] = {1, 15, 255, 256, 1000, 65535};
constexpr std::size_t widestRow = 4096;

}  // namespace

// Builds a rule and a row from the input, works out the expected row once with the plain loop,
// then runs the fast ways against it and traps on the first difference. Forced level and strategy
// are global, so both are put back at the end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes bytes(data, size);
    // One byte sets several things: its remainder by six picks maxval, and single bits turn on the
    // remainder colour, soft matching and keying. 0xC2 is 194, so maxval is 255, with a remainder
    // and soft matching.
    std::uint32_t flags = bytes.next();
    std::uint32_t maxval = maxvals[flags % std::size(maxvals)];
    bool remainderGiven = (flags & 0x80) != 0;
    auto pairCount = static_cast<std::int32_t>(bytes.next(2) % (maxColorPairs + 1));
    // Gives -10 to 101, so values below 0 and above 100 are tried too.
    auto closeness = static_cast<std::int32_t>(bytes.next() % 112) - 10;
    float tolerance = colorTolerance(maxval, closeness);
    // Soft matching on one input in two, up to 40 % beyond the closeness.
    float softWidth = (flags & 0x40) != 0 ? colorTolerance(maxval, bytes.next() % 41) : 0.0f;
    auto sample = [&] { return bytes.next(2) % (maxval + 1); };
    // Braces fix the order of the three calls from left to right, so an input gives the same
    // colour with any compiler.
    auto color = [&] { return Pixel{sample(), sample(), sample()}; };

    std::vector<Pixel> oldColors, newColors;
    for (std::int32_t i = 0; i < pairCount; ++i) {
        std::uint32_t repeat = bytes.next();
        // About one pair in eight repeats an earlier old colour but gets its own new colour, which
        // shows up a way that takes a later match instead of the first. The i > 0 test also avoids
        // a remainder by zero.
        oldColors.push_back(i > 0 && repeat < 32 ? oldColors[repeat % oldColors.size()] : color());
        newColors.push_back(color());
    }
    // Drawn even when no remainder is given, so the bytes after it keep their meaning.
    Pixel remainder = color();

    std::vector<Pixel> in;
    while (!bytes.exhausted() && in.size() < widestRow) {
        std::uint32_t kind = bytes.next();
        // Repeats the last pixel to make runs. On an empty row such a kind falls through to an
        // exact old colour if there are pairs.
        if (kind < 64 && !in.empty()) {
            in.push_back(in.back());
        } else if (kind < 192 && pairCount > 0) {
            Pixel p = oldColors[bytes.next() % oldColors.size()];
            if (kind >= 128) {  // a step away, near the tolerance's edge
                auto nudge = [&](std::uint32_t v) {
                    // A signed byte times a step that grows with maxval: the step is 1 at 255, 4
                    // at 1000 and 256 at 65535. The sum is 64-bit and then clamped, so it can
                    // neither wrap nor leave the range.
                    auto moved = static_cast<std::int64_t>(v) +
                                 static_cast<std::int8_t>(bytes.next()) *
                                     static_cast<std::int64_t>(1 + maxval / 256);
                    return static_cast<std::uint32_t>(moved < 0        ? 0
                                                      : moved > maxval ? maxval
                                                                       : moved);
                };
                p = Pixel{nudge(p.red), nudge(p.green), nudge(p.blue)};
            }
            in.push_back(p);
        } else {
            in.push_back(color());
        }
    }

    MatchRule rule = makeMatchRule(pairCount, oldColors.data(), newColors.data(),
                                   remainderGiven ? 1 : 0, remainder, tolerance);
    // Done before the reference runs and before the lookup and cells are made, so they all work
    // from the same finished rule.
    softenMatchRule(rule, softWidth, maxval);
    std::vector<Pixel> expected(in.size()), actual(in.size());
    referenceRecolor(rule, in.data(), expected.data(), in.size());
    // As the row function has it, and with what an image keeps for its rows.
    const ExactLookupOwner lookup = makeExactLookup(rule);
    const CellStoreOwner store = makeCellStore(rule, maxval);
    // A copy, so that the bare rule and the one with lookup and cells can both be run. It borrows
    // from the two owners above.
    MatchRule kept = rule;
    kept.exactLookup = lookup.get();
    kept.cellStore = store.get();
    const kavrel::SimdLevel levelOnEntry = kavrel::simdLevel();
    for (const MatchRule* way : {&rule, &kept}) {
        if (way == &kept && !lookup && !store) continue;  // the same rule again
        for (kavrel::SimdLevel level : kavrel::everySimdLevel) {
            // The level on entry is the ceiling, and a level that cannot be forced is passed over.
            if (level > levelOnEntry || !kavrel::forceSimdLevel(level)) continue;
            for (const MatchWay& entry : waysOf(RowForm::pixels)) {
                // Strategies are forced here without asking whether they serve the rule; the
                // result must be right either way.
                forceMatchStrategy(entry.strategy);
                recolorPixels(*way, in.data(), actual.data(), static_cast<std::int32_t>(in.size()));
                if (actual != expected) __builtin_trap();
            }
        }
    }
    // Rows of bytes, where the rule and the samples allow them; with alpha
    // bytes too, which must stay as they were; of two bytes a sample.
    for (int pixelBytes : {3, 4, 6}) {
        // Six bytes a pixel means two a sample, which goes with a maxval above 255; three and four
        // go with the rest.
        if ((pixelBytes == 6) != (maxval > 255)) continue;
        std::vector<unsigned char> inBytes, expectedBytes;
        for (std::size_t x = 0; x < in.size(); ++x) {
            for (int c = 0; c < 3; ++c) {
                // Indexing from red counts on the three samples lying next to each other in this
                // order.
                const std::uint32_t from = (&in[x].red)[c], to = (&expected[x].red)[c];
                if (pixelBytes == 6) {
                    inBytes.push_back(static_cast<unsigned char>(from >> 8));
                    expectedBytes.push_back(static_cast<unsigned char>(to >> 8));
                }
                inBytes.push_back(static_cast<unsigned char>(from));
                expectedBytes.push_back(static_cast<unsigned char>(to));
            }
            if (pixelBytes == 4) {
                // The column's low byte stands in as alpha, the same in input and expectation, so
                // a way that writes to it is caught.
                inBytes.push_back(static_cast<unsigned char>(x));
                expectedBytes.push_back(static_cast<unsigned char>(x));
            }
        }
        // Every way of bytes that serves the rule at each level.
        for (const MatchRule* way : {&rule, &kept}) {
            for (kavrel::SimdLevel level : kavrel::everySimdLevel) {
                if (level > levelOnEntry || !kavrel::forceSimdLevel(level)) continue;
                for (const MatchWay& bytesWay : waysOf(RowForm::bytes)) {
                    // runBytesWay is called directly here, so the level and the rule are checked
                    // first.
                    if (bytesWay.least > level || !bytesWay.serves(*way, pixelBytes)) continue;
                    // The way works in place, so each one starts from a fresh copy.
                    std::vector<unsigned char> recolored = inBytes;
                    runBytesWay(bytesWay, *way, recolored.data(),
                                static_cast<std::int32_t>(in.size()), 1, pixelBytes);
                    if (recolored != expectedBytes) __builtin_trap();
                }
            }
        }
    }
    if ((flags & 0x30) == 0x30 && pairCount <= maxColorPairs) {
        Keying keying;
        keying.any = true;
        for (std::int32_t i = 0; i < pairCount; ++i) keying.pairNone[i] = (bytes.next() & 1) != 0;
        // The remainder can be none only when no remainder colour was given.
        keying.remainderNone = !remainderGiven && (flags & 0x08) != 0;
        std::vector<std::uint16_t> alpha;
        if ((flags & 0x04) != 0) {
            for (std::size_t x = 0; x < in.size(); ++x) {
                // Scatters alpha over the whole range: at maxval 255, columns 0, 1 and 2 get 0,
                // 239 and 222.
                alpha.push_back(static_cast<std::uint16_t>(x * 7919 % (maxval + 1)));
            }
        }
        std::vector<Pixel> expectedColors;
        std::vector<std::uint16_t> expectedAlpha;
        for (std::size_t x = 0; x < in.size(); ++x) {
            // Without an alpha channel a pixel counts as fully opaque.
            const auto a = alpha.empty() ? static_cast<std::uint16_t>(maxval) : alpha[x];
            const ReferenceKeyed keyed =
                referenceKeyed(rule, keying.pairNone, keying.remainderNone, maxval, in[x], a);
            expectedColors.push_back(keyed.color);
            expectedAlpha.push_back(keyed.alpha);
        }
        std::vector<std::uint16_t> actualAlpha(in.size());
        const auto width = static_cast<std::int32_t>(in.size());
        for (const MatchRule* way : {&rule, &kept}) {
            for (kavrel::SimdLevel level : kavrel::everySimdLevel) {
                if (level > levelOnEntry || !kavrel::forceSimdLevel(level)) continue;
                // The loops above leave the last strategy forced, so the normal choice is restored
                // before keying.
                forceMatchStrategy(MatchStrategy::chosen);
                keyPixels(*way, keying, maxval, in.data(), alpha.empty() ? nullptr : alpha.data(),
                          actual.data(), actualAlpha.data(), width);
                if (actual != expectedColors || actualAlpha != expectedAlpha) __builtin_trap();
                if (way->soft.width <= 0) {
                    // Marked as recoloured, then the marks applied.
                    Pixel marked[maxColorPairs];
                    // actual first holds the marked colours; the next call reads them beside the
                    // input and leaves the final colours and alpha.
                    recolorPixels(keyedMarkRule(*way, keying, marked), in.data(), actual.data(),
                                  width);
                    applyKeyedMarks(*way, maxval, in.data(), alpha.empty() ? nullptr : alpha.data(),
                                    actual.data(), actualAlpha.data(), width);
                    if (actual != expectedColors || actualAlpha != expectedAlpha) __builtin_trap();
                }
                const bool atOnce = keysBytesAsRead(*way);
                // Byte forms need samples that fit in one byte and a rule that at least one of the
                // two routes takes.
                if (maxval > 255 || (!keysBytes(*way) && !atOnce)) continue;
                std::vector<unsigned char> inBytes, found(3 * in.size()), out(4 * in.size());
                for (std::size_t x = 0; x < in.size(); ++x) {
                    for (std::uint32_t value : {in[x].red, in[x].green, in[x].blue}) {
                        inBytes.push_back(static_cast<unsigned char>(value));
                    }
                    inBytes.push_back(
                        static_cast<unsigned char>(alpha.empty() ? maxval : alpha[x]));
                }
                // Looks at whatever out holds now, so it has to be called straight after the route
                // it checks.
                const auto expectBytes = [&] {
                    for (std::size_t x = 0; x < in.size(); ++x) {
                        const Pixel& q = expectedColors[x];
                        if (out[4 * x] != q.red || out[4 * x + 1] != q.green ||
                            out[4 * x + 2] != q.blue || out[4 * x + 3] != expectedAlpha[x]) {
                            __builtin_trap();
                        }
                    }
                };
                if (keysBytes(*way)) {
                    keyBytes(*way, keying, maxval, inBytes.data(), 4, found.data(), out.data(),
                             width);
                    expectBytes();
                }
                if (atOnce) {
                    // Found and applied in one pass, in place.
                    out = inBytes;
                    if (way->soft.width > 0) {
                        recolorKeyedSoftBytes(*way, keying, maxval, out.data(), 4, out.data(),
                                              width);
                    } else {
                        KeyWords words;
                        makeKeyWords(*way, keying, words);
                        recolorKeyedBytes(*way, words, maxval, out.data(), 4, out.data(), width);
                    }
                    expectBytes();
                }
            }
        }
    }
    // The next input may run in the same process. Without this, the level forced last would become
    // its ceiling.
    forceMatchStrategy(MatchStrategy::chosen);
    kavrel::forceSimdLevel(levelOnEntry);
    return 0;
}
