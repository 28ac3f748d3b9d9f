// Program-wide state of bexlo shared by its phases: the parameters of
// "bexlod.c" and what the channel model leaves for the simulation.
#pragma once

#include <cstdint>

namespace bexlo {

constexpr int32_t nrows = 14400000;   // rows of every symbol plane
constexpr int32_t nbeg = 50000;       // first encoded row

// Every key of "bexlod.c", in reading order.
struct bexlo_params {
    int32_t code = 0;
    int32_t kst = 0;
    int32_t kst1 = 0;
    int32_t rti = 0;
    int32_t infind = 0;
    int32_t ndkdd = 0;
    int32_t iterat = 0;
    int32_t nk = 0;
    int32_t nr = 0;
    double AN = 0.0;
    int32_t nnmod = 0;
    int32_t decp[20] = {};
    int32_t nmst[20] = {};
    int32_t nwwb[20] = {};
    int32_t kpr[8][6][6] = {};   // [plane][i][r]: plane 1 tap count, planes 2.. delays
    int32_t lim88 = 0;
    int32_t kpr40 = 0;
};

// What the channel model leaves for the noise phase.
struct channel_out {
    int32_t bounds[17] = {};   // cumulative cell probabilities in millionths, entries 1..16
    int32_t MPCH = 0;          // hard-decision error probability in millionths
};

} // namespace bexlo
