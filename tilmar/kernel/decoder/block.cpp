// The byte-row block form of the step loop (block.h): streams of bytes in
// a modular row layout (time order for the wave order), a block of steps
// drawn and formed ahead, the decisions of all iterations of a step in one
// 16-byte vector or, in the wave order, of a run of steps (wave.cpp).
#include "tilmar/kernel/decoder/block.h"
#include "tilmar/kernel/decoder/lane_tables.h"
#include "tilmar/kernel/kernel.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tilmar {

namespace {

// The inversion of decide_binary (fast.cpp) without the test that the row
// was sent: n votes, `ones` of them 1, the register reg, weight w, margin m.
bool binary_flip(int n, int ones, int reg, int64_t w, int32_t margin)
{
    const int32_t same = reg != 0 ? ones : n - ones;
    const int32_t other = n - same;
    const int64_t first = w + same;
    const int64_t lead = reg != 0 ? first - (other != 0 ? other : -39) : other - (first > -39 ? first : -39);
    const bool one_wins = reg != 0 ? first > -23 : other != 0;
    return one_wins && lead > margin;
}

// The rule as a threshold: invert when ones > thr.  False when the rule is
// not one (some count inverts and a greater one does not).
bool threshold_of(int n, int reg, int64_t w, int32_t margin, int8_t& thr)
{
    int least = n + 1;
    for (int ones = 0; ones <= n; ++ones)
        if (binary_flip(n, ones, reg, w, margin)) {
            least = ones;
            break;
        }
    for (int ones = least; ones <= n; ++ones)
        if (!binary_flip(n, ones, reg, w, margin))
            return false;
    thr = static_cast<int8_t>(least - 1);
    return true;
}

// The channel thresholds (per mille) below which inversions are rare: the
// wave order's quick look then pays (measured crossing between 80 and 150
// per mille).
constexpr int32_t rare_inversions_below = 120;

// Thread CPU time in ns (the benchmarks' stage times).
int64_t cpu_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

draws_mark mark_of(const mtd::gen_draws& d)
{
    return {d.base, d.pos, d.fill};
}

// The draws as they stood at the mark.
void rewind(mtd::gen_draws& d, const draws_mark& m)
{
    mtd::draws_start(d, m.base);
    if (m.fill > 0) {
        mtd::gen_fill(d.next, d.a, static_cast<size_t>(m.fill));
        d.fill = m.fill;
        d.pos = m.pos;
    }
}

// Place of step u in every stream.
inline int64_t place_of(const block_state& blk, int64_t u)
{
    const int64_t x = u - blk.base;
    return (x % blk.G) * blk.height + x / blk.G;
}

// The next step's place from this one's (column col).
inline void next_place(const block_state& blk, int32_t& col, int64_t& p)
{
    p += blk.height;
    if (++col == blk.G) {
        col = 0;
        p -= static_cast<int64_t>(blk.G) * blk.height - 1;
    }
}

// Column and place of row s - D(L - 1), s the current step.
void aim(block_state& blk)
{
    const int64_t x = blk.step - blk.d_last - blk.base;
    blk.col = static_cast<int32_t>(x % blk.G);
    blk.at = blk.col * static_cast<int64_t>(blk.height) + x / blk.G;
}

// Window row of step u: row t holds the current step.
inline int64_t row_of(const kernel& k, int64_t u)
{
    return k.win.t + (k.blk.step - u);
}

// The window's tables and the streams, as write_rows reads and writes them.
struct row_copy {
    int64_t S;
    const int32_t* pos;
    int32_t *info, *recv, *diff, *par, *synd;
    const uint8_t *bi[40], *br[40], *bd[40], *bp[40], *bs[40];
    int nk, nr;
    int32_t G;
    int64_t H;
};

// Steps from..to from place p (column col) on, row of step u: top - u.
// NK, NR: the branches (0: as rc says).
template <int NK, int NR>
void copy_rows(const row_copy& rc, int64_t from, int64_t to, int64_t top, int64_t p, int32_t col)
{
    const int nk = NK > 0 ? NK : rc.nk, nr = NR > 0 ? NR : rc.nr;
    const int32_t G = rc.G;
    const int64_t H = rc.H;
    for (int64_t u = from; u <= to; ++u) {
        const int64_t row = top - u;
        if (row >= 0 && row < window_rows) {
            const int64_t c = rc.pos[row] * rc.S;
            for (int i = 0; i < nk; ++i) {
                rc.info[c + i] = rc.bi[i][p];
                rc.recv[c + i] = rc.br[i][p];
                rc.diff[c + i] = rc.bd[i][p];
            }
            for (int j = 0; j < nr; ++j) {
                rc.par[c + j] = rc.bp[j][p];
                rc.synd[c + j] = rc.bs[j][p];
            }
        }
        p += H;
        if (++col == G) {
            col = 0;
            p -= G * H - 1;
        }
    }
}

// Steps from..to (those of the run still in the window) from the streams to
// the window.
void write_rows(kernel& k, int64_t from, int64_t to)
{
    const block_state& blk = k.blk;
    window_state& win = k.win;
    from = std::max<int64_t>(from, 0);
    if (from > to)
        return;
    // (locals: the byte stores below may alias any field)
    row_copy rc;
    rc.nk = k.plan.nk;
    rc.nr = k.plan.nr;
    rc.S = win.synd.stride;
    rc.pos = win.row_pos;
    rc.info = win.info_sym.cell;
    rc.recv = win.recv_sym.cell;
    rc.diff = win.diff_reg.cell;
    rc.par = win.par_sum.cell;
    rc.synd = win.synd.cell;
    for (int i = 0; i < rc.nk; ++i) {
        rc.bi[i] = blk.info[i];
        rc.br[i] = blk.recv[i];
        rc.bd[i] = blk.diff[i];
    }
    for (int j = 0; j < rc.nr; ++j) {
        rc.bp[j] = blk.par[j];
        rc.bs[j] = blk.synd[j];
    }
    rc.G = blk.G;
    rc.H = blk.height;
    const int64_t top = win.t + blk.step; // row of step u: top - u
    const int64_t p = place_of(blk, from);
    const int32_t col = static_cast<int32_t>((from - blk.base) % blk.G);
    if (rc.nk == 1 && rc.nr == 1)
        copy_rows<1, 1>(rc, from, to, top, p, col);
    else if (rc.nk == 2 && rc.nr == 1)
        copy_rows<2, 1>(rc, from, to, top, p, col);
    else
        copy_rows<0, 0>(rc, from, to, top, p, col);
}

// The window's rows of the latest steps up to step `to`: those the streams
// still hold that are not in the window yet.  Only these can be read again
// (a decision reads rows back to s - D(L - 1), and the streams keep more);
// the rows of older steps are never written, so a run touches only the few
// pages of the window around its current row.
void write_recent(kernel& k, int64_t to)
{
    write_rows(k, std::max(k.blk.written, to + 1 - k.blk.keep), to);
}

// Steps from..to of the run from the window to the streams.
void load_rows(kernel& k, int64_t from, int64_t to)
{
    block_state& blk = k.blk;
    const window_state& win = k.win;
    from = std::max<int64_t>(from, 0);
    for (int64_t u = from; u <= to; ++u) {
        const int64_t row = row_of(k, u);
        if (row < 0 || row >= window_rows)
            continue; // no longer kept: older than any row read
        const int64_t p = place_of(blk, u);
        for (int i = 0; i < k.plan.nk; ++i) {
            blk.info[i][p] = static_cast<uint8_t>(win.info_sym[row][i]);
            blk.recv[i][p] = static_cast<uint8_t>(win.recv_sym[row][i]);
            blk.diff[i][p] = static_cast<uint8_t>(win.diff_reg[row][i]);
        }
        for (int j = 0; j < k.plan.nr; ++j) {
            blk.par[j][p] = static_cast<uint8_t>(win.par_sum[row][j]);
            blk.synd[j][p] = static_cast<uint8_t>(win.synd[row][j]);
        }
    }
}

// The streams from the window's rows, the next step starting a block.
void take_window(kernel& k)
{
    block_state& blk = k.blk;
    std::fill(blk.bytes.begin(), blk.bytes.end(), uint8_t{0});
    blk.base = blk.step - blk.keep;
    load_rows(k, blk.step - blk.keep, blk.step - 1);
    blk.written = std::max<int64_t>(0, blk.step - blk.d_last);
    blk.block_start = blk.block_end = blk.step;
    blk.drawn = blk.step;
    blk.wave_start = blk.wave_end = blk.step;
    aim(blk);
    blk.live = true;
}

// The block starting at the current step: the streams moved on,
// information and channel drawn, encoder and syndrome formed column by
// column, and the syndrome's weight as formed.
void next_block(kernel& k)
{
#if defined(__x86_64__)
    block_state& blk = k.blk;
    const run_plan& plan = k.plan;
    const int64_t s = blk.step;
    const int G = blk.G;
    const int64_t H = blk.height;
    const int64_t t0 = blk.timed ? cpu_ns() : 0;

    // move every column on by whole places
    int64_t x = s - blk.keep - blk.base;
    const int64_t shift = x >= 0 ? x / G : -((-x + G - 1) / G);
    if (shift > 0) {
        const int streams = 3 * plan.nk + 2 * plan.nr;
        for (int c = 0; c < streams * G; ++c) {
            uint8_t* column = blk.bytes.data() + c * H;
            if (shift < H)
                std::memmove(column, column + shift, static_cast<size_t>(H - shift));
        }
        blk.base += shift * G;
    }
    aim(blk);

    // the generators' words, and the state to rewind to
    if (!k.draws_live) {
        mtd::draws_start(k.noise.noise_draws, k.gens->noise_gen);
        mtd::draws_start(k.src.info_draws, k.gens->info_gen);
        k.draws_live = true;
    }
    blk.noise_start = mark_of(k.noise.noise_draws);
    blk.info_start = mark_of(k.src.info_draws);
    blk.pat_start = k.src.pat_index;
    blk.value_start = k.src.run_value;
    blk.cycle_start = k.src.cycle;
    blk.total_start = k.src.info_total;
    const int32_t n = blk.steps;
    const int64_t t1 = blk.timed ? cpu_ns() : 0;
    draw_information_steps(k.src, plan, n, blk.info_lin.data());
    const int64_t t2 = blk.timed ? cpu_ns() : 0;
    channel_parse_steps(plan, k.noise, k.gens->index_mask, n, blk.info_ev.data(), blk.check_ev.data());
    const int64_t t3 = blk.timed ? cpu_ns() : 0;

    // the symbols of the block in their places (locals: the byte stores
    // may alias any field)
    const int nk = plan.nk, nr = plan.nr;
    const uint8_t qmask = static_cast<uint8_t>(plan.qmask);
    const uint8_t in_symbol = plan.in_symbol ? 0xFF : 0;
    int32_t col = static_cast<int32_t>((s - blk.base) % G);
    int64_t p = place_of(blk, s);
    const uint8_t* inf = blk.info_lin.data();
    const uint8_t* iev = blk.info_ev.data();
    const uint8_t* cev = blk.check_ev.data();
    uint8_t* e1s = blk.events1.data();
    uint8_t* e2s = blk.events2.data();
    uint8_t *bi[40], *br[40], *bd[40], *bs[40];
    for (int i = 0; i < nk; ++i) {
        bi[i] = blk.info[i];
        br[i] = blk.recv[i];
        bd[i] = blk.diff[i];
    }
    for (int j = 0; j < nr; ++j)
        bs[j] = blk.synd[j];
    auto place_all = [&](auto nk_c, auto nr_c) {
        const int NK = decltype(nk_c)::value > 0 ? decltype(nk_c)::value : nk;
        const int NR = decltype(nr_c)::value > 0 ? decltype(nr_c)::value : nr;
        for (int32_t u = 0; u < n; ++u) {
            uint8_t e1 = 0, e2 = 0;
            for (int i = 0; i < NK; ++i) {
                const uint8_t sym = *inf++, e = *iev++;
                bi[i][p] = sym;
                br[i][p] = static_cast<uint8_t>(((sym + (e & in_symbol)) & qmask));
                bd[i][p] = static_cast<uint8_t>(e & ~in_symbol);
                e1 = static_cast<uint8_t>(e1 + (e != 0));
            }
            for (int j = 0; j < NR; ++j) {
                const uint8_t c = *cev++;
                bs[j][p] = static_cast<uint8_t>(c & qmask & 0x7F);
                e2 = static_cast<uint8_t>(e2 + (c >> 7));
            }
            e1s[u] = e1;
            e2s[u] = e2;
            p += H;
            if (++col == G) {
                col = 0;
                p -= G * H - 1;
            }
        }
    };
    // (one or two information branches and one check branch: the loops unrolled)
    if (nk == 1 && nr == 1)
        place_all(std::integral_constant<int, 1>{}, std::integral_constant<int, 1>{});
    else if (nk == 2 && nr == 1)
        place_all(std::integral_constant<int, 2>{}, std::integral_constant<int, 1>{});
    else
        place_all(std::integral_constant<int, 0>{}, std::integral_constant<int, 0>{});

    // encoder and syndrome: in column c the block's steps are neighbours,
    // and so are the rows d steps before them (column (c - d) mod G, as
    // many places up as c - d lies whole columns below 0)
    for (int c = 0; c < G; ++c) {
        const int64_t off = ((c - (s - blk.base) % G) % G + G) % G;
        const int64_t u0 = s + off;
        if (u0 >= s + n)
            continue;
        const int64_t first = (u0 - blk.base) / G;
        const int64_t count = (s + n - 1 - u0) / G + 1;
        for (int j = 0; j < nr; ++j) {
            const int32_t* d = plan.code_d + plan.code_start[j];
            const int32_t* bi = plan.code_i + plan.code_start[j];
            const int len = plan.code_len[j];
            // (sums modulo 256, then NQ - 1 as mask: NQ divides 256)
            const __m128i qm = _mm_set1_epi8(static_cast<char>(plan.qmask));
            constexpr int code_taps_max = 40 * 16; // (the places of plan.code_d)
            const uint8_t* from_info[code_taps_max];
            const uint8_t* from_recv[code_taps_max];
            for (int q = 0; q < len; ++q) {
                const int64_t back = c - d[q];
                const int64_t cd = (back % G + G) % G;
                const int64_t at = cd * H + (back - cd) / G;
                from_info[q] = blk.info[bi[q]] + at;
                from_recv[q] = blk.recv[bi[q]] + at;
            }
            for (int64_t e = first; e < first + count; e += 16) {
                __m128i ps = _mm_setzero_si128();
                __m128i rs = _mm_setzero_si128();
                for (int q = 0; q < len; ++q) {
                    ps = _mm_add_epi8(ps, load16(from_info[q] + e));
                    rs = _mm_add_epi8(rs, load16(from_recv[q] + e));
                }
                store16(blk.par[j] + c * H + e, _mm_and_si128(ps, qm));
                // the check symbol's error minus the parity sum plus the received symbols
                uint8_t* sy = blk.synd[j] + c * H + e;
                store16(sy, _mm_and_si128(_mm_add_epi8(_mm_sub_epi8(load16(sy), ps), rs), qm));
            }
        }
    }
    {
        // the syndrome as formed, step by step (the step's own row: no
        // decision changes it before the step)
        int32_t c = static_cast<int32_t>((s - blk.base) % G);
        int64_t q = place_of(blk, s);
        for (int32_t u = 0; u < n; ++u) {
            uint8_t formed = 0;
            for (int j = 0; j < nr; ++j)
                formed = static_cast<uint8_t>(formed + (blk.synd[j][q] != 0));
            blk.formed[u] = formed;
            next_place(blk, c, q);
        }
    }
    blk.block_start = s;
    blk.block_end = s + n;
    if (blk.timed) {
        const int64_t t4 = cpu_ns();
        blk.stage_ns[0] += t2 - t1;
        blk.stage_ns[1] += t3 - t2;
        blk.stage_ns[2] += (t1 - t0) + (t4 - t3);
    }
#else
    (void)k;
#endif
}

// The channel's events and the syndrome's nonzero components of the
// current step (before its decisions), to the accumulators.
void count_formed(kernel& k)
{
    block_state& blk = k.blk;
    const int64_t x = blk.step - blk.block_start;
    blk.acc_s2 += blk.formed[x];
    blk.acc_m1 += blk.events1[x];
    blk.acc_m2 += blk.events2[x];
}

// The current step on the window, iteration by iteration (a key is
// waiting): the rows made so far go to the window and come back after.
void by_iteration(kernel& k)
{
    block_state& blk = k.blk;
    const int64_t s = blk.step;
    count_formed(k);
    write_recent(k, s);
    decode_step_fast({k.dec, k.win, k.cnt, k.ctl, k.plan, *k.out});
    load_rows(k, s - blk.d_last, s);
    blk.last_here = false;
}

void advance(block_state& blk)
{
    blk.step += 1;
    next_place(blk, blk.col, blk.at);
}

#if defined(__x86_64__)
// The byte accumulators of the step-by-step vectors, kept in registers while
// block_steps runs: in blk.acc_* before anything reads them (a flush, the
// end of block_steps).
struct step_acc {
    __m128i flip, good, wrong, flow, reg, weight;
};

inline void acc_load(const block_state& blk, step_acc& a)
{
    a = {load16(blk.acc_flip), load16(blk.acc_good), load16(blk.acc_wrong),
         load16(blk.acc_flow), load16(blk.acc_reg),  load16(blk.acc_weight)};
}

inline void acc_store(block_state& blk, const step_acc& a)
{
    store16(blk.acc_flip, a.flip);
    store16(blk.acc_good, a.good);
    store16(blk.acc_wrong, a.wrong);
    store16(blk.acc_flow, a.flow);
    store16(blk.acc_reg, a.reg);
    store16(blk.acc_weight, a.weight);
}

// block_flush with the accumulators in registers.
void flush_acc(kernel& k, step_acc& a)
{
    acc_store(k.blk, a);
    block_flush(k);
    const __m128i zero = _mm_setzero_si128();
    a = {zero, zero, zero, zero, zero, zero};
}

// The last two iterations' wrong decisions of a step (bit 8 of last01[i]:
// iteration L - 2, bit 0: L - 1), counted and recorded in the reference
// order.
__attribute__((noinline)) void record_last(kernel& k, const uint32_t* last01)
{
    const int L = k.blk.L;
    if (!k.plan.error_lines) {
        // without the error lines only the last iteration's places are
        // recorded (and they do not read the counts): the counts without
        // branches (wrong decisions come at random)
        for (int i = 0; i < k.plan.nk; ++i) {
            k.cnt.mc4[3 + L - 2] += (last01[i] >> 8) & 1u;
            k.cnt.mc4[3 + L - 1] += last01[i] & 1u;
        }
        for (int i = 0; i < k.plan.nk; ++i)
            if (last01[i] & 1u)
                record_final_place(k.cnt, k.cnt.mc4[0] - k.plan.nk + i);
        return;
    }
    for (int it = L - 2; it < L; ++it) {
        const uint32_t bit = it == L - 2 ? 0x100u : 0x1u;
        for (int i = 0; i < k.plan.nk; ++i)
            if (last01[i] & bit) {
                k.cnt.mc4[3 + it] += 1;
                record_wrong(k.cnt, k.plan, *k.out, it, i);
            }
    }
}

// record_last where wrong decisions are frequent and there are no error
// lines: counted and recorded without branches, whether there are any or not.
inline void record_last_steady(kernel& k, const uint32_t* last01)
{
    const int L = k.blk.L, nk = k.plan.nk;
    counter_state& cnt = k.cnt;
    for (int i = 0; i < nk; ++i) {
        cnt.mc4[3 + L - 2] += (last01[i] >> 8) & 1u;
        cnt.mc4[3 + L - 1] += last01[i] & 1u;
        record_final_place(cnt, cnt.mc4[0] - nk + i, last01[i] & 1u);
    }
}

// The end of a step's decisions: the last two iterations' wrong decisions
// recorded, then the byte counters flushed when due.
inline void end_decisions(kernel& k, uint32_t any01, const uint32_t* last01, step_acc& a)
{
    block_state& blk = k.blk;
    if (blk.wrong_often)
        record_last_steady(k, last01);
    else if (__builtin_expect(any01 != 0, 0))
        record_last(k, last01);
    blk.last_here = true;
    if (++blk.since_flush >= blk.flush_period)
        flush_acc(k, a);
}

// All iterations of the current step in one vector (NQ = 2: thresholds).
void decide(kernel& k, step_acc& a)
{
    block_state& blk = k.blk;
    const run_plan& plan = k.plan;
    const int L = blk.L;
    const int64_t s = blk.step;
    const int64_t at = blk.at;
    const int32_t col = blk.col;
    count_formed(k); // (the step's row: no decision of this step has changed it yet)
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    const __m128i live = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk.lanes_live));
    const __m128i early = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk.lanes_early));
    // lanes whose row was sent in this run (lane l: iteration L - 1 - l)
    __m128i sent = _mm_cmpeq_epi8(live, one);
    if (s < blk.d_last) {
        alignas(16) uint8_t m[16] = {};
        for (int l = 0; l < L; ++l)
            m[l] = s >= blk.d_first + static_cast<int64_t>(L - 1 - l) * blk.G ? 0xFF : 0;
        sent = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
    }
    __m128i flips = a.flip, good = a.good, wrong = a.wrong, flow = a.flow, regs = a.reg;
    uint32_t last01[40];
    uint32_t any01 = 0;
    const int nk = plan.nk;
    for (int i = 0; i < nk; ++i) {
        uint8_t* const* tq = blk.tap_ptr.data() + static_cast<int64_t>(blk.tap_at[i]) * blk.G +
                             static_cast<int64_t>(col) * blk.n_all[i];
        const __m128i ones = ones_of_bytes(tq, at, blk.n_vote[i]);
        __m128i reg = load16(blk.diff[i] + at);
        const __m128i reg_mask = _mm_sub_epi8(zero, reg);
        const __m128i thr = _mm_or_si128(
            _mm_andnot_si128(reg_mask, _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk.thr0[i]))),
            _mm_and_si128(reg_mask, _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk.thr1[i]))));
        const __m128i inv = _mm_and_si128(_mm_cmpgt_epi8(ones, thr), sent);
        const __m128i flip = _mm_and_si128(inv, one);
        __m128i sym = load16(blk.recv[i] + at);
        if (i == nk - 1) {
            blk.last_ones = _mm_cvtsi128_si32(ones) & 0xFF;
            blk.last_reg = _mm_cvtsi128_si32(reg) & 0xFF;
        }
        if (__builtin_expect(_mm_movemask_epi8(inv) != 0, 0)) {
            // a delay given twice flips twice: each tap read afresh
            for (int y = 0; y < blk.n_all[i]; ++y) {
                uint8_t* q = tq[y] + at;
                store16(q, _mm_xor_si128(load16(q), flip));
            }
            reg = _mm_xor_si128(reg, flip);
            store16(blk.diff[i] + at, reg);
            sym = _mm_xor_si128(sym, flip);
            store16(blk.recv[i] + at, sym);
        }
        const __m128i w = _mm_and_si128(_mm_xor_si128(sym, load16(blk.info[i] + at)), live);
        const __m128i r = _mm_and_si128(reg, live);
        flips = _mm_add_epi8(flips, flip);
        good = _mm_add_epi8(good, _mm_andnot_si128(w, flip));
        wrong = _mm_add_epi8(wrong, _mm_and_si128(w, early));
        flow = _mm_add_epi8(flow, _mm_xor_si128(r, w));
        regs = _mm_add_epi8(regs, r);
        uint8_t* ai = blk.acc_at[i];
        store16(ai, _mm_add_epi8(load16(ai), w));
        last01[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(w)) & 0x0101u;
        any01 |= last01[i];
    }
    __m128i weight = a.weight;
    for (int j = 0; j < plan.nr; ++j)
        weight = _mm_add_epi8(weight, _mm_and_si128(load16(blk.synd[j] + at), live));
    a = {flips, good, wrong, flow, regs, weight};
    end_decisions(k, any01, last01, a);
}

