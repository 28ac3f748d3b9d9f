// The convolutional encoder and its trace.
#include "tilmar/kernel/encoder.h"

namespace tilmar {

// For each check branch j, sums the information symbols of every branch i at rows t + d over that
// pair's taps. It keeps the masked sum as par_sum[t][j] and stores nq minus it as synd[t][j]. For
// example, nq 2, mask 1 and sum 3 give parity 1 and syndrome 1.
void encode(window_state& win, const run_plan& plan)
{
    const int32_t t = win.t;
    for (int j = 0; j < plan.nr; ++j) {
        // The sum is unsigned, so wraparound is defined and the low bits the mask keeps stay
        // exact.
        uint32_t s = 0;
        for (int i = 0; i < plan.nk; ++i) {
            const int32_t n = plan.tap_n[i][j];
            const int32_t* d = plan.tap_d[i][j];
            for (int q = 0; q < n; ++q)
                s += static_cast<uint32_t>(win.info_sym[t + d[q]][i]);
        }
        const int32_t ps = static_cast<int32_t>(s & static_cast<uint32_t>(plan.qmask));
        win.par_sum[t][j] = ps;
        win.synd[t][j] = plan.nq - ps;
    }
}

// Forms the same sums from each check branch's flat tap list (code_d, code_i from code_start over
// code_len). It reads cells at row_pos place times stride plus slot.
void encode_fast(window_state& win, const run_plan& plan)
{
    const int64_t S = win.synd.stride;
    const int32_t* pos = win.row_pos + win.t; // rows t + d
    const int32_t* info = win.info_sym.cell;
    int32_t* par = win.par_sum[win.t];
    int32_t* sy = win.synd[win.t];
    const uint32_t mask = static_cast<uint32_t>(plan.qmask);
    for (int j = 0; j < plan.nr; ++j) {
        const int32_t* d = plan.code_d + plan.code_start[j];
        const int32_t* i = plan.code_i + plan.code_start[j];
        uint32_t s = 0;
        for (int x = 0; x < plan.code_len[j]; ++x)
            s += static_cast<uint32_t>(info[pos[d[x]] * S + i[x]]);
        const int32_t ps = static_cast<int32_t>(s & mask);
        par[j] = ps;
        sy[j] = plan.nq - ps;
    }
}

// Prints four lines of the 30 rows t+1..t+30: information slots 0 and 1, then parity slots 0 and
// 1. line & 1 picks the slot, and each line ends with that slot and m.
void coder_trace(const window_state& win, int32_t m, mtd::out_pair& o)
{
    const int32_t t = win.t;
    out_tr(o, "\n\n   QQ  ========================  coder = %d         ", m);
    const char* heads[4] = {"\n i0   ", "\n i1   ", "\n  v0  ", "\n  v1  "};
    for (int line = 0; line < 4; ++line) {
        out_tr(o, "%s", heads[line]);
        const int slot = line & 1;
        for (int d = 1; d <= 30; ++d)
            out_tr(o, "%3d", line < 2 ? win.info_sym[t + d][slot] : win.par_sum[t + d][slot]);
        out_tr(o, line < 2 ? " k=%d    mc4[0]=%d - Q-inf" : " k=%d    mc4[0]=%d - Q-checks",
               slot, m);
    }
}

} // namespace tilmar
