#include "bexlo/decoder.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace bexlo {

void form_syndrome_ref(const bexlo_params& p, sim_planes& s, sim_counts& c)
{
    for (int32_t t = 0; t < p.ndkdd; ++t) {
        const int32_t T = nbeg + t;
        for (int32_t r = 0; r < p.nr; ++r) {
            int16_t& sy = check_at(s, s.synd, T, r);
            int32_t sum = sy;
            for (int32_t i = 0; i < p.nk; ++i)
                for (int32_t j = 1; j <= p.kpr[1][i][r]; ++j)
                    sum += info_at(s, s.recv_sym, T - p.kpr[1 + j][i][r], i);
            sy = static_cast<int16_t>(sum & 1);
            c.ms4[0] += sy;
        }
    }
}

void form_syndrome(const bexlo_params& p, sim_planes& s, sim_counts& c)
{
    const int32_t nk = p.nk;
    const int32_t nr = p.nr;

    int32_t ntaps[4] = {};
    int64_t tap_off[4][4 * 5] = {};
    check_tap_offsets(p, ntaps, tap_off);

    int32_t weight = 0;
    for (int32_t t = 0; t < p.ndkdd; ++t) {
        const int64_t T = nbeg + t;
        const int16_t* const recv_row = s.recv_sym + T * nk;
        int16_t* const synd_row = s.synd + T * nr;
        for (int32_t r = 0; r < nr; ++r) {
            int32_t sum = synd_row[r];
            for (int32_t j = 0; j < ntaps[r]; ++j)
                sum += recv_row[tap_off[r][j]];
            synd_row[r] = static_cast<int16_t>(sum & 1);
            weight += sum & 1;
        }
    }
    c.ms4[0] += weight;
}

void decode_ref(const bexlo_params& p, sim_planes& s, sim_counts& c)
{
    for (int32_t t = 0; t < p.ndkdd; ++t) {
        const int32_t T = nbeg + t;
        for (int32_t k = 0; k < p.iterat; ++k) {
            const int32_t d = p.decp[k + 1];
            if (d >= t)
                continue;
            const int32_t Tq = T - d;
            for (int32_t i = 0; i < p.nk; ++i) {
                int64_t L = static_cast<int64_t>(2 * info_at(s, s.diff_reg, Tq, i) - 1) *
                            info_at(s, s.soft_info, Tq, i) * p.nwwb[k];
                for (int32_t r = 0; r < p.nr; ++r)
                    for (int32_t j = 1; j <= p.kpr[1][i][r]; ++j) {
                        const int32_t q = Tq + p.kpr[1 + j][i][r];
                        L += (2 * check_at(s, s.synd, q, r) - 1) * check_at(s, s.soft_check, q, r);
                    }
                if (L > 2 * static_cast<int64_t>(p.nmst[k])) {
                    int16_t& dr = info_at(s, s.diff_reg, Tq, i);
                    int16_t& rv = info_at(s, s.recv_sym, Tq, i);
                    dr = static_cast<int16_t>(1 - dr);
                    rv = static_cast<int16_t>(1 - rv);
                    for (int32_t r = 0; r < p.nr; ++r)
                        for (int32_t j = 1; j <= p.kpr[1][i][r]; ++j) {
                            int16_t& sy = check_at(s, s.synd, Tq + p.kpr[1 + j][i][r], r);
                            sy = static_cast<int16_t>(1 - sy);
                        }
                }
            }
            for (int32_t i = 0; i < p.nk; ++i)
                if (info_at(s, s.recv_sym, Tq, i) != info_at(s, s.info_sym, Tq, i))
                    ++c.mc4[5 + k];
        }
    }
}

