/*
 * Derives the code's figures from the tap table kpr and lists its tables to the transcript. In
 * kpr, plane 1 holds each pair's tap count n, and planes 2 to n+1 hold its tap delays.
 * form_start_weights and form_code_figures read the counts as read. adapt_tap_counts then
 * overwrites them with massJw, so every later call sees the adapted counts. On each pass,
 * pass_schedule bounds the decision delays npdcr, and form_slide_len and form_jseq read those
 * bounded delays.
 */
#include "tilmar/code.h"
#include "tilmar/kernel/param_vector.h"

#include <algorithm>

namespace tilmar {

using mtd::out_both;
using mtd::out_con;
using mtd::out_tr;

void list_kpr(mtd::out_pair& o, const code_desc& c)
{
    out_tr(o, "\n ++++--- kpr  pol total ----++");
    // The listing always covers 40 x 40 pairs, whatever nk and nr are; kpr_row prints planes 1 to
    // 17 of each pair.
    for (int i = 0; i < 40; ++i) {
        out_tr(o, "\n ");
        for (int j = 0; j < 40; ++j)
            kpr_row(o, o.tr, o.tr_name, c, i, j);
    }
}

void kpr_row(mtd::out_pair& o, FILE* f, const char* name, const code_desc& c, int i, int j)
{
    // Plane p of pair (i, j), cast so that each argument matches a %d.
    const auto k = [&](int p) { return static_cast<int>(c.kpr[p][i][j]); };
    mtd::out_file(o, f, name, "\n %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d ", k(1), k(2), k(3), k(4), k(5),
                  k(6), k(7), k(8), k(9), k(10), k(11), k(12), k(13), k(14), k(15), k(16), k(17));
}

void list_jarr(mtd::out_pair& o, const code_desc& c)
{
    out_tr(o, "\n ++++--- jarr  pol  variations  ----++");
    // Column by column: line col lists jarr[0..39][col].
    for (int col = 0; col < 40; ++col) {
        out_tr(o, "\n ");
        for (int i = 0; i < 40; ++i)
            out_tr(o, "%d ", c.jarr[i][col]);
    }
}

void form_start_weights(mtd::out_pair& o, const tilmar_params& p, code_desc& c)
{
    out_tr(o, "\n -=-=1-=-=-  INF  Weight  spectre  -=-=-==1=-=-=-");
    out_tr(o, "\n -=-=-=-=-  INF  start pol branch J    -=-=-===-=-=- p-ch=%d/1000", p.nnpp);
    for (int i = 1; i <= p.nk; ++i) {
        out_both(o, "\n ");
        int32_t w = 0;
        for (int j = 0; j < p.nr; ++j)
            w += c.kpr[1][i - 1][j];
        // The sum of branch i's tap counts; for example, counts 2, 3 and 1 give W = 6.
        c.start_weight[i - 1] = w;
        out_tr(o, "------ i=%d ====== W=%d", i, w);
        out_con(o, " --------- i=%d ====== W=%d", i, w);
    }
}

void list_massJw(mtd::out_pair& o, const tilmar_params& p, const code_desc& c)
{
    out_tr(o, "\n ++++--- massJw  start  weights ----++");
    for (int j = 0; j < p.nr; ++j) {
        out_tr(o, "\n ");
        for (int i = 0; i < p.nk; ++i)
            out_tr(o, "%d ", c.massJw[i][j]);
    }
}

void form_code_figures(mtd::out_pair& o, const tilmar_params& p, code_desc& c)
{
    int32_t d = 1000;
    int32_t length = 0;
    for (int i = 0; i < p.nk; ++i) {
        // Starts at 1, so d is one more than the smallest total tap count of any branch; d stays
        // 1000 when nk is 0.
        int32_t w = 1;
        for (int j = 0; j < p.nr; ++j) {
            const int32_t n = c.kpr[1][i][j];
            w += n;
            if (n > 0)
                length = std::max(length, 1 + c.kpr[n + 1][i][j]);
        }
        d = std::min(d, w);
    }
    c.d = d;
    c.length = length;
    out_tr(o, "\n  code d=%d length=%d", d, length);
    out_con(o, "  code d=%d length=%d", d, length);
}

void adapt_tap_counts(mtd::out_pair& o, const tilmar_params& p, code_desc& c, dp_state& dp)
{
    out_tr(o, "\n \n --w1---adapted polinomes--w1-- \n --KPR weghts start corr  --nnpp=%d-\n", p.nnpp);
    out_tr(o, "\n -12=adapted polinomes=21- ");
    for (int j = 0; j < p.nr; ++j) {
        out_tr(o, "\n ");
        for (int i = 0; i < p.nk; ++i) {
            // Only plane 1 is overwritten; the delay planes keep the values as read.
            c.kpr[1][i][j] = c.massJw[i][j];
            out_tr(o, " %d", c.kpr[1][i][j]);
        }
    }
    if (p.jcheck > 0)
        for (int j = 0; j < kdp_layout::tap_rows_set_up; ++j)
            for (int i = 0; i < kdp_layout::tap_row; ++i)
                dp.kdp[kdp_layout::tap_count_at(i, j)] = c.kpr[1][i][j];
}

void bound_delay_values(int32_t npdcr[101], int32_t b)
{
    npdcr[0] = 1;
    // Runs forward, so each gap is measured from the already bounded value: with b = 5, delays 10,
    // 30, 31 become 10, 15, 20.
    for (int k = 0; k <= 97; ++k)
        if (static_cast<int64_t>(npdcr[k + 2]) - npdcr[k + 1] >= b)
            npdcr[k + 2] = npdcr[k + 1] + b;
}

void bound_delays(const tilmar_params& p, code_desc& c)
{
    bound_delay_values(c.npdcr, p.md2l + c.length + 2);
}

void pass_schedule(mtd::out_pair& o, const tilmar_params& p, code_desc& c)
{
    bound_delays(p, c);
    out_tr(o, " \n  1-st decoder  npdcr[0]=%d  npdcr[1]=%d    npdcr[2]=%d         ",
           c.npdcr[0], c.npdcr[1], c.npdcr[2]);
    out_both(o, " \n  slide length is       %d bits    ", 237900 - c.npdcr[p.itert]);
}

int32_t form_slide_len(const tilmar_params& p, code_desc& c)
{
    c.slide_len = 2 * (119002 - c.length) - c.npdcr[p.itert];
    return c.slide_len;
}

void form_jseq(const tilmar_params& p, code_desc& c)
{
    for (int r = 0; r < 100; ++r)
        for (int col = 0; col < 100; ++col)
            c.jseq[r][col] = 0;
    for (int m = 1; m <= p.itert; ++m)
        for (int i = 0; i < p.nk; ++i)
            for (int j = 0; j < p.nr; ++j) {
                // At most 16 taps are counted, which keeps plane 2 + e within 17.
                const int32_t n = std::min(c.kpr[1][i][j], 16);
                for (int e = 0; e < n; ++e)
                    if (c.npdcr[m] - c.kpr[2 + e][i][j] >= 0)
                        ++c.jseq[2 + m][i];
            }
    for (int i = 0; i < p.nk; ++i)
        c.jseq[0][i] = i + 1;
}

} // namespace tilmar