#endif

} // namespace

void block_plan(block_state& blk, const decoder_state& dec, const run_plan& plan)
{
    blk.fits = false;
    if (blk.vectors.empty()) {
        // 6 accumulators, 40 of the branches, 2 x 40 thresholds, 2 lane masks
        constexpr size_t n = 6 + 40 + 80 + 2;
        blk.vectors.assign(16 * n + 64, 0);
        uint8_t* v = blk.vectors.data();
        v += (64 - reinterpret_cast<uintptr_t>(v) % 64) % 64;
        uint8_t** acc[6] = {&blk.acc_flip, &blk.acc_good, &blk.acc_wrong, &blk.acc_flow, &blk.acc_reg, &blk.acc_weight};
        for (int x = 0; x < 6; ++x)
            *acc[x] = v + 16 * x;
        blk.acc_at = reinterpret_cast<uint8_t(*)[16]>(v + 16 * 6);
        blk.thr0 = reinterpret_cast<int8_t(*)[16]>(v + 16 * 46);
        blk.thr1 = reinterpret_cast<int8_t(*)[16]>(v + 16 * 86);
        blk.lanes_live = v + 16 * 126;
        blk.lanes_early = v + 16 * 127;
    }
#if defined(__x86_64__)
    if (!dec.plan_ok || !dec.lanes_ok || plan.nq > 16)
        return;
    // uneven delays: the wave order, rows in time order; so too every vote
    // table (NQ > 2: at every channel rate the wave forms fewer tables than
    // the steps would, 32 rows of one iteration in each, against 16 lanes
    // of which L are used); else (NQ = 2, even delays) all iterations of a
    // step in one vector
    blk.wave = !dec.lanes_even || plan.nq > 2;
    blk.quiet_look = plan.nnpp < rare_inversions_below;
    blk.wrong_often = plan.nnpp >= rare_inversions_below && !plan.error_lines;
    blk.binary = plan.nq == 2 && !blk.wave;
    if (plan.parity || plan.channel != channel_kind::standard || plan.infind < 0 || plan.infind > 4 ||
        plan.trace || plan.iteration_lines)
        return;
    const int L = plan.itert;
    const int32_t G = blk.wave ? 1 : dec.lane_gap;
    if (L < 2 || L > 16 || G < 1)
        return;
    blk.G = G;
    blk.L = L;
    blk.d_first = plan.it_delay[0];
    blk.d_last = plan.it_delay[L - 1];
    blk.keep = (blk.d_last / G + 3) * G;
    blk.steps = (2048 + G - 1) / G * G;
    blk.height = (blk.keep + blk.steps) / G + 36; // (the wave reads 32 rows at a time)
    const int64_t H = blk.height;
    // taps of each branch, the places of their rows by column
    blk.tap_j.clear();
    blk.tap_place.clear();
    int32_t taps = 0;
    for (int i = 0; i < plan.nk; ++i) {
        blk.n_vote[i] = dec.plan_votes[0][i];
        blk.n_all[i] = dec.plan_all[0][i];
        blk.tap_at[i] = taps;
        taps += blk.n_all[i];
        const int32_t* pd = dec.plan_d + dec.plan_start[0][i];
        const int32_t* pj = dec.plan_j + dec.plan_start[0][i];
        for (int x = 0; x < blk.n_all[i]; ++x)
            blk.tap_j.push_back(pj[x]);
        for (int c = 0; c < G; ++c)
            for (int x = 0; x < blk.n_all[i]; ++x)
                blk.tap_place.push_back(static_cast<int32_t>(((c + pd[x]) % G - c) * H + (c + pd[x]) / G));
    }
    // thresholds of every lane (NQ = 2; the steps need them, the wave
    // takes the vote tables where a rule is not one)
    blk.thresholds = plan.nq == 2;
    for (int i = 0; i < plan.nk && blk.thresholds; ++i)
        for (int l = 0; l < 16; ++l) {
            blk.thr0[i][l] = blk.thr1[i][l] = 127;
            if (l >= L)
                continue;
            const int it = L - 1 - l;
            if (!threshold_of(blk.n_vote[i], 0, plan.it_weight[it], plan.it_margin[it], blk.thr0[i][l]) ||
                !threshold_of(blk.n_vote[i], 1, plan.it_weight[it], plan.it_margin[it], blk.thr1[i][l]))
                blk.thresholds = false;
        }
    if (blk.binary && !blk.thresholds)
        return;
    for (int i = 0; i < plan.nk && !blk.thresholds; ++i)
        if (blk.n_vote[i] > 15)
            return;
    for (int l = 0; l < 16; ++l) {
        blk.lanes_live[l] = l < L ? 1 : 0;
        blk.lanes_early[l] = l >= 2 && l < L ? 1 : 0;
    }
    blk.flush_period = 255 / std::max(1, std::max(plan.nk, plan.nr));
    const int streams = 3 * plan.nk + 2 * plan.nr;
    blk.bytes.assign(static_cast<size_t>(streams) * G * H + 32, 0);
    uint8_t* b = blk.bytes.data();
    const int64_t stream = G * H;
    for (int i = 0; i < plan.nk; ++i) {
        blk.info[i] = b + (3 * i) * stream;
        blk.recv[i] = b + (3 * i + 1) * stream;
        blk.diff[i] = b + (3 * i + 2) * stream;
    }
    for (int j = 0; j < plan.nr; ++j) {
        blk.par[j] = b + (3 * plan.nk + 2 * j) * stream;
        blk.synd[j] = b + (3 * plan.nk + 2 * j + 1) * stream;
    }
    blk.tap_ptr.clear();
    for (int i = 0; i < plan.nk; ++i)
        for (int c = 0; c < G; ++c)
            for (int x = 0; x < blk.n_all[i]; ++x) {
                const size_t at = static_cast<size_t>(blk.tap_at[i]) * G + static_cast<size_t>(c) * blk.n_all[i];
                blk.tap_ptr.push_back(blk.synd[blk.tap_j[blk.tap_at[i] + x]] + blk.tap_place[at + x]);
            }
    blk.info_lin.assign(static_cast<size_t>(blk.steps) * plan.nk, 0);
    blk.info_ev.assign(static_cast<size_t>(blk.steps) * plan.nk, 0);
    blk.check_ev.assign(static_cast<size_t>(blk.steps) * plan.nr, 0);
    blk.events1.assign(static_cast<size_t>(blk.steps), 0);
    blk.events2.assign(static_cast<size_t>(blk.steps), 0);
    blk.formed.assign(static_cast<size_t>(blk.steps), 0);
    blk.last_wrong.assign(blk.wave ? static_cast<size_t>(blk.steps) * plan.nk : 0, 0);
    blk.fits = true;
#else
    (void)dec;
    (void)plan;
#endif
}

