/*
 * Produces the information symbols of the simulation and their parity checks. generate_info fills
 * each information column from a shift generator or a fixed pattern and must run before encode,
 * which reads those columns. encode_rows XORs shifted information columns into the recv_check
 * plane a block of rows at a time, giving the same bytes as the row-by-row encode_rows_ref.
 */
#include "bexlo/coder.h"

#include <cstring>

namespace bexlo {

void generate_info(const bexlo_params& p, sim_planes& s, sim_counts& c, mtd::shift_gen& gen,
                   mtd::out_pair& out)
{
    mtd::shift_gen info_gen = gen;   // a local copy stays in registers
    mtd::out_con(out, "\n -=-=-=-");
    mtd::out_tr(out, "\n -=-=-=-=-=");
    const int32_t nk = p.nk;
    const int32_t infind = p.infind;
    uint8_t* col[4] = {};
    for (int32_t i = 0; i < nk && i < 4; ++i)
        col[i] = column(s, s.info_sym, i);
    c.infcount = 0;
    for (int32_t t = nbeg; t < info_rows_end; ++t) {
        if ((t & 0xFFFF) == 0)
            show_phase(s, "information", t - nbeg, info_rows_end - nbeg);
        c.inftot += nk;
        for (int32_t i = 0; i < nk; ++i) {
            // The generator steps once for every symbol whatever infind is, so its state after
            // this phase is the same in every mode. An infind other than 1, 2 or 3 stores zeros.
            mtd::gen_step(info_gen);
            const int32_t bit = info_gen.a & 1;
            int32_t value = 0;
            if (infind == 1) {
                value = 1;
            } else if (infind == 2) {
                // pattern_pos lives in the counters and wraps from 29 back to 1, so the pattern
                // runs on across branches and rows.
                if (++c.pattern_pos > info_pattern_len)
                    c.pattern_pos = 1;
                value = info_pattern[c.pattern_pos];
            } else if (infind == 3) {
                value = bit;
            }
            c.infcount += value;
            c.infn += value;
            // The counters above add the drawn value, not the forced 1 of row nbeg + 2.
            col[i][t] = static_cast<uint8_t>(t == nbeg + 2 ? 1 : value);
        }
    }
    // Writing the copy back leaves the caller's generator nk steps further on for each row.
    gen = info_gen;
    mtd::out_con(out, " \n  inf start   sum  infcount  %d 14mln   ", static_cast<int>(c.infcount));
    mtd::out_tr(out, " \n  inf start  sum infcount %d 14mln    ", static_cast<int>(c.infcount));
    mtd::out_con(out, " \n  inf start   sum  tptnn  %d 14mln  ", static_cast<int>(c.inftot));
    mtd::out_tr(out, " \n  inf start  sum totnn %d  14 mln    ", static_cast<int>(c.inftot));
}

void encode_rows_ref(const bexlo_params& p, sim_planes& s)
{
    for (int32_t t = 0; t < p.ndkdd; ++t) {
        const int32_t T = nbeg + t;
        for (int32_t r = 0; r < p.nr; ++r) {
            int32_t sum = 0;
            for (int32_t i = 0; i < p.nk; ++i)
                for (int32_t j = 1; j <= p.kpr[1][i][r]; ++j)
                    sum += column(s, s.info_sym, i)[T - p.kpr[1 + j][i][r]];
            column(s, s.recv_check, r)[T] = static_cast<int8_t>(sum & 1);
        }
    }
}

namespace {

typedef uint8_t bytes16 __attribute__((vector_size(16)));

// dst[x] ^= src[x] for x < n.
inline void xor_into(uint8_t* dst, const uint8_t* src, int32_t n)
{
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        bytes16 a, b;
        // memcpy through the vector type allows any alignment of dst and src.
        std::memcpy(&a, dst + x, 16);
        std::memcpy(&b, src + x, 16);
        a ^= b;
        std::memcpy(dst + x, &a, 16);
    }
    for (; x < n; ++x)
        dst[x] ^= src[x];
}

} // namespace

void encode_rows(const bexlo_params& p, sim_planes& s)
{
    constexpr int32_t block = 4096;   // rows at a time: the block stays in the first-level cache
    alignas(64) uint8_t acc[block];
    for (int32_t t0 = 0; t0 < p.ndkdd; t0 += block) {
        if ((t0 & 0xFFFF) == 0)
            show_phase(s, "encoding", t0, p.ndkdd);
        // The last block takes the rest: ndkdd = 10000 gives 4096, 4096 and 1808 rows.
        const int32_t n = p.ndkdd - t0 < block ? p.ndkdd - t0 : block;
        const int32_t T0 = nbeg + t0;
        for (int32_t r = 0; r < p.nr; ++r) {
            std::memset(acc, 0, static_cast<size_t>(n));
            for (int32_t i = 0; i < p.nk; ++i)
                for (int32_t j = 1; j <= p.kpr[1][i][r]; ++j)
                    xor_into(acc, column(s, s.info_sym, i) + (T0 - p.kpr[1 + j][i][r]), n);
            int8_t* const par = column(s, s.recv_check, r) + T0;
            for (int32_t x = 0; x < n; ++x)
                par[x] = static_cast<int8_t>(acc[x] & 1);
        }
    }
}

void encode(const bexlo_params& p, sim_planes& s, mtd::out_pair& out)
{
    mtd::out_con(out, "\n ------------===============");
    mtd::out_tr(out, "\n ---------============");
    encode_rows(p, s);
    const uint8_t* const info0 = s.info_sym;
    const int8_t* const par0 = s.recv_check;
    dump_window(out, " \n infg - ", " \n  infg -", s, [&](int32_t T) { return info0[T]; });
    dump_window(out, " \n isag - ", " \n  isag -", s, [&](int32_t T) { return par0[T]; });
}

} // namespace bexlo
