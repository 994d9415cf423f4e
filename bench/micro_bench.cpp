// Micro-benchmarks of the row reader, the row writer, recolorPixels and each
// way over rows of bytes, on rows like a photograph's: smooth gradients with
// noise.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kavrel/input_stream.h"
#include "kavrel/ppm_read.h"
#include "kavrel/ppm_write.h"
#include "match_rule.h"
#include "match_ways.h"

namespace {

// Times reading, writing and recolouring over one synthetic image of 4000 by 64 pixels. photoRows
// builds the pixels, a raw or plain encoding of them feeds the readers, and BenchRule draws its
// colour pairs from the same pixels for the recolouring runs. Pixels and encoded bytes are made
// before the timing loop, so their cost stays out of the result. Macros register the fixed
// benchmarks and an initializer adds those for the ways in the tables; a forced strategy is shared
// state that a run must put back.
constexpr std::int32_t benchWidth = 4000;
constexpr std::int32_t benchRows = 64;

std::uint32_t photoSample(std::int32_t x, std::int32_t y, int channel, std::uint32_t maxval) {
    // Unsigned arithmetic wraps by definition, so the hash gives the same noise for the same place
    // on each run.
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u +
                      static_cast<std::uint32_t>(y) * 668265263u +
                      static_cast<std::uint32_t>(channel) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    // The product stays within 32 bits: at most 4095 * 65535. At maxval 255, x = 2048 in channel 0
    // gives 2048 * 255 / 4096 = 127.
    std::uint32_t gradient = static_cast<std::uint32_t>((x + channel * y) % 4096) * maxval / 4096;
    std::uint32_t jitter = (h >> 16) % 9;
    // The jitter of 0 to 8 can pass maxval near the top of the gradient, so the sum is capped. At
    // maxval 1 the gradient is 0 and a jitter of 1 or more gives 1.
    return gradient + jitter > maxval ? maxval : gradient + jitter;
}

// Row after row, so row y starts at index y * benchWidth; the benchmarks below rely on that.
std::vector<Pixel> photoRows(std::uint32_t maxval) {
    std::vector<Pixel> pixels;
    for (std::int32_t y = 0; y < benchRows; ++y) {
        for (std::int32_t x = 0; x < benchWidth; ++x) {
            pixels.push_back({photoSample(x, y, 0, maxval), photoSample(x, y, 1, maxval),
                              photoSample(x, y, 2, maxval)});
        }
    }
    return pixels;
}

// Formatted with snprintf: g++ 12 warns falsely on chains of string additions.
std::string header(char magic, std::uint32_t maxval) {
    char text[64];
    // A P4 header has no maxval field; the other formats need one.
    if (magic == '4') {
        std::snprintf(text, sizeof text, "P4 %d %d\n", benchWidth, benchRows);
    } else {
        std::snprintf(text, sizeof text, "P%c %d %d %u\n", magic, benchWidth, benchRows, maxval);
    }
    return text;
}

std::string encoded(char magic, std::uint32_t maxval) {
    std::vector<Pixel> pixels = photoRows(maxval);
    std::string bytes = header(magic, maxval);
    int wide = maxval > 255 ? 2 : 1;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const Pixel& p = pixels[i];
        if (magic == '4') {
            // One byte stands for eight pixels, and a width of 4000 fills 500 bytes a row with no
            // padding. The byte comes from the first pixel of the eight: a red of 1 gives 131 >> 3
            // = 16.
            if (i % benchWidth % 8 == 0) bytes += static_cast<char>(p.red * 131 >> 3);
            continue;
        }
        for (std::uint32_t s : {p.red, p.green, p.blue}) {
            // Two-byte samples go high byte first: 0x1234 becomes 12, then 34.
            if (wide == 2) bytes += static_cast<char>(s >> 8);
            bytes += static_cast<char>(s & 0xff);
            // A grey image has one sample a pixel, so red alone is written.
            if (magic == '5') break;
        }
    }
    return bytes;
}

