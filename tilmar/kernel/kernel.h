// The simulation kernel of tilmar: symbol window, information source and
// encoder, channel, multithreshold decoder, run counters.
#pragma once

#include <cstdint>

namespace tilmar {

// Everything a simulation run works on (window, counters, error places).
struct kernel_state {
    int32_t mc4[126] = {};
};

} // namespace tilmar