void decode_fast(const bexlo_params& p, sim_planes& s, sim_counts& c)
{
    const int32_t nk = p.nk;
    const int32_t nr = p.nr;
    const int32_t iterat = p.iterat;

    // Taps of each information branch as offsets into the check-side planes
    // from row Tq: delay * nr + r.
    int32_t ntaps[4] = {};
    int64_t tap_off[4][4 * 5] = {};
    int32_t max_e = 0;
    for (int32_t i = 0; i < nk; ++i)
        for (int32_t r = 0; r < nr; ++r)
            for (int32_t j = 1; j <= p.kpr[1][i][r]; ++j) {
                const int32_t e = p.kpr[1 + j][i][r];
                tap_off[i][ntaps[i]++] = static_cast<int64_t>(e) * nr + r;
                if (e > max_e)
                    max_e = e;
            }

    int32_t delay[20] = {};
    int64_t limit[20] = {};
    int64_t weight[20] = {};
    for (int32_t k = 0; k < iterat; ++k) {
        delay[k] = p.decp[k + 1];
        limit[k] = 2 * static_cast<int64_t>(p.nmst[k]);
        weight[k] = p.nwwb[k];
    }

    int16_t* const info_sym = s.info_sym;
    int16_t* const recv_sym = s.recv_sym;
    int16_t* const diff_reg = s.diff_reg;
    const int16_t* const soft_info = s.soft_info;
    int16_t* const synd = s.synd;
    int16_t* const vote = s.soft_check;
    int32_t* const errors = c.mc4 + 5;

    // While decoding, soft_check holds the vote of each check: its metric
    // where the syndrome symbol is 1 (violated), minus its metric where it is
    // 0.  An inversion negates the votes it flips; afterwards the metrics are
    // restored.  Rows nbeg .. nbeg + ndkdd - 1 + the largest delay are the
    // ones the decisions can reach.
    if (iterat == 0 || p.ndkdd == 0)
        return;
    const int64_t vote_first = static_cast<int64_t>(nbeg) * nr;
    int64_t vote_end = static_cast<int64_t>(nbeg + p.ndkdd + max_e) * nr;
    if (vote_end > static_cast<int64_t>(s.rows) * nr)
        vote_end = static_cast<int64_t>(s.rows) * nr;
    for (int64_t x = vote_first; x < vote_end; ++x)
        vote[x] = static_cast<int16_t>(synd[x] ? vote[x] : -vote[x]);

    for (int32_t t = 0; t < p.ndkdd; ++t) {
        if ((t & 0xFFFF) == 0)
            show_phase(s, "decoding", t, p.ndkdd);
        const int32_t T = nbeg + t;
        for (int32_t k = 0; k < iterat; ++k) {
            const int32_t d = delay[k];
            if (d >= t)
                continue;
            const int64_t Tq = T - d;
            const int64_t bi = Tq * nk;
            int16_t* const sy = synd + Tq * nr;
            int16_t* const vt = vote + Tq * nr;
            int32_t err = 0;
            for (int32_t i = 0; i < nk; ++i) {
                const int16_t dr = diff_reg[bi + i];
                int64_t L = (2 * dr - 1) * soft_info[bi + i] * weight[k];
                const int64_t* const off = tap_off[i];
                const int32_t n = ntaps[i];
                int32_t votes = 0;
                for (int32_t j = 0; j < n; ++j)
                    votes += vt[off[j]];
                L += votes;
                if (L > limit[k]) {
                    diff_reg[bi + i] = static_cast<int16_t>(1 - dr);
                    recv_sym[bi + i] = static_cast<int16_t>(1 - recv_sym[bi + i]);
                    for (int32_t j = 0; j < n; ++j) {
                        sy[off[j]] = static_cast<int16_t>(1 - sy[off[j]]);
                        vt[off[j]] = static_cast<int16_t>(-vt[off[j]]);
                    }
                }
                err += recv_sym[bi + i] != info_sym[bi + i];
            }
            errors[k] += err;
        }
    }

    for (int64_t x = vote_first; x < vote_end; ++x)
        vote[x] = static_cast<int16_t>(synd[x] ? vote[x] : -vote[x]);
}

// ---------------------------------------------------------------------------
// The pipelined form.
//
// When every decision delay exceeds the one before it by at least the
// longest tap delay maxe, a decision of iteration k at row x meets only
// decisions at rows x - maxe .. x + maxe, and in the single pass over the
// rows iteration k - 1 has by then made all of its decisions there and
// iteration k + 1 none.  So any order that keeps every iteration at least
// maxe rows behind the one before it gives the same result, for example:
// load a chunk of rows, let iteration 0 decide up to maxe rows short of the
// loaded end, iteration 1 up to maxe rows short of iteration 0, and so on.
// The rows in flight live in a small scratch, branch by branch: the own
// metric of each information symbol signed by its difference bit (positive
// once inverted) and the vote of each check signed by its syndrome bit
// (positive when violated), so that an inversion only negates entries.

