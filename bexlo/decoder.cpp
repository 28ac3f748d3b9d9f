#include "bexlo/decoder.h"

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

    // For each check branch, the places of its taps relative to row T of
    // recv_sym: -delay * nk + i.
    int32_t ntaps[4] = {};
    int64_t tap_off[4][4 * 5] = {};
    for (int32_t r = 0; r < nr; ++r)
        for (int32_t i = 0; i < nk; ++i)
            for (int32_t j = 1; j <= p.kpr[1][i][r]; ++j)
                tap_off[r][ntaps[r]++] = -static_cast<int64_t>(p.kpr[1 + j][i][r]) * nk + i;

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

void run_decoder(const bexlo_params& p, sim_planes& s, sim_counts& c, mtd::out_pair& out)
{
    form_syndrome(p, s, c);
    decode_fast(p, s, c);
    dump_column(out, " \n rc - ", " \n  rc -         ", s, s.diff_reg, p.nk);
    dump_column(out, " \n infer - ", " \n  infer -      ", s, s.recv_sym, p.nk);
    dump_column(out, " \n isaer - ", " \n  isaer -      ", s, s.synd, p.nr);
}

} // namespace bexlo
