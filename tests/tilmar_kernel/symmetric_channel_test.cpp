// The channels' error rates measured on the symbols themselves: the
// symmetric channel (every symbol in error with probability nnpp/1000, values
// uniform over 1..NQ-1), its two forms against each other, and the standard
// channel's check symbols, whose change probability is
// (nnpp - ceil(nnpp/m) m/NQ)/1000 with m = min(NQ, 8).
#include "fixture.h"

#include "tilmar/kernel/kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using tilmar::program;

namespace {

enum class form { reference, fast, standard };

// What the channel did to the symbols of `steps` steps, all at one row.
struct tally {
    int64_t info = 0, check = 0;             // symbols
    int64_t info_changed = 0, check_changed = 0;
    int64_t info_events = 0, check_events = 0; // as the channel counts them
    std::vector<int64_t> values;             // error values seen, by value
};

std::unique_ptr<program> channel_program(int nq, int nk, int nr, int nnpp, kt::capture& cap)
{
    auto g = kt::make_program(nk, nr, nq, {{0, 0, {0}}}, {1}, cap);
    g->p.nnpp = nnpp;
    g->p.kst = 4099;
    g->channel = tilmar::channel_kind::symmetric;
    return g;
}

// Runs the channel stage alone `steps` times over one row whose sent and
// check symbols are drawn afresh each step, and tallies the changes.
tally measure(program& g, form f, int steps)
{
    tilmar::run_start(g);
    if (f == form::fast) {
        mtd::draws_start(g.k.noise.noise_draws, g.gens.noise_gen);
        g.k.draws_live = true;
    }
    tilmar::window_state& w = g.k.win;
    const int t = w.t;
    const int32_t qmask = g.p.NQ - 1;
    tally n;
    n.values.assign(static_cast<size_t>(g.p.NQ), 0);
    std::mt19937 rnd(11);
    for (int s = 0; s < steps; ++s) {
        for (int i = 0; i < g.p.nk; ++i)
            w.info_sym[t][i] = static_cast<int32_t>(rnd() & static_cast<uint32_t>(qmask));
        for (int j = 0; j < g.p.nr; ++j)
            w.synd[t][j] = 0;
        tilmar::channel_events e;
        if (f == form::reference)
            e = tilmar::channel_symmetric(w, g.k.plan, g.gens.noise_gen, g.gens.index_mask);
        else if (f == form::fast)
            e = tilmar::channel_symmetric_fast(w, g.k.plan, g.k.noise, g.gens.index_mask);
        else
            e = tilmar::channel(w, g.k.plan, g.gens.noise_gen, g.gens.index_mask);
        n.info_events += e.info;
        n.check_events += e.check;
        for (int i = 0; i < g.p.nk; ++i) {
            const int32_t v = g.k.plan.in_symbol ? (w.recv_sym[t][i] - w.info_sym[t][i]) & qmask : w.diff_reg[t][i];
            n.info += 1;
            n.info_changed += v != 0;
            n.values[static_cast<size_t>(v)] += 1;
        }
        for (int j = 0; j < g.p.nr; ++j) {
            const int32_t v = w.synd[t][j] & qmask;
            n.check += 1;
            n.check_changed += v != 0;
            n.values[static_cast<size_t>(v)] += 1;
        }
    }
    if (f == form::fast)
        tilmar::settle_draws(g.k);
    return n;
}

// |count - n p| within five standard deviations of the binomial (n, p).
void expect_binomial(int64_t count, int64_t n, double p, const std::string& what)
{
    const double sd = std::sqrt(static_cast<double>(n) * p * (1 - p));
    EXPECT_NEAR(static_cast<double>(count), static_cast<double>(n) * p, 5 * sd + 1e-9)
        << what << ": " << count << " of " << n << ", p = " << p;
}

} // namespace

TEST(SymmetricChannel, EverySymbolErrsAtNnppPerMilleWithUniformValues)
{
    struct tcase {
        int nq, nk, nr, nnpp, steps;
    };
    // two to three million symbols of each kind where it counts
    const tcase cases[] = {
        {2, 2, 2, 36, 1500000},  {2, 1, 3, 260, 800000},   {16, 2, 2, 36, 1200000},
        {16, 3, 1, 260, 800000}, {2048, 1, 1, 500, 600000}, {4, 1, 1, 1000, 20000},
    };
    kt::capture cap;
    for (const tcase& c : cases) {
        SCOPED_TRACE("NQ=" + std::to_string(c.nq) + " nk=" + std::to_string(c.nk) + " nr=" + std::to_string(c.nr) +
                     " nnpp=" + std::to_string(c.nnpp));
        auto g = channel_program(c.nq, c.nk, c.nr, c.nnpp, cap);
        const tally n = measure(*g, form::fast, c.steps);
        const double p = c.nnpp / 1000.0;
        expect_binomial(n.info_changed, n.info, p, "information symbols changed");
        expect_binomial(n.check_changed, n.check, p, "check symbols changed");
        // the counters count changed symbols
        EXPECT_EQ(n.info_events, n.info_changed);
        EXPECT_EQ(n.check_events, n.check_changed);
        // values: uniform over 1..NQ-1, in bins of NQ/16 values where NQ is large
        const int bins = c.nq > 16 ? 16 : c.nq;
        const int per_bin = c.nq / bins;
        const int64_t changed = n.info_changed + n.check_changed;
        for (int b = 0; b < bins; ++b) {
            int64_t count = 0;
            for (int v = b * per_bin; v < (b + 1) * per_bin; ++v)
                count += v == 0 ? 0 : n.values[static_cast<size_t>(v)];
            const int values_in_bin = per_bin - (b == 0 ? 1 : 0);
            if (values_in_bin == 0)
                continue;
            expect_binomial(count, changed, static_cast<double>(values_in_bin) / (c.nq - 1),
                            "error values in bin " + std::to_string(b));
        }
    }
}