namespace {

constexpr int32_t pipe_chunk = 4096;   // rows loaded at a time (divides 65536)
constexpr int32_t pipe_pad = 64;       // scratch rows past the loaded ones that vectors may read

struct pipe_plan {
    int32_t nk, nr, iterat, ndkdd, maxe, total;
    int32_t ntaps[4];            // taps of each information branch
    int32_t tap_r[4][20];        // their check branches
    int32_t tap_e[4][20];        // and delays
    int32_t check_taps[4];       // taps of each check branch
    int64_t check_off[4][20];    // as offsets into recv_sym from row T: -delay * nk + i
    int32_t check_i[4][20];      // their information branches
    int32_t check_e[4][20];      // and delays
    int32_t end[20];             // iteration k decides rows 1 .. end[k] - 1 (from nbeg)
    int16_t weight[20];          // own weight of each iteration
    int16_t limit[20];           // 2 * nmst, clamped to what a vote can reach
    int32_t dpos;                // rows after an inversion that its checks cannot reach
    bool zero_diff;              // two branches meet on a check at the same delay
    bool narrow;                 // every vote fits 8 bits: the scratch holds 8-bit entries
};

// The arrays hold 16-bit or (narrow plans) 8-bit entries.
struct pipe_scratch {
    char* mem = nullptr;
    int32_t cap = 0;      // rows of each array
    int32_t esize = 2;    // bytes of an entry
    int32_t base = 0;     // plane row (from nbeg) of scratch row 0
    char* O[4] = {};      // signed own metric of information branch i
    char* E[4] = {};      // -1 where the received symbol, with its difference bit, differs from the sent one
    char* V[4] = {};      // signed vote of check branch r
    char* R[4] = {};      // received symbol of information branch i
    // Plane bytes of the next chunk not yet asked for: plane q from
    // ahead[q] to ahead_end[q] (q from ahead_q on).
    const char* ahead[6] = {};
    const char* ahead_end[6] = {};
    int32_t ahead_q = 6;
};

// Asks memory for the next line of the next chunk's plane rows, if any is
// left, so that memory works while the iterations decide.
inline void prefetch_step(pipe_scratch& sc)
{
    while (sc.ahead_q < 6 && sc.ahead[sc.ahead_q] >= sc.ahead_end[sc.ahead_q])
        ++sc.ahead_q;
    if (sc.ahead_q < 6) {
        __builtin_prefetch(sc.ahead[sc.ahead_q], 0, 1);
        sc.ahead[sc.ahead_q] += 64;
    }
}

// Sets the plane rows [u0, u1) (from nbeg) that the next load reads as the
// ones to ask for.
void prefetch_chunk(const pipe_plan& pl, const sim_planes& s, pipe_scratch& sc, int32_t u0,
                    int32_t u1)
{
    const int16_t* const planes[6] = {s.synd, s.soft_check, s.recv_sym,
                                      s.diff_reg, s.soft_info, s.info_sym};
    for (int q = 0; q < 6; ++q) {
        const int64_t cols = q < 2 ? pl.nr : pl.nk;
        sc.ahead[q] = reinterpret_cast<const char*>(planes[q] + (nbeg + u0) * cols);
        sc.ahead_end[q] = reinterpret_cast<const char*>(planes[q] + (nbeg + u1) * cols);
    }
    sc.ahead_q = 0;
}

struct pipe_pos {
    int32_t fill = 0;    // rows loaded: 0 .. fill - 1
    int32_t wb = 0;      // rows written back: 0 .. wb - 1
    int32_t pos[20] = {};   // next row of each iteration
};

typedef bool (*load_fn)(const pipe_plan&, const sim_planes&, pipe_scratch&, int32_t, int32_t,
                        int32_t*);
typedef void (*write_back_fn)(const pipe_plan&, sim_planes&, const pipe_scratch&, int32_t, int32_t);
typedef void (*decide_fn)(const pipe_plan&, pipe_scratch&, sim_counts&, int32_t, int32_t, int32_t);

struct pipe_kernels {
    load_fn load;
    write_back_fn write_back;
    decide_fn decide;
};

// Moves the live scratch rows wb .. fill - 1 to the start of the scratch.
void slide_scratch(const pipe_plan& pl, pipe_scratch& sc, const pipe_pos& ps)
{
    const int32_t shift = (ps.wb - sc.base) * sc.esize;
    const size_t bytes = static_cast<size_t>(sc.esize) * static_cast<size_t>(ps.fill - ps.wb);
    if (shift <= 0)
        return;
    for (int32_t i = 0; i < pl.nk; ++i) {
        std::memmove(sc.O[i], sc.O[i] + shift, bytes);
        std::memmove(sc.E[i], sc.E[i] + shift, bytes);
        std::memmove(sc.R[i], sc.R[i] + shift, bytes);
    }
    for (int32_t r = 0; r < pl.nr; ++r)
        std::memmove(sc.V[r], sc.V[r] + shift, bytes);
    sc.base = ps.wb;
}

// Runs the pipeline to the end (true), or stops before a chunk the scratch
// cannot hold (false) with every row before ps.fill written back and ps
// telling where each iteration stands.
bool pipeline_loop(const pipe_plan& pl, sim_planes& s, sim_counts& c, pipe_scratch& sc,
                   pipe_pos& ps, const pipe_kernels& kn)
{
    int32_t weight = 0;
    bool done = false;
    while (!done) {
        if (ps.fill < pl.total) {
            const int32_t f0 = ps.fill;
            const int32_t f1 = pl.total - f0 < pipe_chunk ? pl.total : f0 + pipe_chunk;
            if (f1 + pipe_pad - sc.base > sc.cap)
                slide_scratch(pl, sc, ps);
            if (f1 + pipe_pad - sc.base > sc.cap || !kn.load(pl, s, sc, f0, f1, &weight))
                break;
            ps.fill = f1;
            if (f1 < pl.total)
                prefetch_chunk(pl, s, sc, f1, pl.total - f1 < pipe_chunk ? pl.total : f1 + pipe_chunk);
            if ((f0 >> 16) != (f1 >> 16))
                show_phase(s, "decoding", f1 < pl.ndkdd ? f1 : pl.ndkdd, pl.ndkdd);
        }
        for (int32_t k = 0; k < pl.iterat; ++k) {
            int32_t target = (k == 0 ? ps.fill : ps.pos[k - 1]) - pl.maxe;
            if (target > pl.end[k])
                target = pl.end[k];
            if (target > ps.pos[k]) {
                kn.decide(pl, sc, c, k, ps.pos[k], target);
                ps.pos[k] = target;
            }
        }
        int32_t wlim = ps.fill < pl.total ? ps.fill - pl.maxe : ps.fill;
        bool active = false;
        for (int32_t k = 0; k < pl.iterat; ++k)
            if (ps.pos[k] < pl.end[k]) {
                active = true;
                if (ps.pos[k] < wlim)
                    wlim = ps.pos[k];
            }
        if (wlim > ps.wb) {
            kn.write_back(pl, s, sc, ps.wb, wlim);
            ps.wb = wlim;
        }
        done = ps.fill == pl.total && !active && ps.wb == pl.total;
        if (ps.fill == pl.total && !done)
            break;   // cannot happen with the shape checked; the plain rest finishes
    }
    if (ps.wb < ps.fill) {
        kn.write_back(pl, s, sc, ps.wb, ps.fill);
        ps.wb = ps.fill;
    }
    c.ms4[0] += weight;
    return done;
}

// One decision of iteration k at plane row Tq (all branches) and its count,
// on the planes themselves, as in decode_ref.
void decide_row_plain(const bexlo_params& p, sim_planes& s, sim_counts& c, int32_t k, int32_t Tq)
{
    for (int32_t i = 0; i < p.nk; ++i) {
        int64_t L = static_cast<int64_t>(2 * info_at(s, s.diff_reg, Tq, i) - 1) *
                    info_at(s, s.soft_info, Tq, i) * p.nwwb[k];
        for (int32_t r = 0; r < p.nr; ++r)
            for (int32_t j = 1; j <= p.kpr[1][i][r]; ++j) {
                const int32_t q = Tq + p.kpr[1 + j][i][r];
                L += (2 * check_at(s, s.synd, q, r) - 1) * check_at(s, s.soft_check, q, r);
            }
        if (L > 2 * static_cast<int64_t>(p.nmst[k])) {
            int16_t& dr = info_at(s, s.diff_reg, Tq, i);
            int16_t& rv = info_at(s, s.recv_sym, Tq, i);
            dr = static_cast<int16_t>(1 - dr);
            rv = static_cast<int16_t>(1 - rv);
            for (int32_t r = 0; r < p.nr; ++r)
                for (int32_t j = 1; j <= p.kpr[1][i][r]; ++j) {
                    int16_t& sy = check_at(s, s.synd, Tq + p.kpr[1 + j][i][r], r);
                    sy = static_cast<int16_t>(1 - sy);
                }
        }
    }
    for (int32_t i = 0; i < p.nk; ++i)
        if (info_at(s, s.recv_sym, Tq, i) != info_at(s, s.info_sym, Tq, i))
            ++c.mc4[5 + k];
}

// The rest after a stop: the syndrome of the rows not loaded, then each
// iteration from where it stands to its end, one iteration after the other
// (the same result, by the argument above).
void finish_plain(const bexlo_params& p, const pipe_plan& pl, sim_planes& s, sim_counts& c,
                  const pipe_pos& ps)
{
    for (int32_t u = ps.fill; u < pl.ndkdd; ++u) {
        const int64_t T = nbeg + static_cast<int64_t>(u);
        for (int32_t r = 0; r < pl.nr; ++r) {
            int16_t& sy = s.synd[T * pl.nr + r];
            int32_t sum = sy;
            for (int32_t j = 0; j < pl.check_taps[r]; ++j)
                sum += s.recv_sym[T * pl.nk + pl.check_off[r][j]];
            sy = static_cast<int16_t>(sum & 1);
            c.ms4[0] += sum & 1;
        }
    }
    for (int32_t k = 0; k < pl.iterat; ++k)
        for (int32_t x = ps.pos[k]; x < pl.end[k]; ++x)
            decide_row_plain(p, s, c, k, nbeg + x);
}

// The plan of the pipelined form, or false when p (with planes of s) does
// not have its shape.
bool make_plan(const bexlo_params& p, const sim_planes& s, pipe_plan& pl)
{
    if (p.nk < 1 || p.nk > 4 || p.nr < 1 || p.nr > 4 || p.iterat < 1 || p.iterat > 19 ||
        p.ndkdd < 1 || s.nk != p.nk || s.nr != p.nr)
        return false;
    pl = pipe_plan{};
    pl.nk = p.nk;
    pl.nr = p.nr;
    pl.iterat = p.iterat;
    pl.ndkdd = p.ndkdd;
    pl.maxe = 0;
    int32_t most_taps = 0;
    for (int32_t i = 0; i < p.nk; ++i)
        for (int32_t r = 0; r < p.nr; ++r) {
            const int32_t n = p.kpr[1][i][r];
            if (n < 0 || n > 5)
                return false;
            for (int32_t j = 1; j <= n; ++j) {
                const int32_t e = p.kpr[1 + j][i][r];
                if (e < 0 || e > nbeg)
                    return false;
                pl.tap_r[i][pl.ntaps[i]] = r;
                pl.tap_e[i][pl.ntaps[i]++] = e;
                pl.check_i[r][pl.check_taps[r]] = i;
                pl.check_e[r][pl.check_taps[r]] = e;
                pl.check_off[r][pl.check_taps[r]++] = -static_cast<int64_t>(e) * p.nk + i;
                if (e > pl.maxe)
                    pl.maxe = e;
            }
            if (pl.ntaps[i] > most_taps)
                most_taps = pl.ntaps[i];
        }
    pl.total = p.ndkdd + pl.maxe;
    if (static_cast<int64_t>(nbeg) + pl.total > s.rows)
        return false;
    for (int32_t k = 0; k < p.iterat; ++k) {
        const int32_t d = p.decp[k + 1];
        if (d < 0 || (k > 0 && static_cast<int64_t>(d) - p.decp[k] < pl.maxe))
            return false;
        // Metrics are 1..15: a vote lies within +-15 * (|weight| + taps).
        const int64_t w = p.nwwb[k];
        if ((w < 0 ? -w : w) * 15 + 15 * most_taps > 32767)
            return false;
        pl.weight[k] = static_cast<int16_t>(w);
        pl.end[k] = p.ndkdd - d > 1 ? p.ndkdd - d : 1;
    }
    pl.narrow = true;
    for (int32_t k = 0; k < p.iterat; ++k) {
        const int32_t w = pl.weight[k];
        pl.narrow = pl.narrow && (w < 0 ? -w : w) * 15 + 15 * most_taps <= 127;
    }
    // A limit beyond every vote the entries can hold decides as the limit
    // itself does.
    const int64_t top = pl.narrow ? 127 : 32767;
    for (int32_t k = 0; k < p.iterat; ++k) {
        int64_t lim = 2 * static_cast<int64_t>(p.nmst[k]);
        lim = lim < -top - 1 ? -top - 1 : lim > top ? top : lim;
        pl.limit[k] = static_cast<int16_t>(lim);
    }
    // Row distances at which one decision changes another's votes.
    pl.dpos = 1 << 30;
    pl.zero_diff = false;
    for (int32_t i = 0; i < p.nk; ++i)
        for (int32_t i2 = 0; i2 < p.nk; ++i2)
            for (int32_t j = 0; j < pl.ntaps[i]; ++j)
                for (int32_t j2 = 0; j2 < pl.ntaps[i2]; ++j2) {
                    if (pl.tap_r[i][j] != pl.tap_r[i2][j2])
                        continue;
                    const int32_t diff = pl.tap_e[i][j] - pl.tap_e[i2][j2];
                    if (diff > 0 && diff < pl.dpos)
                        pl.dpos = diff;
                    if (diff == 0 && i != i2)
                        pl.zero_diff = true;
                }
    return true;
}

} // namespace

