/*
 * Turns a count and a measured interval into a truncated rate and its decimal text, with "inf"
 * when the interval is not positive.
 */
#include "bexlo/timing.h"

#include <cstdio>

namespace bexlo {

bool speed_value(int64_t count, int64_t ms, int64_t factor, int64_t& speed)
{
    if (ms <= 0)
        return false;
    // Division comes before multiplication, so 999 over 1000 ms gives 0.
    speed = factor * (count / ms);
    return true;
}

void speed_text(char out[speed_text_size], int64_t count, int64_t ms, int64_t factor)
{
    int64_t speed = 0;
    if (speed_value(count, ms, factor, speed))
        std::snprintf(out, speed_text_size, "%lld", static_cast<long long>(speed));
    else
        std::snprintf(out, speed_text_size, "inf");
}

} // namespace bexlo