void block_start(block_state& blk)
{
    blk.live = false;
    blk.step = 0;
    blk.written = 0;
    blk.drawn = 0;
    blk.block_start = blk.block_end = 0;
    blk.wave_start = blk.wave_end = 0;
    blk.last_here = false;
    blk.since_flush = 0;
    std::memset(blk.acc_flip, 0, 16);
    std::memset(blk.acc_good, 0, 16);
    std::memset(blk.acc_wrong, 0, 16);
    std::memset(blk.acc_flow, 0, 16);
    std::memset(blk.acc_reg, 0, 16);
    std::memset(blk.acc_weight, 0, 16);
    std::memset(blk.acc_at, 0, 16 * 40);
    blk.acc_m1 = blk.acc_m2 = blk.acc_s2 = 0;
}

namespace {

#if defined(__x86_64__)
// The end of the wave that starts at the current step S: within the block
// drawn ahead and the steps block_steps was asked for, and no later than a
// step after which the rows or the counters are read (the window's slide, a
// statistics block) or the run could stop (the error limit: each step adds
// at most nk wrong decisions of the last iteration; a keyboard test that
// finds a key: looked for at the wave's first test after S).  Signals are
// looked at between waves.
int64_t wave_bound(kernel& k)
{
    const block_state& blk = k.blk;
    const int64_t S = blk.step;
    int64_t E = std::min(blk.block_end, blk.group_end);
    E = std::min<int64_t>(E, S + k.win.t + 1);
    if (k.plan.error_lines)
        E = std::min<int64_t>(E, S + std::max<int64_t>(0, static_cast<int64_t>(k.plan.stat_period) - k.cnt.stat_gap) + 1);
    const int64_t budget = static_cast<int64_t>(k.plan.errlim) - k.cnt.last_errors();
    E = std::min<int64_t>(E, S + std::max<int64_t>(0, budget) / k.plan.nk + 1);
    int32_t polls = k.ctl.poll_count;
    for (int64_t u = S; u < E; ++u) {
        const bool test = polls + blk.L > 1000;
        if (test && u > S) {
            if (key_waiting(k.ctl))
                E = u;
            break;
        }
        polls += blk.L;
        if (test)
            polls -= 1001;
    }
    return E;
}

// The current step of a wave: its channel's events, its syndrome as formed
// and its last two iterations' wrong decisions, in the reference order.
void wave_step(kernel& k)
{
    block_state& blk = k.blk;
    counter_state& cnt = k.cnt;
    if (blk.step == blk.wave_end) {
        const int64_t E = wave_bound(k);
        std::fill_n(blk.last_wrong.begin(), (E - blk.step) * k.plan.nk, 0u);
        wave_decide(k, blk.step, E);
        blk.wave_start = blk.step;
        blk.wave_end = E;
    }
    const int64_t x = blk.step - blk.block_start;
    cnt.mc4[1] += blk.events1[x];
    cnt.mc4[2] += blk.events2[x];
    cnt.ms4[2] += blk.formed[x];
    const uint32_t* last01 = blk.last_wrong.data() + (blk.step - blk.wave_start) * k.plan.nk;
    if (blk.wrong_often) {
        record_last_steady(k, last01);
    } else {
        uint32_t any = 0;
        for (int i = 0; i < k.plan.nk; ++i)
            any |= last01[i];
        if (any != 0)
            record_last(k, last01);
    }
    blk.last_here = true;
}

// Step s's decisions (with its block drawn ahead where s starts one); after
// the step's start.  Leaves the run stopped (k.ctl.stop) when the keyboard
// pause ends it.
inline void block_step(kernel& k, step_acc& a)
{
    block_state& blk = k.blk;
    if (!blk.live)
        take_window(k);
    if (blk.step == blk.block_end)
        next_block(k);
    blk.drawn = blk.step + 1;
    control_state& ctl = k.ctl;
    // the keyboard test of every 1001st decoder iteration (inside a wave
    // only its count: the wave ends before a test that finds a key)
    const bool test = ctl.poll_count + blk.L > 1000;
    if (test && !(blk.wave && blk.step != blk.wave_end) && key_waiting(ctl)) {
        by_iteration(k);
        if (!ctl.stop)
            advance(blk);
        blk.wave_end = blk.step; // (the wave order goes on from the next step)
        return;
    }
    if (blk.wave)
        wave_step(k);
    else
        decide(k, a);
    ctl.poll_count += blk.L;
    if (test)
        ctl.poll_count -= 1001; // restarted at 0 by the 1001st iteration
    advance(blk);
}
#endif

} // namespace

