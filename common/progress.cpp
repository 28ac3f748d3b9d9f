#include "common/progress.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace mtd {

void progress_start(progress_line& pl)
{
    pl = progress_line{};
    pl.enabled = isatty(STDERR_FILENO) == 1;
}

bool progress_due(const progress_line& pl, const run_clock& clk)
{
    return pl.enabled && elapsed_ms(clk) - pl.last_ms >= 250;
}

void progress_show(progress_line& pl, const run_clock& clk, const char* fmt, ...)
{
    if (!pl.enabled)
        return;
    char text[160];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (n >= static_cast<int>(sizeof text))
        n = sizeof text - 1;
    // Pad with blanks over the rest of a longer previous line.
    std::fprintf(stderr, "\r%s%*s", text, pl.width > n ? pl.width - n : 0, "");
    std::fflush(stderr);
    pl.width = n;
    pl.shown = true;
    pl.last_ms = elapsed_ms(clk);
}

void progress_clear(progress_line& pl)
{
    if (!pl.enabled || !pl.shown)
        return;
    std::fprintf(stderr, "\r%*s\r", pl.width, "");
    std::fflush(stderr);
    pl.shown = false;
    pl.width = 0;
}

} // namespace mtd
