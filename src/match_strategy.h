#pragma once

// How recolorRow finds each pixel's pair. It chooses on every call from the
// pairs and the row; tests force each strategy in turn to compare it with
// the plain loop. A forced strategy that cannot serve a call (a scan of a
// few exact colours given many, or a tolerance) leaves that call to the
// plain loop.
enum class MatchStrategy {
    chosen,         // what recolorRow picks
    plain,          // every pair in order, for every pixel
    exactFew,       // a vector scan for up to four exact colours
    exactHashed,    // a hash table of the old colours
    exactFiltered,  // the table behind a filter most pixels miss (old colours of 8-bit samples)
    grid,           // a grid over the colour cube listing the pairs that reach each cell
    cells,          // finer cells listing their candidates, built as pixels need them (AVX2, 8-bit)
};

void forceMatchStrategy(MatchStrategy strategy);