// Reads every row of the image in bytes, over and over.
void readRows(benchmark::State& state, const std::string& bytes) {
    std::vector<Pixel> row(benchWidth);
    for (auto _ : state) {
        // Reading uses the stream up, so each iteration opens a new one over the same bytes.
        auto stream =
            kavrel::openMemory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        kavrel::ImageHeader header;
        if (kavrel::readHeader(*stream, header)) state.SkipWithError("bad header");
        for (std::int32_t y = 0; y < benchRows; ++y) {
            if (kavrel::readRow(*stream, row.data(), header.width, header.maxval, header.format)) {
                state.SkipWithError("bad row");
            }
        }
        // Keeps the compiler from dropping reads whose results nothing else uses.
        benchmark::DoNotOptimize(row.data());
    }
}

void BM_ReadRaw(benchmark::State& state) {
    // Parallel to maxvals and indexed by the benchmark's argument; a new entry needs both arrays
    // and the DenseRange below extended.
    const char magics[] = {'4', '5', '5', '6', '6'};
    const std::uint32_t maxvals[] = {1, 255, 65535, 255, 65535};
    auto which = static_cast<std::size_t>(state.range(0));
    state.SetLabel(header(magics[which], maxvals[which]));
    readRows(state, encoded(magics[which], maxvals[which]));
    state.SetItemsProcessed(state.iterations() * benchWidth * benchRows);
}
BENCHMARK(BM_ReadRaw)->DenseRange(0, 4);