TEST(SymmetricChannel, FastFormGivesTheReferenceSymbols)
{
    struct tcase {
        int nq, nk, nr, nnpp, nopt, nabc;
    };
    const tcase cases[] = {
        {2, 1, 1, 260, 1, 1},  {2, 3, 2, 1000, 0, 1}, {16, 2, 2, 100, 1, 1},   {16, 2, 2, 500, 0, 0},
        {8, 2, 1, -5, 1, 1},   {4096, 2, 1, 300, 1, 1}, {65536, 40, 40, 600, 1, 1}, {2, 40, 1, 0, 1, 1},
    };
    kt::capture cap_ref, cap_fast;
    for (const tcase& c : cases) {
        SCOPED_TRACE("NQ=" + std::to_string(c.nq) + " nnpp=" + std::to_string(c.nnpp) +
                     " nopt=" + std::to_string(c.nopt) + " nabc=" + std::to_string(c.nabc));
        std::unique_ptr<program> g[2];
        tally n[2];
        for (int f = 0; f < 2; ++f) {
            g[f] = channel_program(c.nq, c.nk, c.nr, c.nnpp, f == 0 ? cap_ref : cap_fast);
            g[f]->p.nopt = c.nopt;
            g[f]->p.nabc = c.nabc;
            n[f] = measure(*g[f], f == 0 ? form::reference : form::fast, 3000); // several blocks of words
        }
        EXPECT_EQ(n[0].values, n[1].values);
        EXPECT_EQ(n[0].info_events, n[1].info_events);
        EXPECT_EQ(n[0].check_events, n[1].check_events);
        EXPECT_EQ(g[0]->gens.noise_gen.a, g[1]->gens.noise_gen.a);
        EXPECT_EQ(g[0]->gens.noise_gen.b, g[1]->gens.noise_gen.b);
        if (c.nabc == 0) {
            EXPECT_EQ(n[0].check_changed, 0);
        }
        if (c.nnpp > 0) {
            EXPECT_GT(n[0].info_changed, 0);
        } else {
            EXPECT_EQ(n[0].info_changed + n[0].check_changed, 0);
        }
    }
}

// The draws depend on the generator alone: the same seed errs at a higher
// threshold wherever it errs at a lower one, with the same values, and leaves
// the generator where it would with any threshold and switches.
TEST(SymmetricChannel, HigherThresholdsKeepTheLowerOnesErrors)
{
    kt::capture cap;
    const int steps = 2000;
    std::vector<std::vector<int32_t>> rows; // per threshold: every received and check symbol
    std::vector<mtd::shift_gen> ends;
    for (int nnpp : {0, 50, 300, 1000}) {
        auto g = channel_program(8, 2, 2, nnpp, cap);
        tilmar::run_start(*g);
        tilmar::window_state& w = g->k.win;
        std::vector<int32_t> seen;
        for (int s = 0; s < steps; ++s) {
            for (int i = 0; i < 2; ++i)
                w.info_sym[w.t][i] = 0;
            for (int j = 0; j < 2; ++j)
                w.synd[w.t][j] = 0;
            tilmar::channel_symmetric(w, g->k.plan, g->gens.noise_gen, g->gens.index_mask);
            for (int i = 0; i < 2; ++i)
                seen.push_back(w.recv_sym[w.t][i]);
            for (int j = 0; j < 2; ++j)
                seen.push_back(w.synd[w.t][j] & 7);
        }
        rows.push_back(seen);
        ends.push_back(g->gens.noise_gen);
    }
    for (size_t k = 1; k < rows.size(); ++k) {
        EXPECT_EQ(ends[k].a, ends[0].a);
        EXPECT_EQ(ends[k].b, ends[0].b);
        int kept = 0;
        for (size_t n = 0; n < rows[k].size(); ++n)
            if (rows[k - 1][n] != 0) {
                ASSERT_EQ(rows[k][n], rows[k - 1][n]) << "symbol " << n;
                ++kept;
            }
        if (k > 1) {
            EXPECT_GT(kept, 0);
        }
    }
    for (int32_t v : rows.back())
        EXPECT_NE(v, 0); // nnpp = 1000: every symbol
}

