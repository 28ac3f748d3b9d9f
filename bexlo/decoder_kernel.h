// The vector kernels of the pipelined decoder, one copy for each instruction
// set.  bexlo/decoder.cpp includes this file several times, each time inside
// its own namespace and under its own target options, after defining there:
//   vs         a vector of W signed 16-bit lanes (vu: the same, unsigned)
//   W          lanes of a vector
//   mask_step  bits of gt_mask for each lane (lane m is bit m * mask_step)
//   gt_mask(a, b)  the lanes where a > b as a bit mask
// and with pipe_plan, pipe_scratch and pipe_pos of decoder.cpp in scope.
// No include guard: every inclusion is meant.

inline vs load_v(const int16_t* p)
{
    vs v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_v(int16_t* p, vs v)
{
    std::memcpy(p, &v, sizeof v);
}

inline vs splat(int16_t x)
{
    vs v;
    for (int l = 0; l < W; ++l)
        v[l] = x;
    return v;
}

inline int32_t lane_sum(vs v)
{
    int32_t sum = 0;
    for (int l = 0; l < W; ++l)
        sum += v[l];
    return sum;
}

// Mask of the first n lanes (n <= W).
inline uint64_t first_lanes(int32_t n)
{
    return n >= W ? (mask_step * W == 64 ? ~0ull : (1ull << (mask_step * W)) - 1)
                  : (1ull << (mask_step * n)) - 1;
}

// Inverts the decision of branch i at scratch row x: its signed own metric
// and the votes of every check it takes part in change sign.
inline void invert(const pipe_plan& pl, pipe_scratch& sc, int32_t x, int32_t i)
{
    sc.O[i][x] = static_cast<int16_t>(-sc.O[i][x]);
    for (int32_t j = 0; j < pl.ntaps[i]; ++j) {
        int16_t& v = sc.V[pl.tap_r[i][j]][x + pl.tap_e[i][j]];
        v = static_cast<int16_t>(-v);
    }
}

// Decides branch i at scratch row x alone.
inline void decide_one(const pipe_plan& pl, pipe_scratch& sc, int32_t k, int32_t x, int32_t i)
{
    int32_t L = static_cast<int32_t>(pl.weight[k]) * sc.O[i][x];
    for (int32_t j = 0; j < pl.ntaps[i]; ++j)
        L += sc.V[pl.tap_r[i][j]][x + pl.tap_e[i][j]];
    if (L > pl.limit[k])
        invert(pl, sc, x, i);
}

// Iteration k decides scratch rows [a, b), W rows at a time: the votes of
// W consecutive rows are formed at once; the rows before the first
// inversion keep their decisions, and after an inversion at row x the rows
// up to x + dpos - 1 (which it cannot reach) follow the same votes; the
// rest are formed again.
inline void decide_span(const pipe_plan& pl, pipe_scratch& sc, int32_t k, int32_t a, int32_t b)
{
    const int32_t nk = pl.nk;
    const vu wv = (vu)splat(pl.weight[k]);
    const vs lim = splat(pl.limit[k]);
    // One bit for each lane: the lowest of its mask_step bits.
    const uint64_t lane_bit = mask_step == 2 ? 0x5555555555555555ull : ~0ull;
    int32_t y = a;
    while (y < b) {
        const int32_t n = b - y < W ? b - y : W;
        const uint64_t valid = first_lanes(n) & lane_bit;
        uint64_t M[4] = {0, 0, 0, 0};
        uint64_t any = 0;
        for (int32_t i = 0; i < nk; ++i) {
            vu L = wv * (vu)load_v(sc.O[i] + y);
            for (int32_t j = 0; j < pl.ntaps[i]; ++j)
                L += (vu)load_v(sc.V[pl.tap_r[i][j]] + y + pl.tap_e[i][j]);
            M[i] = gt_mask((vs)L, lim) & valid;
            any |= M[i];
        }
        if (!any) {
            y += n;
            continue;
        }
        // The first inversion in decision order (row, then branch).
        int32_t m0 = W, i0 = 0;
        for (int32_t i = 0; i < nk; ++i)
            if (M[i]) {
                const int32_t m = __builtin_ctzll(M[i]) / mask_step;
                if (m < m0) {
                    m0 = m;
                    i0 = i;
                }
            }
        const int32_t x = y + m0;
        invert(pl, sc, x, i0);
        for (int32_t i = i0 + 1; i < nk; ++i) {
            if (pl.zero_diff)
                decide_one(pl, sc, k, x, i);
            else if (M[i] >> (m0 * mask_step) & 1)
                invert(pl, sc, x, i);
        }
        if (pl.zero_diff || pl.dpos <= 1) {
            y = x + 1;
            continue;
        }
        const int32_t wend = x + pl.dpos < y + n ? x + pl.dpos : y + n;
        const uint64_t window = first_lanes(wend - y) & ~first_lanes(m0 + 1);
        if (nk == 1) {
            for (uint64_t mm = M[0] & window; mm; mm &= mm - 1)
                invert(pl, sc, y + __builtin_ctzll(mm) / mask_step, 0);
        } else {
            for (int32_t x2 = x + 1; x2 < wend; ++x2)
                for (int32_t i = 0; i < nk; ++i)
                    if (M[i] >> ((x2 - y) * mask_step) & 1)
                        invert(pl, sc, x2, i);
        }
        y = wend;
    }
}

// decide_span for one information branch with NT taps (0: any number), the
// places of the taps' votes taken once, two vectors of rows at a time while
// both hold no inversion.  Returns the decisions that differ from the sent
// information, counted as the rows are decided (count_errors).
template <int NT>
inline int32_t decide_span_one(const pipe_plan& pl, pipe_scratch& sc, int32_t k, int32_t a,
                               int32_t b)
{
    const int32_t nt = NT ? NT : pl.ntaps[0];
    int16_t* vp[20];
#pragma GCC unroll 8
    for (int32_t j = 0; j < nt; ++j)
        vp[j] = sc.V[pl.tap_r[0][j]] + pl.tap_e[0][j];
    int16_t* const O = sc.O[0];
    const int16_t* const E = sc.E[0];
    const vu wv = (vu)splat(pl.weight[k]);
    const vs lim = splat(pl.limit[k]);
    const vs zero = splat(0);
    vs lane;
    for (int l = 0; l < W; ++l)
        lane[l] = static_cast<int16_t>(l);
    const uint64_t lane_bit = mask_step == 2 ? 0x5555555555555555ull : ~0ull;
    const int32_t dpos = pl.dpos;
    vs acc = zero;   // -1 for each error, lane by lane
    int32_t errors = 0;
    int32_t adds = 0;

    // Inverts the rows of M (a vector at row y with n rows) that the first
    // inversion leaves as they are, counts the rows decided, and returns the
    // next row to decide.
    auto invert_block = [&](int32_t y, int32_t n, uint64_t M) {
        const int32_t m0 = __builtin_ctzll(M) / mask_step;
        const int32_t wend = dpos < n - m0 ? y + m0 + dpos : y + n;
        for (uint64_t mm = M & first_lanes(wend - y); mm; mm &= mm - 1) {
            const int32_t x = y + __builtin_ctzll(mm) / mask_step;
            O[x] = static_cast<int16_t>(-O[x]);
#pragma GCC unroll 8
            for (int32_t j = 0; j < nt; ++j)
                vp[j][x] = static_cast<int16_t>(-vp[j][x]);
        }
        acc += ((load_v(O + y) > zero) ^ load_v(E + y)) & (lane < splat(static_cast<int16_t>(wend - y)));
        return wend;
    };
    auto flush = [&]() {
        if (++adds == 4096) {
            errors -= lane_sum(acc);
            acc = zero;
            adds = 0;
        }
    };

    int32_t y = a;
    while (b - y >= 2 * W) {
        const vs o1 = load_v(O + y);
        const vs o2 = load_v(O + y + W);
        vu L1 = wv * (vu)o1;
        vu L2 = wv * (vu)o2;
#pragma GCC unroll 8
        for (int32_t j = 0; j < nt; ++j) {
            L1 += (vu)load_v(vp[j] + y);
            L2 += (vu)load_v(vp[j] + y + W);
        }
        const uint64_t M1 = gt_mask((vs)L1, lim) & lane_bit;
        const uint64_t M2 = gt_mask((vs)L2, lim) & lane_bit;
        if (!(M1 | M2)) {
            acc += ((o1 > zero) ^ load_v(E + y)) + ((o2 > zero) ^ load_v(E + y + W));
            y += 2 * W;
        } else if (M1) {
            y = invert_block(y, W, M1);
        } else {
            acc += (o1 > zero) ^ load_v(E + y);
            y = invert_block(y + W, W, M2);
        }
        flush();
    }
    while (y < b) {
        const int32_t n = b - y < W ? b - y : W;
        const vs o = load_v(O + y);
        vu L = wv * (vu)o;
#pragma GCC unroll 8
        for (int32_t j = 0; j < nt; ++j)
            L += (vu)load_v(vp[j] + y);
        const uint64_t M = gt_mask((vs)L, lim) & first_lanes(n) & lane_bit;
        if (!M) {
            acc += ((o > zero) ^ load_v(E + y)) & (lane < splat(static_cast<int16_t>(n)));
            y += n;
        } else {
            y = invert_block(y, n, M);
        }
        flush();
    }
    return errors - lane_sum(acc);
}

// Decisions that differ from the sent information at scratch rows [a, b):
// an error where the inverted state (O > 0) differs from E's mark.
inline int32_t count_errors(const pipe_plan& pl, const pipe_scratch& sc, int32_t a, int32_t b)
{
    int32_t total = 0;
    const vs zero = splat(0);
    for (int32_t i = 0; i < pl.nk; ++i) {
        const int16_t* O = sc.O[i];
        const int16_t* E = sc.E[i];
        int32_t u = a;
        while (b - u >= W) {
            vs acc = zero;
            for (int32_t blocks = 0; blocks < 4096 && b - u >= W; ++blocks, u += W)
                acc += (load_v(O + u) > zero) ^ load_v(E + u);
            total -= lane_sum(acc);
        }
        for (; u < b; ++u)
            total += (O[u] > 0) != (E[u] != 0);
    }
    return total;
}

// Loads plane rows [f0, f1) (counted from nbeg) into the scratch, forming
// the syndrome of the rows below ndkdd.  Returns false when a symbol or a
// metric lies outside what the scratch can hold (symbols 0/1, metrics
// 1..15); *weight grows by the syndrome weight of the rows.
inline bool load_rows(const pipe_plan& pl, const sim_planes& s, pipe_scratch& sc, int32_t f0,
                      int32_t f1, int32_t* weight)
{
    const int32_t nk = pl.nk, nr = pl.nr, base = sc.base;
    const int32_t synd_end = f1 < pl.ndkdd ? f1 : pl.ndkdd;
    int32_t u = f0;
    int32_t sum = 0;
    bool bad = false;
    if (nk == 1 && nr == 1 && u < synd_end) {
        // One branch of each kind: planes are plain columns.
        const vs zero = splat(0), one = splat(1), top = splat(14);
        vs badv = zero, wsum = zero;
        int32_t blocks = 0;
        for (; synd_end - u >= W; u += W) {
            const int64_t T = nbeg + static_cast<int64_t>(u);
            const vs raw = load_v(s.synd + T);
            vu par = (vu)raw;
            for (int32_t j = 0; j < pl.ntaps[0]; ++j)
                par += (vu)load_v(s.recv_sym + T - pl.tap_e[0][j]);
            const vs sy = (vs)(par & 1);
            const vs m = load_v(s.soft_check + T);
            const vs dr = load_v(s.diff_reg + T);
            const vs si = load_v(s.soft_info + T);
            const vs rv = load_v(s.recv_sym + T);
            const vs inf = load_v(s.info_sym + T);
            badv |= ((vu)raw > (vu)one) | ((vu)(m - one) > (vu)top) | ((vu)dr > (vu)one) |
                    ((vu)rv > (vu)one) | ((vu)inf > (vu)one) | ((vu)(si - one) > (vu)top);
            wsum += sy;
            const vs zs = sy - one;
            store_v(sc.V[0] + (u - base), (vs)((vu)(m ^ zs) - (vu)zs));
            const vs zd = dr - one;
            store_v(sc.O[0] + (u - base), (vs)((vu)(si ^ zd) - (vu)zd));
            store_v(sc.E[0] + (u - base), zero - (rv ^ dr ^ inf));
            if (++blocks == 4096) {
                sum += lane_sum(wsum);
                wsum = zero;
                blocks = 0;
            }
        }
        sum += lane_sum(wsum);
        for (int l = 0; l < W; ++l)
            bad = bad || badv[l] != 0;
    }
    for (; u < f1; ++u) {
        const int64_t T = nbeg + static_cast<int64_t>(u);
        const int16_t* const recv_row = s.recv_sym + T * nk;
        for (int32_t r = 0; r < nr; ++r) {
            const int32_t raw = s.synd[T * nr + r];
            const int32_t m = s.soft_check[T * nr + r];
            bad = bad || raw < 0 || raw > 1 || m < 1 || m > 15;
            int32_t sy = raw;
            if (u < pl.ndkdd) {
                for (int32_t j = 0; j < pl.check_taps[r]; ++j)
                    sy += recv_row[pl.check_off[r][j]];
                sy &= 1;
                sum += sy;
            }
            sc.V[r][u - base] = static_cast<int16_t>(sy ? m : -m);
        }
        if (u < pl.ndkdd)
            for (int32_t i = 0; i < nk; ++i) {
                const int32_t dr = s.diff_reg[T * nk + i];
                const int32_t si = s.soft_info[T * nk + i];
                const int32_t rv = s.recv_sym[T * nk + i];
                const int32_t inf = s.info_sym[T * nk + i];
                bad = bad || dr < 0 || dr > 1 || rv < 0 || rv > 1 || inf < 0 || inf > 1 || si < 1 ||
                      si > 15;
                sc.O[i][u - base] = static_cast<int16_t>(dr ? si : -si);
                sc.E[i][u - base] = static_cast<int16_t>(-(rv ^ dr ^ inf));
            }
    }
    if (bad)
        return false;
    *weight += sum;
    return true;
}

// Writes scratch rows [w0, w1) back into the planes: the syndrome is the
// sign of each vote; below ndkdd the difference register is the sign of the
// own metric and the decision the received symbol changed where the
// difference bit changed.
inline void write_back(const pipe_plan& pl, sim_planes& s, const pipe_scratch& sc, int32_t w0,
                       int32_t w1)
{
    const int32_t nk = pl.nk, nr = pl.nr, base = sc.base;
    const int32_t info_end = w1 < pl.ndkdd ? w1 : pl.ndkdd;
    int32_t u = w0;
    if (nk == 1 && nr == 1) {
        const vs zero = splat(0), one = splat(1);
        for (; info_end - u >= W; u += W) {
            const int64_t T = nbeg + static_cast<int64_t>(u);
            store_v(s.synd + T, (load_v(sc.V[0] + (u - base)) > zero) & one);
            const vs dn = (load_v(sc.O[0] + (u - base)) > zero) & one;
            const vs dr = load_v(s.diff_reg + T);
            store_v(s.recv_sym + T, load_v(s.recv_sym + T) ^ dr ^ dn);
            store_v(s.diff_reg + T, dn);
        }
    }
    for (; u < w1; ++u) {
        const int64_t T = nbeg + static_cast<int64_t>(u);
        for (int32_t r = 0; r < nr; ++r)
            s.synd[T * nr + r] = static_cast<int16_t>(sc.V[r][u - base] > 0);
        if (u < pl.ndkdd)
            for (int32_t i = 0; i < nk; ++i) {
                const int16_t dn = static_cast<int16_t>(sc.O[i][u - base] > 0);
                int16_t& dr = s.diff_reg[T * nk + i];
                int16_t& rv = s.recv_sym[T * nk + i];
                rv = static_cast<int16_t>(rv ^ dr ^ dn);
                dr = dn;
            }
    }
}

// Decision spans and counts of every iteration for scratch rows, with
// plane rows counted from nbeg turned into scratch rows.
inline void decide_and_count(const pipe_plan& pl, pipe_scratch& sc, sim_counts& c, int32_t k,
                             int32_t a, int32_t b)
{
    const int32_t x0 = a - sc.base, x1 = b - sc.base;
    int32_t errors = 0;
    if (pl.nk > 1) {
        decide_span(pl, sc, k, x0, x1);
        errors = count_errors(pl, sc, x0, x1);
    } else {
        switch (pl.ntaps[0]) {
        case 1: errors = decide_span_one<1>(pl, sc, k, x0, x1); break;
        case 2: errors = decide_span_one<2>(pl, sc, k, x0, x1); break;
        case 3: errors = decide_span_one<3>(pl, sc, k, x0, x1); break;
        case 4: errors = decide_span_one<4>(pl, sc, k, x0, x1); break;
        case 5: errors = decide_span_one<5>(pl, sc, k, x0, x1); break;
        case 6: errors = decide_span_one<6>(pl, sc, k, x0, x1); break;
        default: errors = decide_span_one<0>(pl, sc, k, x0, x1); break;
        }
    }
    c.mc4[5 + k] += errors;
}

// The whole pipeline with this instruction set's kernels.
inline bool run_pipeline(const pipe_plan& pl, sim_planes& s, sim_counts& c, pipe_scratch& sc,
                         pipe_pos& ps)
{
    return pipeline_loop(pl, s, c, sc, ps, pipe_kernels{load_rows, write_back, decide_and_count});
}
