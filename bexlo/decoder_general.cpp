// The general form of the decoder: the reference loop for every shape of
// code and schedule, its decisions, difference register and syndrome kept
// in a ring of rows instead of full planes.
#include "bexlo/decoder.h"
#include "bexlo/decoder_pipe.h"

#include <cstdlib>

namespace bexlo {

void raw_window(const sim_planes& s, decoder_window& win)
{
    win = decoder_window{};
    for (int32_t x = 0; x < dump_rows; ++x) {
        const int32_t T = nbeg + dump_first + x;
        if (T >= s.rows)
            break;
        win.recv_sym[x] = static_cast<int16_t>(hard_bit(s.recv_info[T]));
        win.synd[x] = static_cast<int16_t>(hard_bit(s.recv_check[T]));
    }
}

bool decode_general(const bexlo_params& p, sim_planes& s, sim_counts& c)
{
    const int32_t nk = p.nk, nr = p.nr, N = p.ndkdd, iterat = p.iterat;

    // Taps of each information branch (check branch, delay) and of each
    // check branch (information branch, delay).
    code_taps taps;
    if (!gather_taps(p, taps))
        return false;
    const auto& ntaps = taps.ntaps;
    const auto& tap_r = taps.tap_r;
    const auto& tap_e = taps.tap_e;
    const auto& ctaps = taps.check_taps;
    const auto& ctap_i = taps.check_i;
    const auto& ctap_e = taps.check_e;
    const int32_t maxe = taps.maxe;

    // At row t the decisions reach rows t - D .. t + maxe, D the longest
    // delay that decides at all.
    int64_t D = 0;
    for (int32_t k = 0; k < iterat; ++k)
        if (p.decp[k + 1] < N && p.decp[k + 1] > D)
            D = p.decp[k + 1];
    int64_t W = 64;
    while (W < D + maxe + 2)
        W <<= 1;
    const int64_t mask = W - 1;
    // Ring entries: of each information branch its difference bit, its own
    // metric signed as the own term has it (negative while the difference
    // bit is 0) and its error mark (0 where the received symbol is the sent
    // one); of each check branch its syndrome bit and its vote (the check's
    // metric, negative where the syndrome bit is 0: what a decision adds).
    char* const ring = static_cast<char*>(std::calloc(static_cast<size_t>(W), 4 * nk + 3 * nr));
    if (!ring)
        return false;
    int8_t* df[4] = {};
    int8_t* em[4] = {};
    int16_t* ow[4] = {};
    int8_t* sy[4] = {};
    int16_t* vt[4] = {};
    int16_t* const words = reinterpret_cast<int16_t*>(ring);
    int8_t* const bytes = reinterpret_cast<int8_t*>(ring + 2 * (nk + nr) * W);
    for (int32_t i = 0; i < nk; ++i) {
        ow[i] = words + i * W;
        df[i] = bytes + i * W;
        em[i] = bytes + (nk + i) * W;
    }
    for (int32_t r = 0; r < nr; ++r) {
        vt[r] = words + (nk + r) * W;
        sy[r] = bytes + (2 * nk + r) * W;
    }
    int16_t* tap_vt[4][20] = {};   // the vote ring of each tap's check branch
    for (int32_t i = 0; i < nk; ++i)
        for (int32_t j = 0; j < ntaps[i]; ++j)
            tap_vt[i][j] = vt[tap_r[i][j]];
    // The planes' columns from row nbeg on.
    const uint8_t* info[4] = {};
    const int8_t* rcv[4] = {};
    const int8_t* chk[4] = {};
    for (int32_t i = 0; i < nk; ++i) {
        info[i] = column(s, s.info_sym, i) + nbeg;
        rcv[i] = column(s, s.recv_info, i) + nbeg;
    }
    for (int32_t r = 0; r < nr; ++r)
        chk[r] = column(s, s.recv_check, r) + nbeg;

    decoder_window& win = s.window;
    raw_window(s, win);
    auto leave = [&](int64_t u) {   // row u leaves the ring: its dump row, if any
        const int64_t x = u - dump_first;
        if (x >= 0 && x < dump_rows && nbeg + u < s.rows) {
            const int8_t d = df[0][u & mask];
            win.diff_reg[x] = d;
            win.recv_sym[x] = static_cast<int16_t>(hard_bit(rcv[0][u]) ^ d);
            win.synd[x] = sy[0][u & mask];
        }
    };
    int32_t weight = 0;
    auto enter = [&](int64_t u) {   // row u enters the ring: syndrome formed below ndkdd
        if (u >= W)
            leave(u - W);
        for (int32_t i = 0; i < nk; ++i) {
            const int8_t b = rcv[i][u];
            const int32_t in = info[i][u];
            df[i][u & mask] = 0;
            ow[i][u & mask] = static_cast<int16_t>(-info_metric(b));
            em[i][u & mask] = static_cast<int8_t>(in > 1 ? 2 : hard_bit(b) ^ in);
        }
        for (int32_t r = 0; r < nr; ++r) {
            int32_t v = hard_bit(chk[r][u]);
            if (u < N) {
                for (int32_t j = 0; j < ctaps[r]; ++j)
                    v += hard_bit(rcv[ctap_i[r][j]][u - ctap_e[r][j]]);
                v &= 1;
                weight += v;
            }
            sy[r][u & mask] = static_cast<int8_t>(v);
            const int32_t m = check_metric(chk[r][u]);
            vt[r][u & mask] = static_cast<int16_t>(v ? m : -m);
        }
    };

    const int64_t total = N > 0 ? static_cast<int64_t>(N) + maxe : 0;   // rows the pass reaches
    int64_t next_in = 0;
    for (int32_t t = 0; t < N; ++t) {
        if ((t & 0xFFFF) == 0)
            show_phase(s, "decoding", t, N);
        for (; next_in <= static_cast<int64_t>(t) + maxe && next_in < total; ++next_in)
            enter(next_in);
        for (int32_t k = 0; k < iterat; ++k) {
            const int32_t d = p.decp[k + 1];
            if (d >= t)
                continue;
            const int64_t Tq = t - d;
            for (int32_t i = 0; i < nk; ++i) {
                const int64_t x = Tq & mask;
                int64_t L = static_cast<int64_t>(ow[i][x]) * p.nwwb[k];
                int32_t votes = 0;
                const int32_t n = ntaps[i];
                int16_t* const* const tv = tap_vt[i];
                const int32_t* const te = tap_e[i];
                for (int32_t j = 0; j < n; ++j)
                    votes += tv[j][(Tq + te[j]) & mask];
                L += votes;
                if (L > 2 * static_cast<int64_t>(p.nmst[k])) {
                    df[i][x] = static_cast<int8_t>(1 - df[i][x]);
                    ow[i][x] = static_cast<int16_t>(-ow[i][x]);
                    for (int32_t j = 0; j < ntaps[i]; ++j) {
                        const int64_t q = (Tq + tap_e[i][j]) & mask;
                        int8_t& b = sy[tap_r[i][j]][q];
                        b = static_cast<int8_t>(1 - b);
                        int16_t& v = vt[tap_r[i][j]][q];
                        v = static_cast<int16_t>(-v);
                    }
                }
            }
            int32_t errors = 0;
            for (int32_t i = 0; i < nk; ++i)
                errors += (em[i][Tq & mask] ^ df[i][Tq & mask]) != 0;
            c.mc4[5 + k] += errors;
        }
    }
    for (int64_t u = next_in > W ? next_in - W : 0; u < next_in && u < dump_first + dump_rows; ++u)
        leave(u);
    c.ms4[0] += weight;
    std::free(ring);
    return true;
}

} // namespace bexlo
