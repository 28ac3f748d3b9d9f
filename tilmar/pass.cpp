// The body of one pass: announcement of the DP parameters, one simulation
// run, the listings of the variable kdp entries, the pass's pause and the
// tap counts carried back from kdp.
#include "tilmar/pass.h"

#include "common/progress.h"
#include "tilmar/code.h"
#include "tilmar/dpsetup.h"
#include "tilmar/kernel/param_vector.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace tilmar {

namespace {

// The progress line of a run: pass, threshold, share of the steps, time left.
void show_progress(program& g, int32_t done, int64_t run_ms)
{
    const int64_t spent = mtd::elapsed_ms(g.clk) - run_ms;
    const int64_t left_s = spent * (int64_t(g.p.ndkdd) - done) / done / 1000;
    mtd::progress_show(g.k.ctl.progress, g.clk, "tilmar: pass %d  p-ch=%d/1000  %5.1f%% of %d steps  %lld s left",
                       g.k.ctl.pass_count, g.p.nnpp, 100.0 * done / g.p.ndkdd, g.p.ndkdd,
                       static_cast<long long>(left_s));
}


// Whether kdp entry n takes part in the variation.
bool is_variable(const program& g, int n)
{
    if (g.dp.nzp[n] <= 0)
        return false;
    if (n >= kdp_layout::tap_first)
        return true;
    const int32_t it = g.dp.kdpit[n];
    return in_iteration_window(g.p, it);
}

// The variable entries with their values, to the transcript (with a line
// break before every 40th entry from 3000 to 3400) or to the console.
void list_variable(program& g, bool transcript)
{
    FILE* f = transcript ? g.out.tr : g.out.con;
    const char* name = transcript ? g.out.tr_name : g.out.con_name;
    if (f == nullptr)
        return;
    int counter = 0;
    bool written = false;
    for (int n = 0; n < kdp_layout::size; ++n) {
        if (++counter == 100) {
            if (written)
                mtd::out_file(g.out, f, name, " \n ");
            written = false;
            counter = 0;
        }
        if (!is_variable(g, n))
            continue;
        if (transcript) {
            if (kdp_layout::tap_row_break(n))
                mtd::out_file(g.out, f, name, "\n ");
            mtd::out_file(g.out, f, name, "!!!! i=%d <> kdp=%d  ", n, g.dp.kdp[n]);
        } else {
            mtd::out_file(g.out, f, name, "|||  i=%d kdp=%d ", n, g.dp.kdp[n]);
        }
        written = true;
    }
}

void elapsed_stamp(program& g)
{
    const int s = mtd::elapsed_s(g.clk);
    out_con(g.out, " \n  time is       %d s    ", s);
    out_tr(g.out, "\n  time is       %d s    ", s);
}

void announce(program& g)
{
    mtd::out_pair& o = g.out;
    out_both(o, "\n ");
    out_both(o, "\n *************************************************** ");
    out_both(o, "\n din prog par from holvetx.c  ");
    out_both(o, "\n --------------------------------------------- ");
    out_con(o, "\n ============== ");
    out_tr(o, "\n =====================");
    out_tr(o, "\n ===========---    inmst=%d   ----=====start place  for optimization ====",
           g.dp.inm);
    out_tr(o,
           "\n ===========--- nstep=%d  --\xf8\xe8\xf0\xe8\xed\xe0 \xe4\xe8\xed\xe0\xec\xe8\xf7"
           "\xe5\xf1\xea\xee\xe3\xee \xef\xee\xe8\xf1\xea\xe0--=========",
           g.dp.nstep);
}

void list_decp(program& g)
{
    out_both(g.out, "\n   din prog work  start ");
    out_both(g.out, "\n new decp= ");
    int counter = 0;
    for (int m = 1; m <= 100; ++m) {
        if (++counter == 5) {
            out_both(g.out, "\n");
            counter = 0;
        }
        out_both(g.out, "%d ", g.c.npdcr[m]);
    }
}

void run_start_lines(program& g)
{
    mtd::out_pair& o = g.out;
    if (g.p.vbdp == 2) {
        out_tr(o, " \n  new step ======>  2-nd vardin prog work   ntry=%d varW=%d", 0, 2);
        out_con(o, "\n  new step ======> 2-nd  din  prog  work   ntry=%d varW=%d", 0, g.p.vbdp);
    }
    const int first = kdp_layout::weight_at(0), second = kdp_layout::class_one_at;
    out_con(o, " i=%d kdp=%d  ", first, g.dp.kdp[first]);
    out_tr(o, "\n i=%d kdp=%d  ", first, g.dp.kdp[first]);
    out_both(o, " i=%d kdp=%d  ", second, g.dp.kdp[second]);

    const int32_t now = mtd::elapsed_s(g.clk);
    const long delta = static_cast<long>(now) - g.dp.prev_time;
    out_con(o, " \n  time   is    delta=%ld s %ld s  p-ch=%d  ", delta, static_cast<long>(now),
            g.p.nnpp);
    out_tr(o, " \n  time   is    delta=%ld s    %ld s    p-ch=%d  ", delta, static_cast<long>(now),
           g.p.nnpp);
    g.dp.prev_time = now;
    out_con(o, "\n -------------====== start  time ========----------");
    out_tr(o, "\n -------------=======start  time=======----------");
    char text[20];
    mtd::clock_text(text);
    out_both(o, "\n   Current time: %.19s\n", text);
    elapsed_stamp(g);
    out_tr(o, "\n =======start  time2=========");
    out_tr(o, " \n      begin work inm start- inm =%d ===========nstep=%d==========", g.dp.inm,
           g.dp.nstep);
    out_tr(o, " \n      =========new var inm start- inmst=%d =====================", g.dp.inmst);
}

// The pause after the run: true when the user ends there.
bool pass_pause(program& g)
{
    control_state& ctl = g.k.ctl;
    bool end = signal_seen();
    if (!end) {
        if (!key_waiting(ctl))
            return false;
        out_con(g.out, "\n =============== wait for sign ===============");
        out_flush(g.out); // the prompt on the screen before the key reads
        read_key(ctl);
        end = read_key(ctl) == 'e';
        if (!end) {
            end = read_key(ctl) == '9';
            if (!end) {
                out_con(g.out, "\n ------- I  continue   -------- ");
                return false;
            }
        }
    }
    out_tr(g.out, "\n I go to end");
    g.dp.endreq = true;
    out_both(g.out, "\n =============== \n ===== I go to end===== \n =======================");
    return true;
}

} // namespace

