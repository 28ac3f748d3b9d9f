// Information source, concatenation parity and convolutional encoder.
#include "tilmar/kernel/kernel.h"
#include "tilmar/kernel/words.h"
#include "tilmar/program.h"

namespace tilmar {

namespace {

// Information mode 2 cycles through these 29 values.
constexpr int32_t info_pattern[29] = {7,  13, 0,  1,  40, 1,  1,  1,  20, 0,
                                      31, 41, 50, 70, 21, 10, 41, 50, 31, 1,
                                      20, 31, 1,  50, 61, 301, 20, 30, 30};

// The symbols of one step, information words from w.
template <class W>
void draw_information_with(program& g, W& w)
{
    kernel_state& k = g.k;
    const tilmar_params& p = g.p;
    const int32_t t = k.t;
    const int32_t mask = k.qmask;
    int32_t* row = k.info_sym[t];
    for (int i = 0; i < k.nk; ++i) {
        k.cycle += 1;
        if (k.cycle > k.nq - 3)
            k.cycle = 1;
        const int32_t r = w.next() & mask;
        switch (p.infind) {
        case 0:
            row[i] = 0;
            break;
        case 1:
            row[i] = 1;
            break;
        case 2:
            k.pat_index += 1;
            if (k.pat_index > 29)
                k.pat_index = 1;
            row[i] = info_pattern[k.pat_index - 1] & mask;
            break;
        case 3: {
            const uint32_t v = static_cast<uint32_t>(k.run_value) + static_cast<uint32_t>(r);
            row[i] = static_cast<int32_t>(v & static_cast<uint32_t>(mask));
            k.run_value = static_cast<int32_t>((2u * v) & static_cast<uint32_t>(mask));
            break;
        }
        case 4:
            row[i] = k.cycle & mask;
            break;
        default:
            break; // the slot keeps its contents
        }
        if (i == k.nk - 1 && p.mbmod > 0 && k.md2_pos[t] == p.md2l) {
            // the block's last symbol: sum of the block's other symbols
            row[i] = 0;
            int64_t last = static_cast<int64_t>(t) + k.parity_rows - 1;
            if (last > window_rows - 1)
                last = window_rows - 1;
            uint32_t sum = 0;
            for (int64_t rr = t; rr <= last; ++rr)
                for (int b = 0; b < k.nk; ++b)
                    sum += static_cast<uint32_t>(k.info_sym[rr][b]);
            row[i] = static_cast<int32_t>(sum & static_cast<uint32_t>(mask));
        }
        k.info_total += row[i];
    }
}

} // namespace

void next_block_position(program& g)
{
    kernel_state& k = g.k;
    k.md2_count += 1;
    if (k.md2_count > g.p.md2l)
        k.md2_count = 1;
    k.md2_pos[k.t] = k.md2_count;
}

void draw_information(program& g)
{
    plain_words w{g.gens.info_gen};
    draw_information_with(g, w);
}

void draw_information_fast(program& g)
{
    buffered_words w{g.k.info_draws};
    draw_information_with(g, w);
}

void encode(program& g)
{
    kernel_state& k = g.k;
    const int32_t t = k.t;
    for (int j = 0; j < k.nr; ++j) {
        uint32_t s = 0;
        for (int i = 0; i < k.nk; ++i) {
            const int32_t n = k.tap_n[i][j];
            const int32_t* d = k.tap_d[i][j];
            for (int q = 0; q < n; ++q)
                s += static_cast<uint32_t>(k.info_sym[t + d[q]][i]);
        }
        const int32_t ps = static_cast<int32_t>(s & static_cast<uint32_t>(k.qmask));
        k.par_sum[t][j] = ps;
        k.synd[t][j] = k.nq - ps;
    }
}

void coder_trace(program& g)
{
    kernel_state& k = g.k;
    mtd::out_pair& o = g.out;
    const int32_t t = k.t;
    const int m = k.mc4[0];
    out_tr(o, "\n\n   QQ  ========================  coder = %d         ", m);
    const char* heads[4] = {"\n i0   ", "\n i1   ", "\n  v0  ", "\n  v1  "};
    for (int line = 0; line < 4; ++line) {
        out_tr(o, "%s", heads[line]);
        const int slot = line & 1;
        for (int d = 1; d <= 30; ++d)
            out_tr(o, "%3d", line < 2 ? k.info_sym[t + d][slot] : k.par_sum[t + d][slot]);
        out_tr(o, line < 2 ? " k=%d    mc4[0]=%d - Q-inf" : " k=%d    mc4[0]=%d - Q-checks",
               slot, m);
    }
}

} // namespace tilmar
