#include "recolor_image.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "byte_ways.h"
#include "image_rule.h"
#include "kavrel/output_stream.h"
#include "kavrel/ppm_read.h"
#include "kavrel/ppm_write.h"
#include "kavrel/row_alloc.h"
#include "keying.h"
#include "match_report.h"
#include "match_strategies.h"
#include "match_tally.h"
#include "match_ways.h"
#include "recolor_row.h"

namespace {

struct FreeRow {
    void operator()(void* row) const { std::free(row); }
};
using Row = std::unique_ptr<Pixel, FreeRow>;

// The two row buffers, kept from image to image and grown only for an image
// wider than any before, so that a stream of many images takes the memory
// of its widest. Alpha, where images have it, passes through a row of its
// own, untouched.
struct Rows {
    Row in, out;
    // The input's alpha, and the output's where it is keyed: one row of
    // each, end to end.
    std::unique_ptr<std::uint16_t, FreeRow> alpha;
    std::int32_t pixels = 0, alphaSamples = 0;

    kavrel::Error hold(std::int32_t wanted, bool withAlpha) {
        if (wanted > pixels) {
            in.reset();
            out.reset();
            pixels = 0;
            void* taken[2] = {};
            for (void*& buffer : taken) {
                if (kavrel::Error error = kavrel::allocateRow(wanted, sizeof(Pixel), buffer)) {
                    std::free(taken[0]);
                    return error;
                }
            }
            in.reset(static_cast<Pixel*>(taken[0]));
            out.reset(static_cast<Pixel*>(taken[1]));
            pixels = wanted;
        }
        if (withAlpha && wanted > alphaSamples / 2) {
            alpha.reset();
            alphaSamples = 0;
            void* taken = nullptr;
            if (kavrel::Error error =
                    kavrel::allocateRow(wanted, 2 * sizeof(std::uint16_t), taken)) {
                return error;
            }
            alpha.reset(static_cast<std::uint16_t*>(taken));
            alphaSamples = 2 * wanted;
        }
        return {};
    }
};

// How long a pipe's next image is waited for after the first, without
// -allimages, to warn that it would be lost: a producer that writes frame by
// frame (ffmpeg's image pipe, at 25 frames a second) sends the next within
// a few tens of milliseconds of the first being taken; a producer that keeps
// its end open, sending nothing, costs no more than this pause.
constexpr int anotherImageWait = 500;

// The rules of the maxvals met so far: a stream's colour texts are
// converted once for each maxval it uses, not once an image. Streams use
// one maxval or a few; past this many, the oldest is converted again when
// it comes back.
constexpr std::size_t rememberedMaxvals = 8;

struct Rules {
    ImageRule rules[rememberedMaxvals];
    std::uint32_t maxvals[rememberedMaxvals] = {};
    std::size_t used = 0, next = 0;

