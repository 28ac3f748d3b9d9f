// The reference form of the decoder: the description's loops, written
// plainly over full-size planes.  Only the tests run it.
#include "bexlo/decoder.h"

namespace bexlo {

// Copies the compact byte planes into full-size int16 planes, one value per symbol. assign()
// resets each plane, so diff_reg starts at 0 everywhere. An information byte of -7 gives recv_sym
// 1 and soft_info 7; a byte of 0 gives recv_sym 0 and soft_info -99.
void expand_planes(const sim_planes& s, ref_planes& w)
{
    w.rows = s.rows;
    w.nk = s.nk;
    w.nr = s.nr;
    // Cast before multiplying so that rows times columns is computed in size_t and not int32.
    const size_t ni = static_cast<size_t>(s.rows) * s.nk;
    const size_t nc = static_cast<size_t>(s.rows) * s.nr;
    w.info_sym.assign(ni, 0);
    w.recv_sym.assign(ni, 0);
    w.diff_reg.assign(ni, 0);
    w.soft_info.assign(ni, 0);
    w.synd.assign(nc, 0);
    w.soft_check.assign(nc, 0);
    for (int32_t T = 0; T < s.rows; ++T) {
        for (int32_t i = 0; i < s.nk; ++i) {
            const int8_t b = column(s, s.recv_info, i)[T];
            info_at(w, w.info_sym, T, i) = column(s, s.info_sym, i)[T];
            info_at(w, w.recv_sym, T, i) = static_cast<int16_t>(hard_bit(b));
            info_at(w, w.soft_info, T, i) = static_cast<int16_t>(info_metric(b));
        }
        for (int32_t r = 0; r < s.nr; ++r) {
            const int8_t b = column(s, s.recv_check, r)[T];
            // synd starts as the hard decision of the received check symbol; form_syndrome_ref
            // then adds the information taps to it.
            check_at(w, w.synd, T, r) = static_cast<int16_t>(hard_bit(b));
            check_at(w, w.soft_check, T, r) = static_cast<int16_t>(check_metric(b));
        }
    }
}

// For each decoded row T and check branch r, the syndrome bit is the received check bit plus the
// received information bits at T - delay of every tap, mod 2. read_params keeps delays at or below
// nbeg - 1, so T - delay stays at 1 or more. ms4[0] counts the syndrome ones.
void form_syndrome_ref(const bexlo_params& p, ref_planes& w, sim_counts& c)
{
    for (int32_t t = 0; t < p.ndkdd; ++t) {
        const int32_t T = nbeg + t;
        for (int32_t r = 0; r < p.nr; ++r) {
            int16_t& sy = check_at(w, w.synd, T, r);
            int32_t sum = sy;
            for (int32_t i = 0; i < p.nk; ++i)
                for (int32_t j = 1; j <= p.kpr[1][i][r]; ++j)
                    sum += info_at(w, w.recv_sym, T - p.kpr[1 + j][i][r], i);
            sy = static_cast<int16_t>(sum & 1);
            c.ms4[0] += sy;
        }
    }
}

// Iteration k decides the row d = decp[k + 1] behind T, and waits until more than d rows are done.
// L is -1 or +1 (from diff_reg) times soft_info times nwwb[k], plus (2s - 1) times the metric of
// each check the symbol feeds. For example, diff_reg 0, metric 7 and weight 2 give -14; three
// unsatisfied checks of metric 5 add 15, so L = 1.
void decode_ref(const bexlo_params& p, ref_planes& w, sim_counts& c)
{
    for (int32_t t = 0; t < p.ndkdd; ++t) {
        const int32_t T = nbeg + t;
        for (int32_t k = 0; k < p.iterat; ++k) {
            const int32_t d = p.decp[k + 1];
            if (d >= t)
                continue;
            const int32_t Tq = T - d;
            for (int32_t i = 0; i < p.nk; ++i) {
                int64_t L = static_cast<int64_t>(2 * info_at(w, w.diff_reg, Tq, i) - 1) *
                            info_at(w, w.soft_info, Tq, i) * p.nwwb[k];
                for (int32_t r = 0; r < p.nr; ++r)
                    for (int32_t j = 1; j <= p.kpr[1][i][r]; ++j) {
                        const int32_t q = Tq + p.kpr[1 + j][i][r];
                        L += (2 * check_at(w, w.synd, q, r) - 1) * check_at(w, w.soft_check, q, r);
                    }
                // A flip needs L above 2 * nmst[k]. It toggles the difference register, the
                // decision and every syndrome bit at Tq + delay, so the syndrome stays consistent
                // with the decisions.
                if (L > 2 * static_cast<int64_t>(p.nmst[k])) {
                    int16_t& dr = info_at(w, w.diff_reg, Tq, i);
                    int16_t& rv = info_at(w, w.recv_sym, Tq, i);
                    dr = static_cast<int16_t>(1 - dr);
                    rv = static_cast<int16_t>(1 - rv);
                    for (int32_t r = 0; r < p.nr; ++r)
                        for (int32_t j = 1; j <= p.kpr[1][i][r]; ++j) {
                            int16_t& sy = check_at(w, w.synd, Tq + p.kpr[1 + j][i][r], r);
                            sy = static_cast<int16_t>(1 - sy);
                        }
                }
            }
            // After each iteration, the decisions at Tq that still differ from the sent symbol are
            // counted in mc4[5 + k].
            for (int32_t i = 0; i < p.nk; ++i)
                if (info_at(w, w.recv_sym, Tq, i) != info_at(w, w.info_sym, Tq, i))
                    ++c.mc4[5 + k];
        }
    }
}

void window_of(ref_planes& w, decoder_window& win)
{
    // Cleared first, so rows at or beyond w.rows are left at 0.
    win = decoder_window{};
    for (int32_t x = 0; x < dump_rows; ++x) {
        const int32_t T = nbeg + dump_first + x;
        if (T >= w.rows)
            break;
        win.diff_reg[x] = info_at(w, w.diff_reg, T, 0);
        win.recv_sym[x] = info_at(w, w.recv_sym, T, 0);
        win.synd[x] = check_at(w, w.synd, T, 0);
    }
}

void decode_reference(const bexlo_params& p, const sim_planes& s, sim_counts& c, ref_planes& w,
                      decoder_window& win)
{
    // The syndrome must be formed before decoding, because decode_ref reads and toggles it.
    expand_planes(s, w);
    form_syndrome_ref(p, w, c);
    decode_ref(p, w, c);
    window_of(w, win);
}

} // namespace bexlo
