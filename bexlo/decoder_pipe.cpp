// The pipelined form of the decoder: its plan, its loop over chunks of
// rows, and its kernels (bexlo/decoder_kernel.inc) built once for each
// instruction set and scratch width.
#include "bexlo/decoder_pipe.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace bexlo {

namespace {

// Sets the plane rows [u0, u1) (from nbeg) that the next load reads as the
// ones to ask for.
void prefetch_chunk(const pipe_plan& pl, const sim_planes& s, pipe_scratch& sc, int32_t u0,
                    int32_t u1)
{
    // q counts streams in a fixed order: the check stream of each check branch, then the info and
    // symbol streams of each information branch. At most 4 + 2 * 4 = 12, which is
    // pipe_scratch::streams.
    int q = 0;
    auto stream = [&](const void* col) {
        // Plane rows are counted from nbeg, as in the scratch.
        const char* const b = static_cast<const char*>(col) + nbeg;
        sc.ahead[q] = b + u0;
        sc.ahead_end[q++] = b + u1;
    };
    for (int32_t r = 0; r < pl.nr; ++r)
        stream(column(s, s.recv_check, r));
    for (int32_t i = 0; i < pl.nk; ++i) {
        stream(column(s, s.recv_info, i));
        stream(column(s, s.info_sym, i));
    }
    // Unused streams get null ends, so prefetch_step skips them as empty.
    for (; q < pipe_scratch::streams; ++q)
        sc.ahead[q] = sc.ahead_end[q] = nullptr;
    // prefetch_step starts again from the first stream.
    sc.ahead_q = 0;
}

// Moves the live scratch rows wb .. fill - 1 to the start of the scratch.
void slide_scratch(const pipe_plan& pl, pipe_scratch& sc, const pipe_pos& ps)
{
    // Shift is in bytes: the rows already written back since the last slide times the entry size.
    // For example, wb 5000, base 0 and 8-bit entries give 5000 bytes.
    const int32_t shift = (ps.wb - sc.base) * sc.esize;
    const size_t bytes = static_cast<size_t>(sc.esize) * static_cast<size_t>(ps.fill - ps.wb);
    // Nothing has been written back since the last slide, so there is no room to win.
    if (shift <= 0)
        return;
    // memmove, not memcpy, because the live rows can overlap their new place when there are more
    // of them than the shift. Z is left alone, since it holds only zeros.
    for (int32_t i = 0; i < pl.nk; ++i) {
        std::memmove(sc.O[i], sc.O[i] + shift, bytes);
        std::memmove(sc.E[i], sc.E[i] + shift, bytes);
        std::memmove(sc.R[i], sc.R[i] + shift, bytes);
    }
    for (int32_t r = 0; r < pl.nr; ++r)
        std::memmove(sc.V[r], sc.V[r] + shift, bytes);
    // From here on, scratch row 0 stands for plane row wb.
    sc.base = ps.wb;
}

} // namespace

bool pipeline_loop(const pipe_plan& pl, sim_planes& s, sim_counts& c, pipe_scratch& sc,
                   pipe_pos& ps, const pipe_kernels& kn)
{
    // load adds to weight through its pointer. The sum reaches c.ms4[0] only when the whole run
    // succeeds.
    int32_t weight = 0;
    bool done = false;
    while (!done) {
        if (ps.fill < pl.total) {
            const int32_t f0 = ps.fill;
            // Normally one chunk. When fewer than pipe_chunk rows remain, the load runs to total
            // instead. For example, total 10000 and f0 8192 give f1 10000.
            const int32_t f1 = pl.total - f0 < pipe_chunk ? pl.total : f0 + pipe_chunk;
            // Vectors may read pipe_pad rows past f1, so those rows must fit too. Rows already
            // written back are dropped first. If there is still no room, the load is refused on
            // the next line.
            if (f1 + pipe_pad - sc.base > sc.cap)
                slide_scratch(pl, sc, ps);
            if (f1 + pipe_pad - sc.base > sc.cap || !kn.load(pl, s, sc, f0, f1, &weight))
                return false;
            ps.fill = f1;
            // The chunk after this one is queued for prefetching, so that memory works while this
            // one is decided.
            if (f1 < pl.total)
                prefetch_chunk(pl, s, sc, f1, pl.total - f1 < pipe_chunk ? pl.total : f1 + pipe_chunk);
            // Progress shows each time fill crosses a multiple of 65536. It is capped at ndkdd
            // because total has maxe extra rows.
            if ((f0 >> 16) != (f1 >> 16))
                show_phase(s, "decoding", f1 < pl.ndkdd ? f1 : pl.ndkdd, pl.ndkdd);
        }
        // Iteration k decides up to maxe rows short of where iteration k - 1 stands (iteration 0:
        // short of fill), and never past end[k]. For example, fill 8192 and maxe 20 let iteration
        // 0 reach 8172 and iteration 1 at most 8152.
        for (int32_t k = 0; k < pl.iterat; ++k) {
            int32_t target = (k == 0 ? ps.fill : ps.pos[k - 1]) - pl.maxe;
            if (target > pl.end[k])
                target = pl.end[k];
            if (target > ps.pos[k]) {
                kn.decide(pl, sc, c, k, ps.pos[k], target);
                ps.pos[k] = target;
            }
        }
        // Rows a still-active iteration has yet to decide, or (while loading goes on) the last
        // maxe loaded rows, must stay in the scratch.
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
        // Finished when everything is loaded, every iteration has reached its end and every row is
        // written back.
        done = ps.fill == pl.total && !active && ps.wb == pl.total;
        // With all rows loaded, one pass brings every iteration to its end. Otherwise the loop
        // returns instead of spinning forever.
        if (ps.fill == pl.total && !done)
            return false;   // cannot happen with the shape checked
    }
    c.ms4[0] += weight;
    return true;
}