int32_t block_steps(kernel& k, int32_t n)
{
#if defined(__x86_64__)
    block_state& blk = k.blk;
    blk.group_end = blk.step + n;
    step_acc a;
    acc_load(blk, a);
    for (int32_t x = 1; x <= n; ++x) {
        // (within a wave the signals wait for its end)
        if (!step_head(k, !(blk.wave && blk.live && blk.step != blk.wave_end))) {
            if (k.ctl.stop) {
                acc_store(blk, a);
                return x;
            }
            continue;
        }
        block_step(k, a);
        if (k.ctl.stop) {
            acc_store(blk, a);
            return x;
        }
        k.win.t -= 1;
        if (k.win.t < 0) {
            block_before_slide(k);
            slide_window(k.win, k.plan.slide);
        }
        if (k.cnt.stat_gap >= k.plan.stat_period && k.plan.error_lines) {
            flush_acc(k, a); // the block prints the counters
            print_statistics(k.cnt, k.plan, *k.out);
        }
    }
    acc_store(blk, a);
#else
    (void)k; // (the block form is on with x86-64 vectors only)
#endif
    return n;
}

void block_flush(kernel& k)
{
    block_state& blk = k.blk;
    counter_state& cnt = k.cnt;
    for (int l = 0; l < blk.L; ++l) {
        const int it = 3 + blk.L - 1 - l;
        cnt.mcis4[it] += blk.acc_flip[l];
        cnt.mcis4[0] += blk.acc_flip[l];
        cnt.mcpis4[it] += blk.acc_good[l];
        cnt.mcpis4[0] += blk.acc_good[l];
        cnt.mc4[it] += blk.acc_wrong[l];
        cnt.errflow[it] += blk.acc_flow[l];
        cnt.rc_count[it] += blk.acc_reg[l];
        cnt.ms4[it] += blk.acc_weight[l];
        for (int i = 0; i < k.plan.nk; ++i)
            cnt.err_at[it][i] += blk.acc_at[i][l];
    }
    cnt.wdist += blk.acc_weight[0] + blk.acc_reg[0];
    cnt.mc4[1] += blk.acc_m1;
    cnt.mc4[2] += blk.acc_m2;
    cnt.ms4[2] += blk.acc_s2;
    std::memset(blk.acc_flip, 0, 16);
    std::memset(blk.acc_good, 0, 16);
    std::memset(blk.acc_wrong, 0, 16);
    std::memset(blk.acc_flow, 0, 16);
    std::memset(blk.acc_reg, 0, 16);
    std::memset(blk.acc_weight, 0, 16);
    for (int i = 0; i < k.plan.nk; ++i)
        std::memset(blk.acc_at[i], 0, 16);
    blk.acc_m1 = blk.acc_m2 = blk.acc_s2 = 0;
    blk.since_flush = 0;
}