    kavrel::Error ruleFor(const RunSettings& settings, std::uint32_t maxval,
                          const ImageRule*& rule) {
        for (std::size_t i = 0; i < used; ++i) {
            if (maxvals[i] == maxval) {
                rule = &rules[i];
                return {};
            }
        }
        std::size_t slot = next;
        if (kavrel::Error error = buildImageRule(settings, maxval, rules[slot])) return error;
        maxvals[slot] = maxval;
        next = (next + 1) % rememberedMaxvals;
        used = std::max(used, next == 0 ? rememberedMaxvals : next);
        rule = &rules[slot];
        return {};
    }
};

// The rows of a later image that memory cannot hold: the message names the
// image, as the reader's own messages do.
kavrel::Error namingLaterImage(const PmStream& input, kavrel::Error error) {
    if (error && input.imagesBegun > 1) error.context = kavrel::imageName(input);
    return error;
}

// Up to count rows as their bytes, one after another; read says how many
// came before a failure.
kavrel::Error readByteRows(PmStream& input, const kavrel::ImageHeader& header, unsigned char* bytes,
                           std::size_t rowBytes, std::int32_t count, std::int32_t& read) {
    for (read = 0; read < count; ++read) {
        if (kavrel::Error error =
                kavrel::readRowBytes(input, bytes + static_cast<std::size_t>(read) * rowBytes,
                                     header.width, header.maxval, header.format)) {
            return error;
        }
    }
    return {};
}

// The rows of an image of 8-bit red, green and blue bytes (alpha after
// them, for pixels of 4 bytes), for a rule recolorBytes serves: rows read
// as their bytes into the buffer of the input rows, recoloured there in
// place, several narrow rows at a time as one longer row where that pays,
// and written as they stand. Keyed (for a rule it serves for pixels of 4
// bytes: a few pairs, hard or soft), each pixel is written as 4 bytes with
// alpha: in place where it was read so, else into the buffer of the output
// rows.
kavrel::Error recolorByteRows(PmStream& input, std::FILE* output, const kavrel::ImageHeader& header,
                              const MatchRule& rule, const Keying* keyed, MatchTally* tally,
                              int pixelBytes, Rows& rows) {
    static const Keying noKeying;
    KeyWords words{};
    if (keyed != nullptr || tally != nullptr) {
        makeKeyWords(rule, keyed != nullptr ? *keyed : noKeying, words);
    }
    static_assert(sizeof(Pixel) >= 6, "a row of Pixels holds the row's bytes");
    // The way is chosen once, for every row.
    const MatchWay* way =
        keyed == nullptr && tally == nullptr ? wayFor(rule, RowForm::bytes, pixelBytes) : nullptr;
    const std::int32_t width = header.width;
    std::int32_t rowsPerCall = std::clamp(pixelsPerBytesCall(rule) / width, 1, header.height);
    if (rowsPerCall > 1 && rows.hold(width * rowsPerCall, false)) rowsPerCall = 1;
    if (kavrel::Error error = rows.hold(width, false)) return namingLaterImage(input, error);
    auto* bytes = reinterpret_cast<unsigned char*>(rows.in.get());
    unsigned char* out = keyed == nullptr || pixelBytes == 4
                             ? bytes
                             : reinterpret_cast<unsigned char*>(rows.out.get());
    const int outPixelBytes = keyed != nullptr ? 4 : pixelBytes;
    const auto rowBytes = static_cast<std::size_t>(pixelBytes) * static_cast<std::size_t>(width);
    const auto outRowBytes =
        static_cast<std::size_t>(outPixelBytes) * static_cast<std::size_t>(width);
    // Rows of a file recoloured as they stand are read straight into
    // standard output's buffer and recoloured there, a copy fewer than by
    // the buffer of the input rows. A pipe's reads may flush that buffer
    // while they wait, so its rows are not.
    const bool intoOutput =
        output == stdout && keyed == nullptr && tally == nullptr && kavrel::seekable(input) &&
        rowBytes * static_cast<std::size_t>(rowsPerCall) <= kavrel::largestReservation;
    for (std::int32_t row = 0; row < header.height; row += rowsPerCall) {
        const std::int32_t count = std::min(rowsPerCall, header.height - row);
        if (intoOutput) {
            if (kavrel::Error error =
                    kavrel::reserveOutput(rowBytes * static_cast<std::size_t>(count), out)) {
                return error;
            }
            bytes = out;
        }
        // Rows read before a failure are still written, before it is told.
        std::int32_t read = 0;
        const kavrel::Error readError = readByteRows(input, header, bytes, rowBytes, count, read);
        if (keyed != nullptr || tally != nullptr) {
            // Keyed, or counted, by the ways that do both as the bytes are read.
            std::uint64_t taken[fewPairs + 1] = {};
            std::uint32_t least[fewPairs];
            std::fill(least, least + fewPairs, 0xFFFFFFFFu);
            Pixel nearest[fewPairs] = {};
            const StepCounts met{taken, least, nearest};
            const KeyedRows keyedRows{.keying = keyed != nullptr ? keyed : &noKeying,
                                      .maxval = header.maxval,
                                      .words = &words,
                                      .in = bytes,
                                      .inPixelBytes = pixelBytes,
                                      .out = out,
                                      .outPixelBytes = outPixelBytes,
                                      .met = tally != nullptr ? &met : nullptr};
            runWays(rule, RowForm::keyedAsRead,
                    {.width = read * width, .pixelBytes = pixelBytes, .keyed = &keyedRows});
            if (tally != nullptr) {
                tallyCountedBytes(rule, header.maxval, taken, least, nearest, read * width, *tally);
            }
        } else if (way != nullptr) {
            runBytesWay(*way, rule, bytes, width, read, pixelBytes);
        } else {
            recolorBytes(rule, bytes, width, read, pixelBytes);
        }
        if (intoOutput) {
            kavrel::commitOutput(static_cast<std::size_t>(read) * outRowBytes);
        } else if (kavrel::Error error = kavrel::writeRowBytes(
                       output, out, static_cast<std::size_t>(read) * outRowBytes)) {
            return error;
        }
        if (readError) return readError;
    }
    return {};
}

// The rows of an image of 8-bit samples whose pairs are found apart from
// applying them (keyed, or counted), for a rule that keysBytes serves: read
// as bytes into the buffer of the input rows, found in a copy after them,
// counted, and written from the buffer of the output rows as red, green and
// blue bytes, and alpha where the output has it.
kavrel::Error foundByteRows(PmStream& input, std::FILE* output, const kavrel::ImageHeader& header,
                            const ImageRule& imageRule, int pixelBytes, int outPixelBytes,
                            Rows& rows, MatchTally* tally) {
    static_assert(sizeof(Pixel) >= 4 + 3, "a row of Pixels holds the row's bytes and a copy");
    static_assert(sizeof(Pixel) >= 4, "a row of Pixels holds the output's bytes");
    const std::int32_t width = header.width;
    const MatchRule& rule = imageRule.rule;
    // The way that finds the pairs is chosen once, for every row.
    const MatchWay* finder = findingWayInBytes(rule);
    std::int32_t rowsPerCall = std::clamp(pixelsPerBytesCall(rule) / width, 1, header.height);
    if (rowsPerCall > 1 && rows.hold(width * rowsPerCall, false)) rowsPerCall = 1;
    if (kavrel::Error error = rows.hold(width, false)) return namingLaterImage(input, error);
    auto* bytes = reinterpret_cast<unsigned char*>(rows.in.get());
    auto* out = reinterpret_cast<unsigned char*>(rows.out.get());
    const std::size_t rowBytes =
        static_cast<std::size_t>(pixelBytes) * static_cast<std::size_t>(width);
    unsigned char* found = bytes + rowBytes * static_cast<std::size_t>(rowsPerCall);
    for (std::int32_t row = 0; row < header.height; row += rowsPerCall) {
        // Rows read before a failure are still written, before it is told.
        std::int32_t read = 0;
        const kavrel::Error readError = readByteRows(
            input, header, bytes, rowBytes, std::min(rowsPerCall, header.height - row), read);
        const std::int32_t pixels = read * width;
        findPairsOfBytes(rule, bytes, pixelBytes, found, pixels, finder);
        // A hard rule's pairs are counted as they are applied.
        std::uint64_t counts[maxColorPairs + 1] = {};
        const bool countApplied = tally != nullptr && rule.soft.width <= 0;
        applyFoundBytes(rule, imageRule.keying, header.maxval, bytes, pixelBytes, found, out,
                        outPixelBytes, pixels, countApplied ? counts : nullptr);
        if (tally != nullptr) {
            tallyFoundBytes(rule, header.maxval, bytes, pixelBytes, found, pixels, *tally,
                            countApplied ? counts : nullptr);
        }
        if (kavrel::Error error = kavrel::writeRowBytes(
                output, out,
                static_cast<std::size_t>(outPixelBytes) * static_cast<std::size_t>(pixels))) {
            return error;
        }
        if (readError) return readError;
    }
    return {};
}

// One image: its header, its rule, the output header, then each row read,
// recoloured and written. An image with alpha is written with it, as a PAM,
// and so is every image a rule of none keys; every other as a raw pixmap.
// Keyed or counted, a few pairs over 8-bit bytes are applied (and counted)
// as the bytes are read, and a hard rule keyed over Pixels as it is found;
// otherwise each call's pairs are found apart from applying them.
kavrel::Error recolorImage(PmStream& input, std::FILE* output, const RunSettings& settings,
                           Rules& rules, Rows& rows, MatchTally* tally) {
    kavrel::ImageHeader header;
    if (kavrel::Error error = kavrel::readHeader(input, header)) return error;
    const std::uint32_t maxval = header.maxval;
    const ImageRule* imageRule = nullptr;
    if (kavrel::Error error = rules.ruleFor(settings, maxval, imageRule)) return error;
    const MatchRule* rule = &imageRule->rule;
    const Keying& keying = imageRule->keying;
    if (tally != nullptr && tally->images++ == 0) {
        tally->width = header.width;
        tally->height = header.height;
        tally->maxval = maxval;
        tally->format = header.format;
    }

    const bool withAlpha = kavrel::formatHasAlpha(header.format);
    const bool alphaOut = withAlpha || keying.any;
    if (kavrel::Error error =
            alphaOut ? kavrel::writePamHeader(output, header.width, header.height, maxval)
                     : kavrel::writeHeader(output, header.width, header.height, maxval, 0)) {
        return error;
    }
    // An image without pixels has no rows to hold: a 20-byte header of
    // 2147483647 by 0, or 0 by 2147483647, is done once its header is out.
    if (header.width <= 0 || header.height <= 0) return {};
    const bool findApart = keying.any || tally != nullptr;
    const int pixelBytes = kavrel::pixelBytesOfRows(header.format, maxval);
    if (pixelBytes > 0 && !findApart && recolorsBytes(*rule, pixelBytes)) {
        return recolorByteRows(input, output, header, *rule, nullptr, nullptr, pixelBytes, rows);
    }
    // A few pairs keyed, or a few hard ones counted, as the bytes are read.
    if ((pixelBytes == 3 || pixelBytes == 4) && findApart && keysBytesAsRead(*rule) &&
        (tally == nullptr || rule->soft.width <= 0)) {
        return recolorByteRows(input, output, header, *rule, keying.any ? &keying : nullptr, tally,
                               pixelBytes, rows);
    }
    // Otherwise, keyed or counted, and many soft pairs, are found in bytes
    // where the byte rows' ways serve, then applied.
    if ((pixelBytes == 3 || pixelBytes == 4) && (findApart || rule->soft.width > 0) &&
        keysBytes(*rule)) {
        return foundByteRows(input, output, header, *imageRule, pixelBytes, alphaOut ? 4 : 3, rows,
                             tally);
    }
    // Where the matching lookups cost much to build, narrow rows are passed
    // several at a time, as one longer row, to share them. Joining is only
    // for speed: where memory is short, rows go one at a time.
    const std::int32_t width = header.width;
    const bool holdAlpha = withAlpha || findApart;
    std::int32_t rowsPerCall = std::clamp(pixelsPerCall(*rule) / width, 1, header.height);
    if (rowsPerCall > 1 && rows.hold(width * rowsPerCall, holdAlpha)) rowsPerCall = 1;
    if (kavrel::Error error = rows.hold(width, holdAlpha)) return namingLaterImage(input, error);
    // The alpha of pairs applied apart follows the input's, a call's worth
    // further on.
    std::uint16_t* appliedAlpha = findApart ? rows.alpha.get() + rowsPerCall * width : nullptr;
    // A hard rule keyed is applied as it is found: those to be made
    // transparent are marked, then given alpha.
    const bool atOnce = keying.any && tally == nullptr && rule->soft.width <= 0;
    for (std::int32_t row = 0; row < header.height; row += rowsPerCall) {
        const std::int32_t count = std::min(rowsPerCall, header.height - row);
        // Rows read before a failure are still written, before it is told.
        kavrel::Error readError;
        std::int32_t read = 0;
        for (; read < count; ++read) {
            std::uint16_t* alpha = withAlpha ? rows.alpha.get() + read * width : nullptr;
            readError = kavrel::readRowWithAlpha(input, rows.in.get() + read * width, alpha, width,
                                                 maxval, header.format);
            if (readError) break;
        }
        const std::int32_t pixels = read * width;
        if (atOnce) {
            recolorPixels(imageRule->keyedRule, rows.in.get(), rows.out.get(), pixels);
            applyKeyedMarks(*rule, maxval, rows.in.get(), withAlpha ? rows.alpha.get() : nullptr,
                            rows.out.get(), appliedAlpha, pixels);
        } else if (findApart && pixels > 0) {
            findFirstPairs(*rule, rows.in.get(), rows.out.get(), pixels);
            // A soft rule's pairs are counted before they are applied, with
            // their weights; a hard rule's as they are.
            std::uint64_t counts[maxColorPairs + 1] = {};
            const bool soft = rule->soft.width > 0;
            if (tally != nullptr && soft) {
                tallyFoundPixels(*rule, maxval, rows.in.get(), rows.out.get(), pixels, *tally);
            }
            applyFoundPixels(*rule, keying, maxval, rows.in.get(),
                             withAlpha ? rows.alpha.get() : nullptr, rows.out.get(), appliedAlpha,
                             pixels, tally != nullptr && !soft ? counts : nullptr);
            if (tally != nullptr && !soft) {
                tallyFoundPixels(*rule, maxval, rows.in.get(), nullptr, pixels, *tally, counts);
            }
        } else {
            recolorPixels(*rule, rows.in.get(), rows.out.get(), pixels);
        }
        const std::uint16_t* alphaRows = findApart ? appliedAlpha : rows.alpha.get();
        for (std::int32_t k = 0; k < read; ++k) {
            const Pixel* out = rows.out.get() + k * width;
            if (kavrel::Error error = alphaOut
                                          ? kavrel::writeRowWithAlpha(
                                                output, out, alphaRows + k * width, width, maxval)
                                          : kavrel::writeRow(output, out, width, maxval, 0)) {
                return error;
            }
        }
        if (readError) return readError;
    }
    return {};
}

kavrel::Error flush(std::FILE* output) {
    if (output == stdout) return kavrel::flushOutput();
    if (std::fflush(output) != 0) return kavrel::makeError(kavrel::ErrorCode::writeFailed, "");
    return {};
}

// The first image, and the rest of the stream with -allimages.
kavrel::Error eachImage(PmStream& input, std::FILE* output, const RunSettings& settings,
                        Rules& rules, Rows& rows, MatchTally* tally) {
    if (kavrel::Error error = recolorImage(input, output, settings, rules, rows, tally)) {
        return error;
    }
    if (settings.allImages == 0) {
        // Later images of a pipe would be lost without a word. The image is
        // out first, so that a producer waiting on its consumer sends more.
        if (kavrel::seekable(input)) return {};
        if (kavrel::Error error = flush(output)) return error;
        if (kavrel::anotherImageArrives(input, anotherImageWait)) {
            kavrel::printError(kavrel::makeError(
                kavrel::ErrorCode::programMessage,
                input.displayName +
                    " holds more than one image; only the first was recoloured (-allimages "
                    "recolours every image)"));
        }
        return {};
    }
    for (;;) {
        // Each image is out before the next is waited for, so that a
        // consumer has every image whose bytes have arrived.
        if (kavrel::Error error = flush(output)) return error;
        bool another = false;
        if (kavrel::Error error = kavrel::skipToNextImage(input, another)) return error;
        if (!another) return {};
        if (kavrel::Error error = recolorImage(input, output, settings, rules, rows, tally)) {
            return error;
        }
    }
}

}  // namespace

kavrel::Error recolorImages(PmStream& input, std::FILE* output, const RunSettings& settings) {
    // About 50 KiB of colours: kept off the stack, which the matching
    // strategies' lookups take.
    auto rules = std::make_unique<Rules>();
    Rows rows;
    std::unique_ptr<MatchTally> tally;
    if (settings.verbose != 0) tally = std::make_unique<MatchTally>();
    if (kavrel::Error error = eachImage(input, output, settings, *rules, rows, tally.get())) {
        return error;
    }
    if (tally) std::fputs(matchReport(*tally, settings).c_str(), stderr);
    return {};
}
