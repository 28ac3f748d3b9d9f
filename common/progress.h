// One progress line on stderr, rewritten in place at most four times a
// second and erased at the end.  Only when stderr is a terminal: otherwise
// nothing is ever written, so the console output and the files stay as they
// are.
//
// When stdout is the same terminal, the console's last line usually ends
// without a line end, so the progress line is drawn on the screen line below
// it (the cursor saved and restored around it) and erased before any console
// text (progress_yield); it comes back at its next update.
#pragma once

#include <cstdint>

#include "common/clock.h"

namespace mtd {

struct progress_line {
    bool enabled = false;     // stderr is a terminal
    bool shown = false;       // a line is on the screen
    int64_t last_ms = -1000;  // time of the last rewrite
    int width = 0;            // length of the line on the screen
    bool shares_console = false;  // stdout is the same terminal
};

// Decides once whether stderr is a terminal.
void progress_start(progress_line& pl);

// True when a rewrite is due (enabled and 250 ms since the last one).
// Cheap enough to call every few thousand steps.
bool progress_due(const progress_line& pl, const run_clock& clk);

// Rewrites the line with the printf-formatted text.
void progress_show(progress_line& pl, const run_clock& clk, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Erases the line, if one is shown.
void progress_clear(progress_line& pl);

// Before console text: erases the line when it shares the console's
// terminal, and makes its next update due at once.
void progress_yield(progress_line& pl);

} // namespace mtd