void block_before_slide(kernel& k)
{
    block_state& blk = k.blk;
    if (!blk.live)
        return;
    write_recent(k, blk.step - 1);
    // rows older than the decided ones are final, and the slide keeps
    // only the latest
    blk.written = std::max(blk.written, blk.step - blk.d_last);
}

void block_settle(kernel& k)
{
    block_state& blk = k.blk;
    if (!blk.live)
        return;
    block_flush(k);
    write_recent(k, blk.drawn - 1);
    if (blk.drawn < blk.block_end) {
        // the block's draws again, as far as the steps made
        rewind(k.noise.noise_draws, blk.noise_start);
        rewind(k.src.info_draws, blk.info_start);
        k.src.pat_index = blk.pat_start;
        k.src.run_value = blk.value_start;
        k.src.cycle = blk.cycle_start;
        k.src.info_total = blk.total_start;
        const int32_t n = static_cast<int32_t>(blk.drawn - blk.block_start);
        draw_information_steps(k.src, k.plan, n, blk.info_lin.data());
        channel_parse_steps(k.plan, k.noise, k.gens->index_mask, n, blk.info_ev.data(), blk.check_ev.data());
    }
    if (blk.last_here && blk.binary) {
        const int32_t n = blk.n_vote[k.plan.nk - 1];
        const int32_t other = blk.last_reg != 0 ? n - blk.last_ones : blk.last_ones;
        k.dec.last_vote_entries = other != 0 ? 2 : 1;
    } else if (blk.last_here) {
        k.dec.last_vote_entries = blk.last_entries;
    }
    blk.live = false;
}

} // namespace tilmar