void carry_tap_counts(program& g)
{
    if (g.p.jcheck <= 0)
        return;
    code_desc& c = g.c;
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 40; ++i) {
            const int32_t old = c.kpr[1][i][j];
            const int32_t bound = c.jarr[i][j];
            const int32_t from = g.dp.kdp[kdp_layout::tap_count_at(i, j)];
            const int32_t now = from < bound ? from : bound;
            c.kpr[1][i][j] = now;
            if (now == old || now == bound)
                continue;
            int64_t total = 0;
            for (int jj = 0; jj < g.p.nr; ++jj)
                total += c.kpr[1][i][jj];
            if (total < g.p.mincheck)
                c.kpr[1][i][j] = old;
        }
}

const char* prepare_runs(program& g, char* msg, int msg_size)
{
    // Every pass works with the delays as the pass schedule bounds them and
    // the slide length formed from them; the first pass with the adapted tap
    // counts, every later one with the counts carried from kdp (the same in
    // every later pass).
    const auto saved = std::make_unique<code_desc>(g.c);
    bound_delays(g.p, g.c);
    form_slide_len(g.p, g.c);
    const char* problem = window_fit_problem(g.p, g.c, msg, msg_size);
    if (!problem && g.p.jcheck > 0) {
        carry_tap_counts(g);
        problem = window_fit_problem(g.p, g.c, msg, msg_size);
    }
    if (!problem) {
        const int32_t stride = g.p.nk > g.p.nr ? g.p.nk : g.p.nr;
        // rows in time order, or laid out by the lanes' gap
        window_reserve(g.k.win, stride, 1, g.p.itert >= 2 ? g.c.npdcr[2] - g.c.npdcr[1] : 1);
    }
    g.c = *saved;
    return problem;
}

void run_start(program& g)
{
    form_run_plan(g.k.plan, g.p, g.c, g.dp.kdp);
    g.k.plan.channel = g.channel;
    run_start(g.k, g.gens, g.out);
    // generators: the noise sequence restarts; the information seed grows
    mtd::seed_gen(g.gens.noise_gen, g.p.kst, mtd::seed_b);
    g.gens.index_mask = mtd::tenbit_mask;
    // Only the low 21 bits of a seed count, so the growth is taken modulo
    // 2^32: any kst1 and vartotssc (a sum past 2^31 wraps instead of
    // overflowing) seed as their exact sum would.
    g.p.kst1 = static_cast<int32_t>(static_cast<uint32_t>(g.p.kst1) + static_cast<uint32_t>(g.p.vartotssc));
    mtd::seed_gen(g.gens.info_gen, g.p.kst1, mtd::seed_b);
}

void run_step(program& g)
{
    run_step(g.k);
}

void finish_run(program& g)
{
    finish_run(g.k);
}

void settle_draws(program& g)
{
    settle_draws(g.k);
}