// The standard channel: information symbols change at nnpp/1024; a check
// symbol's event comes at nnpp/1000 but changes it only when r mod NQ is not
// 0, which leaves a change probability of (nnpp - ceil(nnpp/m) m/NQ)/1000,
// m = min(NQ, 8) (up to the redraw of r = 0, 15 of 10^9 digit triples).
TEST(StandardChannel, CheckSymbolsChangeAtTheirFormula)
{
    struct tcase {
        int nq, nnpp, steps;
    };
    const tcase cases[] = {{2, 36, 1000000}, {2, 260, 500000}, {4, 100, 500000}, {16, 260, 500000}, {256, 36, 1000000}};
    kt::capture cap;
    for (const tcase& c : cases) {
        SCOPED_TRACE("NQ=" + std::to_string(c.nq) + " nnpp=" + std::to_string(c.nnpp));
        auto g = channel_program(c.nq, 2, 2, c.nnpp, cap);
        g->channel = tilmar::channel_kind::standard;
        const tally n = measure(*g, form::standard, c.steps);
        const int m = c.nq < 8 ? c.nq : 8;
        const double change = (c.nnpp - std::ceil(c.nnpp / static_cast<double>(m)) * m / c.nq) / 1000.0;
        expect_binomial(n.check_changed, n.check, change, "check symbols changed");
        expect_binomial(n.check_events, n.check, c.nnpp / 1000.0, "check events (mc4[2])");
        expect_binomial(n.info_changed, n.info, c.nnpp / 1024.0, "information symbols changed");
        EXPECT_EQ(n.info_events, n.info_changed);
    }
}

// Whole runs on the symmetric channel: the kernel chooses the symmetric
// channel in either form, and the fast form's run is the reference form's.
TEST(SymmetricChannel, WholeRunsAlikeInBothForms)
{
    struct tcase {
        int nq, nnpp, nopt;
    };
    const tcase cases[] = {{2, 60, 1}, {2, 150, 0}, {8, 100, 1}};
    for (const tcase& c : cases) {
        SCOPED_TRACE("NQ=" + std::to_string(c.nq) + " nnpp=" + std::to_string(c.nnpp) +
                     " nopt=" + std::to_string(c.nopt));
        kt::capture cap[3];
        std::unique_ptr<program> g[3];
        const tilmar::kernel_form forms[3] = {tilmar::kernel_form::reference, tilmar::kernel_form::fast,
                                              tilmar::kernel_form::fast};
        for (int f = 0; f < 3; ++f) {
            g[f] = kt::make_program(1, 1, c.nq, {{0, 0, {0, 1, 4, 10, 12, 17}}}, {18, 36, 54, 72, 90, 108}, cap[f]);
            program& p = *g[f];
            p.c.slide_len = 700;
            p.p.nnpp = c.nnpp;
            p.p.nopt = c.nopt;
            p.p.wcp = 0; // error lines and statistics blocks in the texts
            p.k.form = forms[f];
            p.channel = f < 2 ? tilmar::channel_kind::symmetric : tilmar::channel_kind::standard;
            tilmar::run_start(p);
            for (int s = 0; s < 3000 && !p.k.ctl.stop; ++s)
                tilmar::run_step(p);
            tilmar::settle_draws(p);
            tilmar::finish_run(p);
        }
        const tilmar::counter_state& a = g[0]->k.cnt;
        const tilmar::counter_state& b = g[1]->k.cnt;
        EXPECT_EQ(std::vector<int32_t>(std::begin(a.mc4), std::end(a.mc4)),
                  std::vector<int32_t>(std::begin(b.mc4), std::end(b.mc4)));
        EXPECT_EQ(std::vector<int32_t>(std::begin(a.ms4), std::end(a.ms4)),
                  std::vector<int32_t>(std::begin(b.ms4), std::end(b.ms4)));
        EXPECT_EQ(std::vector<int32_t>(std::begin(a.errflow), std::end(a.errflow)),
                  std::vector<int32_t>(std::begin(b.errflow), std::end(b.errflow)));
        EXPECT_EQ(g[0]->gens.noise_gen.a, g[1]->gens.noise_gen.a);
        EXPECT_EQ(g[0]->gens.noise_gen.b, g[1]->gens.noise_gen.b);
        EXPECT_EQ(cap[0].transcript(), cap[1].transcript());
        EXPECT_EQ(cap[0].console(), cap[1].console());
        // symbols in error at nnpp/1000, and not the standard channel's run
        const double n = a.mc4[0], p = c.nnpp / 1000.0;
        EXPECT_NEAR(a.mc4[1], n * p, 5 * std::sqrt(n * p * (1 - p)));
        EXPECT_NE(cap[0].transcript(), cap[2].transcript());
    }
}