bool make_plan(const bexlo_params& p, const sim_planes& s, pipe_plan& pl)
{
    // These bounds keep the counts within the plan's and scratch's arrays: 4 branches, and entries
    // indexed by iteration.
    if (p.nk < 1 || p.nk > 4 || p.nr < 1 || p.nr > 4 || p.iterat < 1 || p.iterat > 19 ||
        p.ndkdd < 1 || s.nk != p.nk || s.nr != p.nr)
        return false;
    pl = pipe_plan{};
    pl.nk = p.nk;
    pl.nr = p.nr;
    pl.iterat = p.iterat;
    pl.ndkdd = p.ndkdd;
    // gather_taps fills the taps and maxe. It fails on more than 5 taps per pair, or on a delay
    // outside 0..nbeg.
    if (!gather_taps(p, pl))
        return false;
    const int32_t most_taps = pl.most_taps;
    // maxe rows past the last decision, so that its furthest taps are loaded.
    pl.total = p.ndkdd + pl.maxe;
    // Summed in 64 bits so that a large ndkdd cannot overflow. The planes must hold every row the
    // loop loads.
    if (static_cast<int64_t>(nbeg) + pl.total > s.rows)
        return false;
    int64_t most_w = 0;   // the largest |own weight|
    for (int32_t k = 0; k < p.iterat; ++k) {
        const int32_t d = p.decp[k + 1];
        // Each decision delay must exceed the one before it by at least maxe. This is the shape
        // that lets the iterations run staggered.
        if (d < 0 || (k > 0 && static_cast<int64_t>(d) - p.decp[k] < pl.maxe))
            return false;
        // Metrics are 1..15: a vote lies within +-15 * (|weight| + taps).
        const int64_t w = p.nwwb[k];
        const int64_t aw = w < 0 ? -w : w;
        // A vote must fit 16 bits. For example, |w| 100 with 20 taps gives 1500 + 300.
        if (aw * 15 + 15 * most_taps > 32767)
            return false;
        if (aw > most_w)
            most_w = aw;
        pl.weight[k] = static_cast<int16_t>(w);
        // Iteration k decides rows 1 .. end[k] - 1. A delay d of ndkdd - 1 or more leaves end 1,
        // so that iteration decides no rows.
        pl.end[k] = p.ndkdd - d > 1 ? p.ndkdd - d : 1;
    }
    // 8-bit entries when every vote fits. For example, most_w 3 and 5 taps give 45 + 75 = 120.
    pl.narrow = most_w * 15 + 15 * most_taps <= 127;
    // Several branches of 8 to 12 taps: the vote in two parts, the own term
    // with the first taps (split of the padded kernel: half the taps, at
    // most 6) and the rest, each within 8 bits.
    pl.split = 0;
    if (!pl.narrow && p.nk > 1 && most_taps >= 8 && most_taps <= 12) {
        // Half the taps, at most 6: 4 for 8 taps, 5 for 9 to 11, 6 for 12.
        const int32_t split = most_taps == 8 ? 4 : most_taps == 12 ? 6 : 5;
        // Both parts must fit 8 bits. For 10 taps with split 5, the rest is 75, and the own part
        // needs most_w of at most 3.
        if (15 * (most_taps - split) <= 127 && most_w * 15 + 15 * split <= 127) {
            pl.split = split;
            pl.narrow = true;
        }
    }
    // A limit beyond every vote the entries can hold decides as the limit
    // itself does.
    const int64_t top = pl.split ? 254 : pl.narrow ? 127 : 32767;
    for (int32_t k = 0; k < p.iterat; ++k) {
        // 2 * nmst is clamped to [-top - 1, top]. For example, with top 127, nmst 100 gives 127. A
        // split vote sums two parts of up to 127 each, hence 254.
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
                    // The delay difference of two taps meeting on one check branch. Taps at delays
                    // 3 and 7 give 4, and dpos keeps the smallest positive one.
                    const int32_t diff = pl.tap_e[i][j] - pl.tap_e[i2][j2];
                    if (diff > 0 && diff < pl.dpos)
                        pl.dpos = diff;
                    // Two different information branches on one check at the same delay.
                    if (diff == 0 && i != i2)
                        pl.zero_diff = true;
                }
    return true;
}


