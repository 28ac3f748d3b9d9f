// The decoder's one place of choice: the pipelined form with the
// instruction set asked for, or the general form; and the dumps.
#include "bexlo/decoder.h"
#include "bexlo/decoder_pipe.h"

#include <cstdio>
#include <cstdlib>

namespace bexlo {

bool pipeline_shape(const bexlo_params& p, const sim_planes& s)
{
    // The plan is built only to learn whether make_plan accepts p and s, then dropped.
    pipe_plan pl;
    return make_plan(p, s, pl);
}

namespace {

bool try_pipeline(mtd::isa isa, const pipe_plan& pl, sim_planes& s, sim_counts& c)
{
    pipe_scratch sc;
    pipe_pos ps;
    for (int32_t k = 0; k < pl.iterat; ++k)
        ps.pos[k] = 1;
    // Live rows: at most maxe for each iteration, a chunk and the padding.
    const int64_t cap = static_cast<int64_t>(pl.iterat + 1) * pl.maxe + 2 * pipe_chunk + 2 * pipe_pad;
    // O, E and R for each information branch, V for each check branch, and Z: nk = 1, nr = 1 gives
    // 5 arrays of cap elements.
    const int32_t arrays = 3 * pl.nk + pl.nr + 1;
    sc.esize = pl.narrow ? 1 : 2;
    const int64_t bytes = cap * sc.esize;
    // One zeroed block holds every array, so the single free below releases them all.
    sc.mem = static_cast<char*>(std::calloc(static_cast<size_t>(bytes) * arrays, 1));
    if (!sc.mem)
        return false;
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
    sc.Z = m;

    // Counters and window change only on success: the kernels work on a copy of c, and the saved
    // window is put back when they decline.
    sim_counts local = c;
    const decoder_window before = s.window;
    // The window starts from the received rows as they stand before decoding.
    raw_window(s, s.window);
    bool done = false;
    switch (isa) {
    case mtd::isa::avx512: done = run_pipeline_avx512(pl, s, local, sc, ps); break;
    case mtd::isa::avx2: done = run_pipeline_avx2(pl, s, local, sc, ps); break;
    // Any set other than avx512 and avx2 runs the SSE2 kernels.
    default: done = run_pipeline_sse2(pl, s, local, sc, ps); break;
    }
    std::free(sc.mem);
    if (done)
        c = local;
    else
        s.window = before;
    return done;
}

} // namespace

bool decode_pipelined(mtd::isa isa, const bexlo_params& p, sim_planes& s, sim_counts& c)
{
    pipe_plan pl;
    // The cheap checks run first; scratch is allocated only after the plan is made.
    return isa != mtd::isa::plain && mtd::isa_usable(isa) && make_plan(p, s, pl) &&
           try_pipeline(isa, pl, s, c);
}

bool form_and_decode_isa(mtd::isa isa, const bexlo_params& p, sim_planes& s, sim_counts& c)
{
    // The general form runs only when the pipelined one declines; the message follows only when
    // both return false.
    if (decode_pipelined(isa, p, s, c) || decode_general(p, s, c))
        return true;
    std::fprintf(stderr, "bexlo: cannot allocate the decoder's scratch\n");
    return false;
}

bool form_and_decode(const bexlo_params& p, sim_planes& s, sim_counts& c)
{
    return form_and_decode_isa(mtd::isa_best(), p, s, c);
}

bool run_decoder(const bexlo_params& p, sim_planes& s, sim_counts& c, mtd::out_pair& out)
{
    if (!form_and_decode(p, s, c))
        return false;
    const decoder_window& w = s.window;
    dump_window(out, " \n rc - ", " \n  rc -         ", s,
                [&](int32_t T) { return w.diff_reg[T - nbeg - dump_first]; });
    dump_window(out, " \n infer - ", " \n  infer -      ", s,
                [&](int32_t T) { return w.recv_sym[T - nbeg - dump_first]; });
    dump_window(out, " \n isaer - ", " \n  isaer -      ", s,
                [&](int32_t T) { return w.synd[T - nbeg - dump_first]; });
    return true;
}

} // namespace bexlo
