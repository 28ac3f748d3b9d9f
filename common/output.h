// The output pair of a program: the console (stdout) and the transcript file.
// Every text is a printf format; most lines go to both, some to one only.
#pragma once

#include <cstdio>

namespace mtd {

struct out_pair {
    FILE* con = stdout;       // console
    FILE* tr = nullptr;       // transcript; writes to it are skipped while null
};

// printf-style writes: to both outputs, to the transcript only, to the
// console only.  Each output gets the same formatted text.
void out_both(out_pair& o, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void out_tr(out_pair& o, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void out_con(out_pair& o, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Flushes both outputs.
void out_flush(out_pair& o);

} // namespace mtd
