#include "common/progress.h"

#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace mtd {

namespace {

// Terminal controls for the line below the console's: save the cursor,
// one line down (scrolling if needed, column kept), to column 0, erase the
// line; and back to the saved cursor.
constexpr char below_begin[] = "\0337\033D\r\033[K";
constexpr char below_end[] = "\0338";

bool same_terminal(int a, int b)
{
    if (isatty(a) != 1 || isatty(b) != 1)
        return false;
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

} // namespace

void progress_start(progress_line& pl)
{
    pl = progress_line{};
    pl.enabled = isatty(STDERR_FILENO) == 1;
    pl.shares_console = pl.enabled && same_terminal(STDOUT_FILENO, STDERR_FILENO);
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
    if (pl.shares_console) {
        // The console's text first, so the cursor stands at its end; the
        // index down and back up makes sure a line below exists.
        std::fflush(stdout);
        std::fprintf(stderr, "\033D\033M%s%s%s", below_begin, text, below_end);
    } else {
        // Pad with blanks over the rest of a longer previous line.
        std::fprintf(stderr, "\r%s%*s", text, pl.width > n ? pl.width - n : 0, "");
    }
    std::fflush(stderr);
    pl.width = n;
    pl.shown = true;
    pl.last_ms = elapsed_ms(clk);
}

void progress_clear(progress_line& pl)
{
    if (!pl.enabled || !pl.shown)
        return;
    if (pl.shares_console)
        std::fprintf(stderr, "%s%s", below_begin, below_end);
    else
        std::fprintf(stderr, "\r%*s\r", pl.width, "");
    std::fflush(stderr);
    pl.shown = false;
    pl.width = 0;
}

void progress_yield(progress_line& pl)
{
    if (!pl.shares_console || !pl.shown)
        return;
    std::fflush(stdout);
    progress_clear(pl);
    pl.last_ms = -1000;
}

} // namespace mtd
