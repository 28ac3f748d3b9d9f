// Syndrome formation.
#include "tilmar/kernel/syndrome.h"

namespace tilmar {

// Component j starts from the value already in synd[t][j] and adds the received symbol of branch i
// at row t + d for every tap (i, j) of delay d; with NQ = 4, a stored 3 and taps reading 2 and 3,
// s = 8, then 12 and 12 AND 3 = 0.
int32_t form_syndrome(window_state& win, const run_plan& plan)
{
    const int32_t t = win.t;
    int32_t nonzero = 0;
    for (int j = 0; j < plan.nr; ++j) {
        uint32_t s = static_cast<uint32_t>(win.synd[t][j]);
        for (int i = 0; i < plan.nk; ++i) {
            const int32_t n = plan.tap_n[i][j];
            const int32_t* d = plan.tap_d[i][j];
            for (int q = 0; q < n; ++q)
                s += static_cast<uint32_t>(win.recv_sym[t + d[q]][i]);
        }
        const int32_t v = static_cast<int32_t>((s + static_cast<uint32_t>(plan.nq)) &
                                               static_cast<uint32_t>(plan.qmask));
        win.synd[t][j] = v;
        if (v != 0)
            nonzero += 1;
    }
    return nonzero;
}

int32_t form_syndrome_fast(window_state& win, const run_plan& plan)
{
    // synd's stride serves the received table too, since window_layout gives all five tables one
    // stride.
    const int64_t S = win.synd.stride;
    // row_pos maps a row to its place in the block, so pos[d] is row t + d.
    const int32_t* pos = win.row_pos + win.t; // rows t + d
    const int32_t* recv = win.recv_sym.cell;
    int32_t* sy = win.synd[win.t];
    const uint32_t nq = static_cast<uint32_t>(plan.nq), mask = static_cast<uint32_t>(plan.qmask);
    int32_t nonzero = 0;
    for (int j = 0; j < plan.nr; ++j) {
        const int32_t* d = plan.code_d + plan.code_start[j];
        const int32_t* i = plan.code_i + plan.code_start[j];
        uint32_t s = static_cast<uint32_t>(sy[j]);
        for (int x = 0; x < plan.code_len[j]; ++x)
            s += static_cast<uint32_t>(recv[pos[d[x]] * S + i[x]]);
        const int32_t v = static_cast<int32_t>((s + nq) & mask);
        sy[j] = v;
        nonzero += v != 0;
    }
    return nonzero;
}

} // namespace tilmar