// The kernels, once for each instruction set and scratch width.
#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("sse2")
namespace isa_sse2 {
// Each instruction set picks its vector types. PW is the lanes of a 16-bit vector: 16 bytes hold
// 8.
typedef int16_t pv __attribute__((vector_size(16)));
typedef uint16_t pu __attribute__((vector_size(16)));
constexpr int PW = 8;
namespace wide {
// wide: 16-bit scratch entries, in the same vectors.
typedef int16_t se;
typedef pv nv;
typedef pv sv;
typedef pu su;
constexpr int SW = 8;
// movemask gives one bit per byte, so each 16-bit lane yields two bits.
constexpr int mask_step = 2;
inline uint64_t gt_mask(sv a, sv b)
{
    return static_cast<uint32_t>(_mm_movemask_epi8((__m128i)(a > b)));
}
#include "bexlo/decoder_kernel.inc"
} // namespace wide
namespace narrow {
// narrow: 8-bit scratch entries, with twice the lanes per vector.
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
#include "bexlo/decoder_kernel.inc"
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
#include "bexlo/decoder_kernel.inc"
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
#include "bexlo/decoder_kernel.inc"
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
// The 16-bit compare mask gives one bit per lane, so the step is 1.
constexpr int mask_step = 1;
inline uint64_t gt_mask(sv a, sv b)
{
    return static_cast<uint32_t>(_mm512_cmpgt_epi16_mask((__m512i)a, (__m512i)b));
}
#include "bexlo/decoder_kernel.inc"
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
    // 64 lanes need all 64 mask bits, so this is not narrowed to 32 bits.
    return static_cast<uint64_t>(_mm512_cmpgt_epi8_mask((__m512i)a, (__m512i)b));
}
#include "bexlo/decoder_kernel.inc"
} // namespace narrow
} // namespace isa_avx512
#pragma GCC pop_options
#endif

bool run_pipeline_sse2(const pipe_plan& pl, sim_planes& s, sim_counts& c, pipe_scratch& sc,
                       pipe_pos& ps)
{
#if defined(__x86_64__)
    // The plan's narrow flag picks the 8-bit or 16-bit kernels.
    return pl.narrow ? isa_sse2::narrow::run_pipeline(pl, s, c, sc, ps)
                     : isa_sse2::wide::run_pipeline(pl, s, c, sc, ps);
#else
    // Off x86-64 there are no kernels to run.
    return false;
#endif
}

bool run_pipeline_avx2(const pipe_plan& pl, sim_planes& s, sim_counts& c, pipe_scratch& sc,
                       pipe_pos& ps)
{
#if defined(__x86_64__)
    return pl.narrow ? isa_avx2::narrow::run_pipeline(pl, s, c, sc, ps)
                     : isa_avx2::wide::run_pipeline(pl, s, c, sc, ps);
#else
    return false;
#endif
}

bool run_pipeline_avx512(const pipe_plan& pl, sim_planes& s, sim_counts& c, pipe_scratch& sc,
                         pipe_pos& ps)
{
#if defined(__x86_64__)
    return pl.narrow ? isa_avx512::narrow::run_pipeline(pl, s, c, sc, ps)
                     : isa_avx512::wide::run_pipeline(pl, s, c, sc, ps);
#else
    return false;
#endif
}

} // namespace bexlo
