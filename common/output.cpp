/*
 * Writes printf-style text and raw bytes to the console, the transcript or side files, and checks
 * every write, flush and close. Only the first failure is kept in the pair's write_failure, and
 * report_write_failure prints it. Text bound for the console first lets the progress line yield.
 */
#include "common/output.h"

#include "common/progress.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace mtd {

namespace {

// Console text: the progress line sharing the terminal goes first.
void before_console(out_pair& o)
{
    if (o.progress)
        progress_yield(*o.progress);
}

void write_fmt(out_pair& o, FILE* f, const char* name, const char* fmt, va_list ap)
{
    if (f == o.con)
        before_console(o);
    // errno is cleared so that a failure reports this write's reason rather than an older one.
    errno = 0;
    if (std::vfprintf(f, fmt, ap) < 0 || std::ferror(f))
        note_write_failure(o.fail, name, errno);
}

} // namespace

void note_write_failure(write_failure& w, const char* name, int err)
{
    // The first failure wins; a later one changes nothing.
    if (w.name)
        return;
    w.name = name ? name : "an output file";
    // A failure with errno 0, such as a short write, is recorded as EIO.
    w.err = err != 0 ? err : EIO;
}

void out_both(out_pair& o, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (o.con) {
        va_list aq;
        // vfprintf consumes a va_list, so the console gets a copy and the transcript still gets
        // the untouched ap.
        va_copy(aq, ap);
        write_fmt(o, o.con, o.con_name, fmt, aq);
        va_end(aq);
    }
    if (o.tr)
        write_fmt(o, o.tr, o.tr_name, fmt, ap);
    va_end(ap);
}

void out_tr(out_pair& o, const char* fmt, ...)
{
    if (!o.tr)
        return;
    va_list ap;
    va_start(ap, fmt);
    write_fmt(o, o.tr, o.tr_name, fmt, ap);
    va_end(ap);
}

void out_con(out_pair& o, const char* fmt, ...)
{
    if (!o.con)
        return;
    va_list ap;
    va_start(ap, fmt);
    write_fmt(o, o.con, o.con_name, fmt, ap);
    va_end(ap);
}

void out_file(out_pair& o, FILE* f, const char* name, const char* fmt, ...)
{
    if (!f)
        return;
    va_list ap;
    va_start(ap, fmt);
    write_fmt(o, f, name, fmt, ap);
    va_end(ap);
}

void out_vfile(out_pair& o, FILE* f, const char* name, const char* fmt, va_list ap)
{
    if (f)
        write_fmt(o, f, name, fmt, ap);
}

void out_bytes(out_pair& o, FILE* f, const char* name, const char* data, size_t size)
{
    if (!f || size == 0)
        return;
    if (f == o.con)
        before_console(o);
    errno = 0;
    if (std::fwrite(data, 1, size, f) != size || std::ferror(f))
        note_write_failure(o.fail, name, errno);
}

bool out_check(out_pair& o, FILE* f, const char* name)
{
    if (!f)
        return true;
    errno = 0;
    const bool ok = std::fflush(f) == 0 && !std::ferror(f);
    if (!ok)
        note_write_failure(o.fail, name, errno);
    return ok;
}

void out_flush(out_pair& o)
{
    out_check(o, o.con, o.con_name);
    out_check(o, o.tr, o.tr_name);
}

void out_close(out_pair& o, FILE*& f, const char* name)
{
    if (!f)
        return;
    // Flushing first records a buffered write's failure before fclose hides it.
    out_check(o, f, name);
    errno = 0;
    if (std::fclose(f) != 0)
        note_write_failure(o.fail, name, errno);
    // f is cleared so that a second out_close on the same file is skipped.
    f = nullptr;
}

void report_write_failure(const out_pair& o, const char* program)
{
    if (!o.fail.name)
        return;
    std::fprintf(stderr, "%s: cannot write %s: %s\n", program, o.fail.name, std::strerror(o.fail.err));
}

void guard_std_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        // Only a descriptor that fcntl reports as EBADF is closed; any other result leaves it
        // alone.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open takes the lowest free descriptor, so n is usually fd itself; otherwise it is moved
        // there.
        if (n >= 0 && n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
}

} // namespace mtd
