// The information source: the information modes and the concatenation
// block, reference form (generator stepped call by call) and fast form
// (buffered draws) side by side.
#pragma once

#include "common/gen.h"
#include "common/gen_fast.h"
#include "tilmar/kernel/plan.h"
#include "tilmar/kernel/window.h"

#include <cstdint>

namespace tilmar {

struct source_state {
    int32_t md2_count = 0;      // block counter 1..md2l (0 at run start)
    int32_t pat_index = 0;      // information mode 2: pattern index 1..29
    int32_t run_value = 0;      // information mode 3: running value
    int32_t cycle = 1;          // information mode 4: cycle counter 1..NQ-3 (1 at pass start)
    int64_t info_total = 0;     // sum of all information symbols since program start
    mtd::gen_draws info_draws;  // fast form: buffered info_gen steps
};

// Run start: block counter, pattern index and running value to 0 (the
// cycle counter is the pass's, the total the program's).
void source_start(source_state& src);

// The concatenation counter advances (wrapping above md2l to 1) and marks
// row t with it.
inline void next_block_position(source_state& src, window_state& win, const run_plan& plan)
{
    src.md2_count += 1;
    if (src.md2_count > plan.md2l)
        src.md2_count = 1;
    win.md2_pos[win.t] = src.md2_count;
}

// The information symbols of row t, words from info_gen (reference) or
// from src.info_draws (fast).
void draw_information(source_state& src, window_state& win, const run_plan& plan, mtd::shift_gen& info_gen);
void draw_information_fast(source_state& src, window_state& win, const run_plan& plan);

// The information symbols of `steps` steps ahead, from src.info_draws, into
// out[x * nk + i] (step x, branch i), added to the total: for a run without
// the concatenation parity, NQ at most 256 and an information mode 0..4.
void draw_information_steps(source_state& src, const run_plan& plan, int32_t steps, uint8_t* out);

} // namespace tilmar
