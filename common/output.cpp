#include "common/output.h"

#include <cstdarg>

namespace mtd {

void out_both(out_pair& o, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (o.con) {
        va_list aq;
        va_copy(aq, ap);
        std::vfprintf(o.con, fmt, aq);
        va_end(aq);
    }
    if (o.tr)
        std::vfprintf(o.tr, fmt, ap);
    va_end(ap);
}

void out_tr(out_pair& o, const char* fmt, ...)
{
    if (!o.tr)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(o.tr, fmt, ap);
    va_end(ap);
}

void out_con(out_pair& o, const char* fmt, ...)
{
    if (!o.con)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(o.con, fmt, ap);
    va_end(ap);
}

void out_flush(out_pair& o)
{
    if (o.con)
        std::fflush(o.con);
    if (o.tr)
        std::fflush(o.tr);
}

} // namespace mtd
