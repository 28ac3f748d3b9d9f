/*
 * Writes the reports that close a pass: spectra_report sends the kdp/nzp marks and the tap tables
 * to "Nkdpt.c" and the transcript, and result_report sends rates, counter tables, branch weights
 * and error places to the console, the transcript, "graft.c" and "graftt.c". Both only read the
 * parameters, the code description, the optimiser state and the kernel's results (through
 * results(g.k)); nothing here changes them. Side files go through out_file, so a file that is not
 * open is skipped while the console and transcript copies are still written. pass_reports runs the
 * two in a fixed order: spectra first, then results.
 */
#include "tilmar/reports.h"
#include "tilmar/code.h"
#include "tilmar/kernel/param_vector.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace tilmar {

using mtd::out_both;
using mtd::out_con;
using mtd::out_tr;

namespace {

// The name of one of the program's outputs, for a write-failure message.
const char* output_name(const program& g, FILE* f)
{
    // The transcript is matched first, so if it shares a FILE* with another output, its name is
    // the one reported.
    if (f == g.out.tr)
        return g.out.tr_name;
    if (f == g.out.con)
        return g.out.con_name;
    if (f == g.graft)
        return "graft.c";
    if (f == g.graftt)
        return "graftt.c";
    if (f == g.nkdpt)
        return "Nkdpt.c";
    // Any other stream, such as graftt.c, gets this generic name in a write-failure message.
    return "an output file";
}

// Writes to one of the side files (or the transcript); skipped while the
// file is not open, a write failure recorded.
void out_file(program& g, FILE* f, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The variadic arguments go to mtd::out_vfile as a va_list, and the printf format attribute lets
// the compiler check each call's arguments against fmt.
void out_file(program& g, FILE* f, const char* fmt, ...)
{
    // A side file that was never opened is skipped quietly, so every report below can write to
    // g.graft, g.graftt or g.nkdpt without testing it first.
    if (!f)
        return;
    va_list ap;
    va_start(ap, fmt);
    // The name is looked up on each call, so a failure message names the output that failed rather
    // than a fixed file.
    mtd::out_vfile(g.out, f, output_name(g, f), fmt, ap);
    va_end(ap);
}

// The iteration numbers 1..itert, each as "%7d", to the console and the
// transcript.
void iteration_numbers(program& g)
{
    // Starts at 1 and prints itert numbers; the counter rows below start at index 0 and are
    // itert+4 wide, so these headings do not line up column for column with them.
    for (int k = 1; k <= g.p.itert; ++k)
        out_both(g.out, "%7d", k);
}

// A counter row: x[0..itert+3], each as "%7d".
void row_con(program& g, const int32_t* x)
{
    // Reads x[0] to x[itert+3], that is itert+4 values (with itert=3, seven columns), so every
    // counter array passed here must have at least that many entries.
    for (int k = 0; k <= g.p.itert + 3; ++k)
        out_con(g.out, "%7d", x[k]);
}

void row_tr(program& g, const int32_t* x)
{
    for (int k = 0; k <= g.p.itert + 3; ++k)
        out_tr(g.out, "%7d", x[k]);
}

void zero_row_tr(program& g)
{
    for (int k = 0; k <= g.p.itert + 3; ++k)
        out_tr(g.out, "%7d", 0);
}

// Tap-count table nk x nr: a line per check branch, " %d" per branch.
void tap_count_table(FILE* f, program& g)
{
    // Only plane 1 of kpr is printed, one line per check branch j (nr lines) with the nk branches'
    // counts on it, the same layout pass_body uses for its control listing.
    for (int j = 0; j < g.p.nr; ++j) {
        out_file(g, f, "\n ");
        for (int i = 0; i < g.p.nk; ++i)
            out_file(g, f, " %d", g.c.kpr[1][i][j]);
    }
}

// Tap table 40 x 20 with all 17 planes.
void tap_table(FILE* f, program& g)
{
    // The name is looked up once for the whole table, because kpr_row takes it directly instead of
    // going through out_file.
    const char* name = output_name(g, f);
    for (int i = 0; i < 40; ++i) {
        out_file(g, f, "\n ");
        for (int j = 0; j < 20; ++j)
            kpr_row(g.out, f, name, g.c, i, j);
    }
}

// Takes the error count from the kernel's result view, so the spectra and result reports give the
// same figure that pass_body stored in err_dec.
int32_t err_dec_of(const program& g)
{
    return results(g.k).cnt.last_errors();
}

} // namespace

float channel_rate(const program& g)
{
    const counter_state& cnt = results(g.k).cnt;
    // The division is done in float after converting each counter, so no integer truncation
    // happens; mc4[0] is the total counter that forms the denominator of both rates.
    return static_cast<float>(cnt.mc4[1]) / static_cast<float>(cnt.mc4[0]);
}

float decoded_rate(const program& g)
{
    // Symbols up to the last decision place, npdcr[itert] on each of the nk branches, are taken
    // off the total. For example, mc4[0]=100000, nk=4 and npdcr[itert]=500 give 98000 decided
    // symbols.
    const int32_t decided = results(g.k).cnt.mc4[0] - g.p.nk * g.c.npdcr[g.p.itert];
    return static_cast<float>(err_dec_of(g)) / static_cast<float>(decided);
}

float md2_loss(int32_t N2)
{
    const double n = N2;
    // The result is in decibels and is negative for N2 > 1. For example, N2=10 gives
    // 10*log10(0.9), about -0.458; N2=1 gives log10(0), which is minus infinity.
    return static_cast<float>(10.0 * std::log10((n - 1.0) / n));
}

void spectra_report(program& g)
{
    const int32_t nnpp = g.p.nnpp;
    FILE* K = g.nkdpt;
    out_tr(g.out, "\n -=-=-=-=- final print p-ch=%d  -=- itert=%d  -=--", nnpp, g.p.itert);
    out_tr(g.out, "\n -=-=-=-=- before=%d  -=- new result=%d  -=- ", g.dp.errbefore, err_dec_of(g));
    out_tr(g.out, "\n -=-=-=-=- final p_dec=%f  -=- itert=%d  -=- ", static_cast<double>(channel_rate(g)),
           g.p.itert);
    out_tr(g.out, "\n - decoder with  %d   iterations", g.p.itert);

    out_tr(g.out, "\n ===--------results----------------====");
    out_tr(g.out, "\n ------- KDP spectre start ----------------------nnpp=%d -------\n", nnpp);
    // The KDP start and end banners in "Nkdpt.c" enclose no values; the marks are listed further
    // down, followed by the NZP end banner.
    out_file(g, K, "\n ------- KDP spectre start ------------------------nnpp=%d -------\n", nnpp);
    out_con(g.out, "\n -------- KDP spectre start ------------------nnpp=%d -------\n", nnpp);
    out_file(g, K, "\n \n -----------------KDP spectre end------------------------nnpp=%d -------\n", nnpp);

    out_file(g, K, "\n \n -----------------KPR weghts start-----------------nnpp=%d -------\n", nnpp);
    out_file(g, K, "\n CHANGES POL RESULTS ");
    out_tr(g.out, "\n -2-CHANGES POL RESULTS -2- ");
    tap_count_table(K, g);
    out_file(g, K, "\n \n -----------------KPR weghts end-----------------------nnpp=%d -------\n", nnpp);
    out_tr(g.out, "\n -22-CHANGES POL RESULTS -22- ");
    tap_count_table(g.out.tr, g);
    out_tr(g.out, "\n \n ------------KPR weghts end---------------nnpp=%d -------\n", nnpp);

    // Marks: 320 lines of 25, in groups of 5, a blank line every 100 values.
    for (int line = 0; line < 320; ++line) {
        // Every fourth line after the first gets an extra line break, so the blank line falls
        // after each 100 values (4 lines of 25).
        if (line > 0 && line % 4 == 0)
            out_file(g, K, "\n  ");
        out_file(g, K, "\n  ");
        for (int grp = 0; grp < 5; ++grp) {
            if (grp > 0)
                out_file(g, K, "    ");
            // The index 25*line+5*grp+v runs through nzp[0] to nzp[7999] in order, so nzp must
            // hold at least 8000 entries.
            for (int v = 0; v < 5; ++v)
                out_file(g, K, "%2d ", g.dp.nzp[25 * line + 5 * grp + v]);
        }
    }
    out_file(g, K, "\n \n -----------------NZP spectre end--------------------nnpp=%d -------\n", nnpp);
    out_tr(g.out, "\n \n -----------------KDP spectre end-----------------------nnpp=%d -------\n", nnpp);

    out_file(g, K, "\n \n -----------------kpr spectre  new start-------------------nnpp=%d -------\n", nnpp);
    out_tr(g.out, "\n ++++--- kpr  pol total ----++");
    // The same 40 x 20 tap table goes first to "Nkdpt.c" (skipped when it is not open) and then to
    // the transcript, each between its own banners.
    tap_table(K, g);
    out_file(g, K, "\n \n -----------------kpr spectre  new  end------------------------nnpp=%d -------\n", nnpp);
    out_tr(g.out, "\n \n -----------------kpr spectre  new start----------------------nnpp=%d -------\n", nnpp);
    out_tr(g.out, "\n ++++--- kpr  pol total ----++");
    tap_table(g.out.tr, g);
    out_tr(g.out, "\n \n -----------------kpr spectre  new  end------------------------nnpp=%d -------\n", nnpp);
}

void result_report(program& g)
{
    const tilmar_params& p = g.p;
    // The run view is taken once, and every count below comes from the same view of the kernel's
    // results.
    const run_view k = results(g.k);
    const int itert = p.itert;
    // Held as long because the summary lines print it with %ld alongside the other long totals.
    const long err_dec = err_dec_of(g);
    FILE* tt = g.graftt;

    // 1-2: concatenation and the channel rate.
    out_tr(g.out, "\n L code parity control  N2 = %d   ", p.N2);
    out_tr(g.out, " md2 code loses = %f   ", static_cast<double>(md2_loss(p.N2)));
    out_con(g.out, "\n L code parity control  N2 = %d   ", p.N2);
    const float p_ch = channel_rate(g);
    out_con(g.out, "\n channel error   p = %e", static_cast<double>(p_ch));

    // 3: J-sequence table.
    out_tr(g.out, "\n channel  J  sequence form");
    // One transcript line per branch i, with jseq[r][i] for r = 0..itert+3, which is the same
    // width as the counter rows.
    for (int i = 0; i < p.nk; ++i) {
        out_tr(g.out, "\n");
        for (int r = 0; r <= itert + 3; ++r)
            out_tr(g.out, "%7d", g.c.jseq[r][i]);
    }

    // 4: decision places, to the transcript and to "graftt.c".
    out_tr(g.out, "\n check iteration  places ");
    out_file(g, tt, "\n check iteration  places ");
    // The label shows m from 0, while the place printed is npdcr[m+1]; npdcr[0] is never listed.
    for (int m = 0; m < itert; ++m)
        out_tr(g.out, "\n ----------- itert=%d  ---place=%d  -------- ", m, g.c.npdcr[m + 1]);
    for (int m = 0; m < itert; ++m)
        out_file(g, tt, "\n ----------- itert=%d  ---place=%d  -------- ", m, g.c.npdcr[m + 1]);

    // 5-8: totals and rates.
    out_tr(g.out, "\n");
    const float p_dec = decoded_rate(g);
    const double pd = static_cast<double>(p_dec);
    out_tr(g.out, " total inf 1- %ld", static_cast<long>(k.info_total));
    out_con(g.out, "  total inf 1- %ld", static_cast<long>(k.info_total));
    out_tr(g.out, "\n decoder result   p = %e    Q=%d", pd, k.last_vote_entries);
    out_con(g.out, "\n decoder result   p = %e  MQ=%d", pd, k.last_vote_entries);
    out_tr(g.out, "----======---- last threshold errors = %ld", err_dec);
    // The value printed after the label is the kdp entry at kdp_layout::stat_gap_at.
    out_tr(g.out, " \xec\xee\xe4\xe5\xec =>=> %d", g.dp.kdp[kdp_layout::stat_gap_at]);
    out_con(g.out, " last threshold errors = %ld", err_dec);
    out_tr(g.out, "\n iteration number=>");
    iteration_numbers(g);

    // 9-10: wrong decisions per branch.
    out_tr(g.out, "\n  -====--  Decoder Line results     --===============-------        \n     ");
    // Each row lists err_at[r][i] over the itert+4 counter slots and is labelled with the 1-based
    // branch number.
    for (int i = 0; i < p.nk; ++i) {
        out_tr(g.out, "\n  ");
        for (int r = 0; r <= itert + 3; ++r)
            out_tr(g.out, "%7d", k.cnt.err_at[r][i]);
        out_tr(g.out, " - Line - %d", i + 1);
    }
    out_tr(g.out, "\n");
    out_tr(g.out, "\n  -------------------------------------------------------------------------- ");

    // 11: the tap counts the pass ended with.
    out_tr(g.out, "\n +XX+--- kpr result pol choose ----++");
    out_con(g.out, "\n +XX+--- kpr result pol choose  ----++");
    // The "CHANGES REZ" line goes to the transcript only when the start entry inm lies in the tap
    // part of kdp [tap_first, tap_change_end); on the console it is always written.
    if (g.dp.inm >= kdp_layout::tap_first && g.dp.inm < kdp_layout::tap_change_end)
        out_tr(g.out, "\n CHANGES REZ ");
    out_con(g.out, "\n CHANGES REZ");
    for (int j = 0; j < p.nr; ++j) {
        out_both(g.out, "\n ");
        for (int i = 0; i < p.nk; ++i)
            out_both(g.out, " %d ", g.c.kpr[1][i][j]);
    }

    // 12: branch weights.
    out_tr(g.out, "\n -=-=-=-=-  INF  result pol weights    -=-=-===-=-=- p-ch=%d/1000", p.nnpp);
    // i is 1-based for display only; the weight of branch i is the sum of plane-1 tap counts
    // kpr[1][i-1][j] over the nr check branches, printed beside start_weight[i-1].
    for (int i = 1; i <= p.nk; ++i) {
        out_both(g.out, "\n ");
        int32_t w = 0;
        for (int j = 0; j < p.nr; ++j)
            w += g.c.kpr[1][i - 1][j];
        out_tr(g.out, "------ i=%d ======new W=%d   == start W=%d ", i, w, g.c.start_weight[i - 1]);
        out_con(g.out, " --------- i=%d ======new W=%d", i, w);
    }

    // 13: weight spectrum block (all zero).
    out_tr(g.out, "\n -=-=-=-=-  INF  Weight  spectre  -=-=33-===-=-=-");
    out_tr(g.out, "\n\n ");
    for (int c = 0; c <= 26; ++c)
        out_tr(g.out, "%4d", c);
    out_tr(g.out, "\n\n ");
    for (int c = 0; c <= 26; ++c)
        out_tr(g.out, "%4d", 0);
    out_tr(g.out, "\n ");
    for (int m = 1; m <= itert; ++m) {
        out_tr(g.out, "\n ");
        for (int c = 0; c <= 26; ++c)
            out_tr(g.out, "%4d", 0);
    }

    // 14: the summary line of "graft.c".
    const long sent = k.cnt.mc4[0];
    const long before_last = k.cnt.mc4[itert + 1];
    const long wdist = k.cnt.wdist;
    // The "graft.c" summary line: nnpp, decoded rate, mc4[0], mc4[itert+1], last threshold errors,
    // wdist and itert, all taken from the same run view.
    out_file(g, g.graft, "\n new!!->  %d %8.3e %ld %ld %ld  wdist=%ld  itert=%d", p.nnpp, pd, sent, before_last,
             err_dec, wdist, itert);

    // 15-17: places and register counts per iteration.
    out_tr(g.out, "\n nnpp=%d -- \n  iteration number=>", p.nnpp);
    iteration_numbers(g);
    out_tr(g.out, "\n                    ");
    for (int m = 1; m <= itert; ++m)
        out_tr(g.out, "%7d", g.c.npdcr[m]);
    out_tr(g.out, " - decoder places");
    out_tr(g.out, "\n                     ");
    // The rc values run over indices 3..itert+2, one per iteration, under the decoder places
    // npdcr[1..itert].
    for (int m = 3; m <= itert + 2; ++m)
        out_tr(g.out, "%7d", k.cnt.rc_count[m]);
    out_tr(g.out, " - rc values");

    // 18: console counter table.
    row_con(g, k.cnt.mc4);
    // The console table uses the same counters as the transcript table below, but leaves out
    // errflow and the all-zero rows.
    out_con(g.out, " - decoder errors");
    out_con(g.out, "\n");
    row_con(g, k.cnt.mcis4);
    out_con(g.out, "-threshold inversions");
    out_con(g.out, "\n");
    row_con(g, k.cnt.mcpis4);
    out_con(g.out, " - good decisions");
    out_con(g.out, "\n");
    row_con(g, k.cnt.ms4);
    out_con(g.out, " - syndrom weights");

    // 19: transcript counter table.
    std::string stars(89, '*');
    // The all-zero rows that follow print itert+4 zeros each, so the table keeps its full set of
    // lines.
    out_tr(g.out, "\n");
    row_tr(g, k.cnt.errflow);
    out_tr(g.out, " - errflow");
    out_tr(g.out, "\n %s", stars.c_str());
    out_tr(g.out, "\n");
    row_tr(g, k.cnt.mc4);
    out_tr(g.out, " - decoder errors");
    out_tr(g.out, "\n %s", stars.c_str());
    out_tr(g.out, "\n");
    row_tr(g, k.cnt.mcis4);
    out_tr(g.out, " - threshold inversions   mcis4[");
    out_tr(g.out, "\n");
    row_tr(g, k.cnt.mcpis4);
    out_tr(g.out, " - good decisions   mcpis4[ ");
    out_tr(g.out, "\n");
    zero_row_tr(g);
    out_tr(g.out, " - \xef\xe0\xea\xe5\xf2 \xe4\xee");
    out_tr(g.out, "\n");
    zero_row_tr(g);
    out_tr(g.out, " - \xef\xe0\xea\xe5\xf2 \xef\xee\xf1\xeb\xe5");
    out_con(g.out, "\n");
    out_tr(g.out, "\n");
    zero_row_tr(g);
    out_tr(g.out, " -  own packet work ");
    out_con(g.out, "\n");
    out_tr(g.out, "\n");
    row_tr(g, k.cnt.ms4);
    out_tr(g.out, " - syndrom weights   ms4[    ");
    out_con(g.out, "\n");
    out_tr(g.out, "\n");
    zero_row_tr(g);
    out_tr(g.out, " - curr inf before  md2 work ");
    out_con(g.out, "\n");
    out_tr(g.out, "\n");
    zero_row_tr(g);
    out_tr(g.out, " - end result after  md2 work ");

    // 20-22: delta and the summary lines.
    const long delta = 2L * k.cnt.mcpis4[0] - k.cnt.mcis4[0];
    // The 2L literal makes the product long before the subtraction. For example, mcpis4[0]=50 and
    // mcis4[0]=30 give 70.
    out_tr(g.out, "\n delta errores==> %ld  ", delta);
    out_tr(g.out, " -=-  decoder result    p = %e    p-ch=%d/1000", pd, p.nnpp);
    out_con(g.out, " decoder result   p = %e", pd);
    out_con(g.out, "\n delta errores==> %ld  ", delta);
    out_con(g.out, " -=-  decoder result    p = %e   p-ch=%d", pd, p.nnpp);
    // The "graftt.c" line has the same fields as the "graft.c" summary, except that its first
    // column is a fixed 0.0 in place of nnpp.
    out_file(g, tt, "\n %5.2f %10.3e %ld %ld %ld  wdist=%ld ", 0.0, pd, sent, before_last, err_dec, wdist);
    out_tr(g.out, "\n - 555 - p=ch=%d/1000  -=- %10.3e %ld %ld %ld  wdist=%ld ", p.nnpp, pd, sent, before_last,
           err_dec, wdist);
    out_con(g.out, "\n   - 777 - %5.2f %10.3e %ld %ld %ld  wdist=%ld ", 0.0, pd, sent, before_last, err_dec, wdist);
    out_con(g.out, " decoder result   p = %e", pd);
    out_con(g.out, "\n   444         ");

    // 23-24: detailed distribution (all zero).
    out_tr(g.out, "\n iteration number====>");
    iteration_numbers(g);
    out_tr(g.out, "\n -------------===+++++++++++++===============---------------\n");
    out_tr(g.out, "\n  -   detailed  inn symbol distribution");
    // The detailed block is written only when the last vote had 16 entries; in that case each odd
    // W from 1 to 15 (eight blocks) gets eight zero rows.
    if (k.last_vote_entries == 16) {
        out_tr(g.out, "\n iteration number=>");
        iteration_numbers(g);
        for (int w = 1; w <= 15; w += 2) {
            out_tr(g.out, "\n\n-----------  W=%d ", w);
            out_tr(g.out, "\n iteration number=>");
            iteration_numbers(g);
            out_tr(g.out, "\n");
            zero_row_tr(g);
            out_tr(g.out, "--- N curr rc   --- %d ", w);
            const char* const labels[] = {"--- errflow ---  ",      "--- result ---  ",       "--=- tot changes -=-  ",
                                          "---good changes--  ",    "--- bad changes--  ",    "--- isa    before--  ",
                                          "--- isa   after  --  "};
            for (const char* label : labels) {
                out_tr(g.out, "\n");
                zero_row_tr(g);
                out_tr(g.out, "%s", label);
            }
        }
    }

    // 25-30: closing figures.
    out_con(g.out, "\n            ");
    out_con(g.out, "\n");
    out_tr(g.out, "\n -----------------");
    out_tr(g.out, "\n   wdist= %ld - code (sost  or hard) weght of difference", wdist);
    out_con(g.out, "\n  wdist= %ld - code (sost  or hard) weght of difference", wdist);
    out_tr(g.out, "\n   new problem sums  ");
    // Six lines of ten zeros each stand in the place of the problem sums.
    for (int line = 0; line < 6; ++line) {
        out_tr(g.out, "\n   ");
        for (int v = 0; v < 10; ++v)
            out_tr(g.out, "%9d", 0);
    }
    out_tr(g.out, "\n threshold total work- %ld", 0L);
    out_con(g.out, "\n threshold total work - %ld", 0L);
    out_both(g.out, "\n last threshold errors = %ld", err_dec);
    out_tr(g.out, " \xec\xee\xe4\xe5\xec - = - %d", g.dp.kdp[kdp_layout::stat_gap_at]);
    out_tr(g.out, "\n decoder result   p = %e    Q=%d", pd, k.last_vote_entries);
    out_con(g.out, "\n decoder result   p = %e  MQ=%d", pd, k.last_vote_entries);

    // 31-33: error places and distances, whole lines of 40 slots.
    int lines = k.cnt.err_slot / 40 + 1;
    // The lines printed cover slots 1..40*lines, so the count is cut down to make the highest slot
    // at most ring_size-1. For example, err_slot=85 gives 3 lines (slots 1..120); with
    // ring_size=100, it is cut to 99/40 = 2 lines (slots 1..80). A negative err_slot that gives 0
    // lines also takes the cut value.
    if (lines < 1 || 40 * lines >= ring_size)
        lines = (ring_size - 1) / 40;
    out_tr(g.out, "\n -- error places ----------------------");
    for (int l = 0; l < lines; ++l) {
        out_both(g.out, "\n  ");
        // Slots start at 1 rather than 0, and each line is a whole 40 slots even when fewer errors
        // were recorded.
        for (int s = 40 * l + 1; s <= 40 * l + 40; ++s)
            out_both(g.out, " %ld", static_cast<long>(k.cnt.err_place[s]));
    }
    out_tr(g.out, "\n -- error distances----------------------");
    for (int l = 0; l < lines; ++l) {
        out_both(g.out, "\n  ");
        for (int s = 40 * l + 1; s <= 40 * l + 40; ++s)
            out_both(g.out, " %d", k.cnt.err_dist[s]);
    }
    out_tr(g.out, "\n ------------------------------------------");
}

void pass_reports(program& g)
{
    // The spectra come before the result tables, and both reports only read state, so they can run
    // after any pass, including one that ended early.
    spectra_report(g);
    result_report(g);
}

} // namespace tilmar
