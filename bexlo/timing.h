// Speeds of the encoder and the decoder.
//
// Coder speed = 100 * (inftot / coding ms): information symbols generated per
// millisecond of encoding, times 100.  Decoder speed = 1000 * ((2 * ndkdd) /
// decoding ms): two symbols a decoded row per millisecond, times 1000 (per
// second).  The divisions truncate; the products are formed in 64 bits, so
// they never wrap.  A measured interval of 0 ms has no speed: the text is
// then "inf".
#pragma once

#include <cstdint>

namespace bexlo {

constexpr int speed_text_size = 24;

// factor * (count / ms), the division truncated; false when ms is 0 or less.
bool speed_value(int64_t count, int64_t ms, int64_t factor, int64_t& speed);

// The speed as decimal text, or "inf" when ms is 0 or less.
void speed_text(char out[speed_text_size], int64_t count, int64_t ms, int64_t factor);

inline void coder_speed_text(char out[speed_text_size], int32_t inftot, int64_t ms)
{
    speed_text(out, inftot, ms, 100);
}

inline void decoder_speed_text(char out[speed_text_size], int32_t ndkdd, int64_t ms)
{
    speed_text(out, 2 * static_cast<int64_t>(ndkdd), ms, 1000);
}

} // namespace bexlo