void BM_ReadPlain(benchmark::State& state) {
    std::vector<Pixel> pixels = photoRows(255);
    std::string bytes = header('3', 255);
    for (const Pixel& p : pixels) {
        char text[40];
        std::snprintf(text, sizeof text, "%u %u %u\n", p.red, p.green, p.blue);
        bytes += text;
    }
    readRows(state, bytes);
    // Text takes a varying number of bytes a pixel, so the rate is given in bytes, header
    // included.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadPlain);

void BM_WriteRow(benchmark::State& state) {
    auto maxval = static_cast<std::uint32_t>(state.range(0));
    std::vector<Pixel> pixels = photoRows(maxval);
    // The null device takes the bytes, so no disk speed enters the figure.
    std::FILE* sink = std::fopen("/dev/null", "wb");
    for (auto _ : state) {
        for (std::int32_t y = 0; y < benchRows; ++y) {
            if (kavrel::writeRow(sink, pixels.data() + y * benchWidth, benchWidth, maxval, 0)) {
                state.SkipWithError("write failed");
            }
        }
    }
    std::fclose(sink);
    state.SetItemsProcessed(state.iterations() * benchWidth * benchRows);
}
// One maxval for one-byte samples and one for two-byte samples.
BENCHMARK(BM_WriteRow)->Arg(255)->Arg(65535);

// The rule of a benchmark's arguments, number of pairs and closeness: old
// colours taken from the rows, new ones all different.
struct BenchRule {
    std::vector<Pixel> oldColors, newColors;
    MatchRule rule;
    // Both vectors are filled before the rule is made, since growing them later could move the
    // colours it points to.
    BenchRule(const benchmark::State& state, const std::vector<Pixel>& pixels) {
        const auto pairCount = static_cast<std::int32_t>(state.range(0));
        for (std::int32_t i = 0; i < pairCount; ++i) {
            // The stride shares no factor with the 256000 pixels, so up to 256 pairs come from
            // different places: i = 33 gives 261327 % 256000 = 5327. Equal colours can still turn
            // up.
            oldColors.push_back(pixels[static_cast<std::size_t>(i) * 7919 % pixels.size()]);
            // With 256 pairs the largest red is 255, which still fits the maxval used here.
            newColors.push_back({static_cast<std::uint32_t>(i), 0, 0});
        }
        rule = makeMatchRule(pairCount, oldColors.data(), newColors.data(), 0, Pixel{},
                             colorTolerance(255, static_cast<std::int32_t>(state.range(1))));
    }
    BenchRule(const BenchRule&) = delete;  // the rule points into the colours
    BenchRule& operator=(const BenchRule&) = delete;
};

// Arguments: number of pairs, closeness.
void BM_RecolorRow(benchmark::State& state) {
    const std::vector<Pixel> pixels = photoRows(255);
    BenchRule bench(state, pixels);
    MatchRule& rule = bench.rule;
    std::vector<Pixel> out(benchWidth);
    for (auto _ : state) {
        for (std::int32_t y = 0; y < benchRows; ++y) {
            // Output goes to a separate row, so the source pixels are the same in each iteration.
            recolorPixels(rule, pixels.data() + y * benchWidth, out.data(), benchWidth);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * benchWidth * benchRows);
}
BENCHMARK(BM_RecolorRow)->ArgsProduct({{1, 16, 256}, {0, 10}});

// The exact lookup and the cells an image would keep, set in its rule.
struct ImageKeeps {
    ExactLookupOwner lookup;
    CellStoreOwner cells;
    // Changes the rule it is given: the rule then borrows from this object, which has to live as
    // long as the rule is used.
    explicit ImageKeeps(MatchRule& rule)
        : lookup(makeExactLookup(rule)), cells(makeCellStore(rule, 255)) {
        rule.exactLookup = lookup.get();
        rule.cellStore = cells.get();
    }
};

// Each way over rows of bytes in the table, on the same rows as bytes, for
// the rules it serves, with the exact lookup and the cells an image would
// keep. Arguments: number of pairs, closeness.
void BM_RecolorBytes(benchmark::State& state, const MatchWay* way) {
    const std::vector<Pixel> pixels = photoRows(255);
    BenchRule bench(state, pixels);
    MatchRule& rule = bench.rule;
    const ImageKeeps keeps(rule);
    // Asked after the lookup and cells are set, so the answer is about the rule as it will run.
    if (!servesHere(*way, rule, 3)) {
        state.SkipWithError("the way does not serve this rule here");
        return;
    }
    std::vector<unsigned char> bytes;
    for (const Pixel& p : pixels) {
        for (std::uint32_t sample : {p.red, p.green, p.blue}) {
            bytes.push_back(static_cast<unsigned char>(sample));
        }
    }
    std::vector<unsigned char> row(3 * static_cast<std::size_t>(benchWidth));
    for (auto _ : state) {
        for (std::int32_t y = 0; y < benchRows; ++y) {
            // The way recolours in place, so each row is copied afresh; otherwise later iterations
            // would meet colours already replaced. The copy is part of the measured time.
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(row.size()) * y, row.size(),
                        row.begin());
            runBytesWay(*way, rule, row.data(), benchWidth, 1, 3);
        }
        benchmark::DoNotOptimize(row.data());
    }
    state.SetItemsProcessed(state.iterations() * benchWidth * benchRows);
}

// Each way over rows of Pixels in the table, forced, for the rules it
// serves, with what an image would keep. Arguments as above.
void BM_RecolorPixels(benchmark::State& state, const MatchWay* way) {
    const std::vector<Pixel> pixels = photoRows(255);
    BenchRule bench(state, pixels);
    MatchRule& rule = bench.rule;
    const ImageKeeps keeps(rule);
    if (!servesHere(*way, rule)) {
        state.SkipWithError("the way does not serve this rule here");
        return;
    }
    // Forced after the early return above, so a skipped run leaves the strategy untouched.
    forceMatchStrategy(way->strategy);
    std::vector<Pixel> out(benchWidth);
    for (auto _ : state) {
        for (std::int32_t y = 0; y < benchRows; ++y) {
            recolorPixels(rule, pixels.data() + y * benchWidth, out.data(), benchWidth);
        }
        benchmark::DoNotOptimize(out.data());
    }
    // The setting outlives this function and would otherwise carry over into later benchmarks.
    forceMatchStrategy(MatchStrategy::chosen);
    state.SetItemsProcessed(state.iterations() * benchWidth * benchRows);
}

// Runs during static initialization, before main, so these benchmarks are registered by the time
// main looks for them. The address of each way is kept until its benchmark runs, so the tables
// must outlive this loop.
const bool waysRegistered = [] {
    for (const MatchWay& way : waysOf(RowForm::bytes)) {
        benchmark::RegisterBenchmark((std::string("BM_RecolorBytes/") + way.name).c_str(),
                                     BM_RecolorBytes, &way)
            ->ArgsProduct({{1, 16, 256}, {0, 10}});
    }
    for (const MatchWay& way : waysOf(RowForm::pixels)) {
        if (way.strategy == MatchStrategy::chosen) continue;  // BM_RecolorRow
        benchmark::RegisterBenchmark((std::string("BM_RecolorPixels/") + way.name).c_str(),
                                     BM_RecolorPixels, &way)
            ->ArgsProduct({{1, 16, 256}, {0, 10}});
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