void pass_body(program& g)
{
    mtd::out_pair& o = g.out;
    kernel& k = g.k;
    keyboard_init(k.ctl);
    if (k.ctl.pass_count++ == 0)
        mtd::progress_start(k.ctl.progress);

    announce(g);
    if (g.p.wvar2 == 0)
        for (int n = 0; n < kdp_layout::iteration_block_end; ++n)
            g.dp.kdp[n] = 0;
    out_both(o, "\n kdp ");
    g.dp.endreq = false;
    k.src.cycle = 1;
    const int32_t slide = form_slide_len(g.p, g.c);
    out_both(o, " \n  slide length is       %d bits    ", slide);
    if (g.dp.inm >= 0 && g.dp.inm < kdp_layout::size)
        g.dp.nzp[g.dp.inm] = 3;
    out_con(o, "\n ----------  nstep=%d ------------- ", g.dp.nstep);
    out_tr(o, "\n ------------- nstep=%d  ----------", g.dp.nstep);
    out_con(o, "\n ----------  start kdp=%d ------------- ", g.dp.inm);
    out_tr(o, "\n ------------- start kdp=%d  ----------", g.dp.inm);
    out_tr(o, "\n ========================== ");
    out_con(o, "\n ============================= ");
    list_decp(g);
    out_tr(o, " \n ===========  J  branches check form====for 2 inf err ==========");
    k.cnt.stat_gap = 0;
    form_jseq(g.p, g.c);

    out_tr(o, "\n ------==============----- itert=%d", g.p.itert);
    out_con(o, "\n ---------==========----------  itert=%d", g.p.itert);
    char problem[200];
    if (window_fit_problem(g.p, g.c, problem, sizeof problem) != nullptr) {
        out_flush(o);
        std::fprintf(stderr, "tilmar: tilmard.c: cannot simulate: %s\n", problem);
        g.dp.endreq = true;
        k.ctl.stop = true;
        k.ctl.end = run_end::user_end;
        return;
    }
    run_start(g);
    run_start_lines(g);

    const int64_t run_ms = mtd::elapsed_ms(g.clk);
    // steps in groups that end at every 4096th step, where the outputs and
    // the progress line are looked at
    for (int32_t s = 0; s < g.p.ndkdd && !k.ctl.stop;) {
        const int32_t group = std::min(g.p.ndkdd - s, 4096 - (s & 4095));
        s += run_steps(g.k, group); // (fewer when a step stopped the run)
        if ((s & 4095) != 0)
            continue;
        if (mtd::write_failed(o)) {
            // an output failed: the run stops, the driver ends the program
            k.ctl.stop = true;
            k.ctl.end = run_end::user_end;
        } else if (mtd::progress_due(k.ctl.progress, g.clk)) {
            show_progress(g, s, run_ms);
        }
    }
    mtd::progress_clear(k.ctl.progress);
    settle_draws(g);
    if (k.ctl.end_requested)
        g.dp.endreq = true;
    k.cnt.err_dec = k.cnt.last_errors();
    if (k.ctl.stop)
        return; // error limit or end key: the reports follow
    finish_run(g);

    const int32_t inm = g.dp.inm;
    const int32_t at_inm = (inm >= 0 && inm < kdp_layout::size) ? g.dp.kdp[inm] : 0;
    out_tr(o, " \n func=%d -=n(kdp)=%d kdp[inm]=%d ntstep=%d", k.cnt.func, inm, at_inm, 1);
    out_tr(o, " \n ");
    list_variable(g, true);
    out_tr(o, " \n +++ func=%d n(kdp)=%d kdp[inm]=%d ntstep=%d", k.cnt.func, inm, at_inm, 1);
    out_con(o, " \n +++  func=%d n(kdp)=%d kdp[inm]=%d            ntstep=%d", k.cnt.func, inm, at_inm,
            1);
    out_con(o, " \n ");
    list_variable(g, false);
    out_tr(o, "\n ----------------------------------------------   ");

    if (pass_pause(g) && (g.p.vbdp == 1 || g.p.vbdp == 2))
        return;

    carry_tap_counts(g);
    out_tr(o, "\n +13+-2-- kpr curr new pol work -2--++");
    out_con(o, "\n +13=2- kpr curr new pol work  --2--++");
    out_both(o, "\n ==control== ");
    for (int j = 0; j < g.p.nr; ++j) {
        out_both(o, "\n ");
        for (int i = 0; i < g.p.nk; ++i)
            out_both(o, " %d ", g.c.kpr[1][i][j]);
    }
    out_con(o, "\n -------------======quick========----------");
    out_tr(o, "\n -------------=======quick=======----------");
    elapsed_stamp(g);
    out_tr(o, "\n =======quick2=========");
}

} // namespace tilmar