// The kernels, once for each instruction set and scratch width.
#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("sse2")
namespace isa_sse2 {
typedef int16_t pv __attribute__((vector_size(16)));
typedef uint16_t pu __attribute__((vector_size(16)));
constexpr int PW = 8;
namespace wide {
typedef int16_t se;
typedef pv nv;
typedef pv sv;
typedef pu su;
constexpr int SW = 8;
constexpr int mask_step = 2;
inline uint64_t gt_mask(sv a, sv b)
{
    return static_cast<uint32_t>(_mm_movemask_epi8((__m128i)(a > b)));
}
#include "bexlo/decoder_kernel.h"
} // namespace wide
namespace narrow {
typedef int8_t se;
typedef int8_t nv __attribute__((vector_size(8)));
typedef int8_t sv __attribute__((vector_size(16)));
typedef uint8_t su __attribute__((vector_size(16)));
constexpr int SW = 16;
constexpr int mask_step = 1;
inline uint64_t gt_mask(sv a, sv b)
{
    return static_cast<uint32_t>(_mm_movemask_epi8((__m128i)(a > b)));
}
#include "bexlo/decoder_kernel.h"
} // namespace narrow
} // namespace isa_sse2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,popcnt")
namespace isa_avx2 {
typedef int16_t pv __attribute__((vector_size(32)));
typedef uint16_t pu __attribute__((vector_size(32)));
constexpr int PW = 16;
namespace wide {
typedef int16_t se;
typedef pv nv;
typedef pv sv;
typedef pu su;
constexpr int SW = 16;
constexpr int mask_step = 2;
inline uint64_t gt_mask(sv a, sv b)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8((__m256i)(a > b)));
}
#include "bexlo/decoder_kernel.h"
} // namespace wide
namespace narrow {
typedef int8_t se;
typedef int8_t nv __attribute__((vector_size(16)));
typedef int8_t sv __attribute__((vector_size(32)));
typedef uint8_t su __attribute__((vector_size(32)));
constexpr int SW = 32;
constexpr int mask_step = 1;
inline uint64_t gt_mask(sv a, sv b)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8((__m256i)(a > b)));
}
#include "bexlo/decoder_kernel.h"
} // namespace narrow
} // namespace isa_avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,popcnt")
namespace isa_avx512 {
typedef int16_t pv __attribute__((vector_size(64)));
typedef uint16_t pu __attribute__((vector_size(64)));
constexpr int PW = 32;
namespace wide {
typedef int16_t se;
typedef pv nv;
typedef pv sv;
typedef pu su;
constexpr int SW = 32;
constexpr int mask_step = 1;
inline uint64_t gt_mask(sv a, sv b)
{
    return static_cast<uint32_t>(_mm512_cmpgt_epi16_mask((__m512i)a, (__m512i)b));
}
#include "bexlo/decoder_kernel.h"
} // namespace wide
namespace narrow {
typedef int8_t se;
typedef int8_t nv __attribute__((vector_size(32)));
typedef int8_t sv __attribute__((vector_size(64)));
typedef uint8_t su __attribute__((vector_size(64)));
constexpr int SW = 64;
constexpr int mask_step = 1;
inline uint64_t gt_mask(sv a, sv b)
{
    return static_cast<uint64_t>(_mm512_cmpgt_epi8_mask((__m512i)a, (__m512i)b));
}
#include "bexlo/decoder_kernel.h"
} // namespace narrow
} // namespace isa_avx512
#pragma GCC pop_options
#endif

bool pipeline_shape(const bexlo_params& p, const sim_planes& s)
{
    pipe_plan pl;
    return make_plan(p, s, pl);
}

void form_and_decode_isa(mtd::isa isa, const bexlo_params& p, sim_planes& s, sim_counts& c)
{
    pipe_plan pl;
    if (isa == mtd::isa::plain || !mtd::isa_usable(isa) || !make_plan(p, s, pl)) {
        form_syndrome(p, s, c);
        decode_fast(p, s, c);
        return;
    }
    pipe_scratch sc;
    pipe_pos ps;
    for (int32_t k = 0; k < pl.iterat; ++k)
        ps.pos[k] = 1;
    // Live rows: at most maxe for each iteration, a chunk and the padding.
    const int64_t cap = static_cast<int64_t>(pl.iterat + 1) * pl.maxe + 2 * pipe_chunk + 2 * pipe_pad;
    const int32_t arrays = 3 * pl.nk + pl.nr;
    sc.esize = pl.narrow ? 1 : 2;
    const int64_t bytes = cap * sc.esize;
    sc.mem = static_cast<char*>(std::calloc(static_cast<size_t>(bytes) * arrays, 1));
    bool done = false;
    if (sc.mem) {
        sc.cap = static_cast<int32_t>(cap);
        char* m = sc.mem;
        for (int32_t i = 0; i < pl.nk; ++i) {
            sc.O[i] = m;
            sc.E[i] = m + bytes;
            sc.R[i] = m + 2 * bytes;
            m += 3 * bytes;
        }
        for (int32_t r = 0; r < pl.nr; ++r, m += bytes)
            sc.V[r] = m;
#if defined(__x86_64__)
        switch (isa) {
        case mtd::isa::avx512:
            done = pl.narrow ? isa_avx512::narrow::run_pipeline(pl, s, c, sc, ps)
                             : isa_avx512::wide::run_pipeline(pl, s, c, sc, ps);
            break;
        case mtd::isa::avx2:
            done = pl.narrow ? isa_avx2::narrow::run_pipeline(pl, s, c, sc, ps)
                             : isa_avx2::wide::run_pipeline(pl, s, c, sc, ps);
            break;
        default:
            done = pl.narrow ? isa_sse2::narrow::run_pipeline(pl, s, c, sc, ps)
                             : isa_sse2::wide::run_pipeline(pl, s, c, sc, ps);
            break;
        }
#endif
        std::free(sc.mem);
    }
    if (!done)
        finish_plain(p, pl, s, c, ps);
}

void form_and_decode(const bexlo_params& p, sim_planes& s, sim_counts& c)
{
    form_and_decode_isa(mtd::isa_best(), p, s, c);
}

void run_decoder(const bexlo_params& p, sim_planes& s, sim_counts& c, mtd::out_pair& out)
{
    form_and_decode(p, s, c);
    dump_column(out, " \n rc - ", " \n  rc -         ", s, s.diff_reg, p.nk);
    dump_column(out, " \n infer - ", " \n  infer -      ", s, s.recv_sym, p.nk);
    dump_column(out, " \n isaer - ", " \n  isaer -      ", s, s.synd, p.nr);
}

} // namespace bexlo
