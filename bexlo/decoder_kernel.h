// The vector kernels of the pipelined decoder, one copy for each instruction
// set and scratch width.  bexlo/decoder.cpp includes this file several
// times, each time inside its own namespace and under its own target
// options, after defining there:
//   pv, pu, PW  a vector of PW signed (unsigned) 16-bit lanes: plane symbols
//   se          the scratch element, int16_t or int8_t
//   nv          a vector of PW lanes of se (pv itself for 16-bit scratch)
//   sv, su, SW  a vector of SW signed (unsigned) lanes of se
//   mask_step   bits of gt_mask for each lane (lane m is bit m * mask_step)
//   gt_mask(a, b)  the lanes of two sv where a > b, as a bit mask
// and with pipe_plan, pipe_scratch and pipe_pos of decoder.cpp in scope.
// No include guard: every inclusion is meant.

template <typename V, typename T>
inline V load_v(const T* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V, typename T>
inline void store_v(T* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

template <typename V>
inline V splat(int32_t x)
{
    V v;
    for (size_t l = 0; l < sizeof v / sizeof v[0]; ++l)
        v[l] = x;
    return v;
}

template <typename V>
inline int32_t lane_sum(V v)
{
    int32_t sum = 0;
    for (size_t l = 0; l < sizeof v / sizeof v[0]; ++l)
        sum += v[l];
    return sum;
}

inline se* O_of(const pipe_scratch& sc, int32_t i)
{
    return reinterpret_cast<se*>(sc.O[i]);
}
inline se* E_of(const pipe_scratch& sc, int32_t i)
{
    return reinterpret_cast<se*>(sc.E[i]);
}
inline se* V_of(const pipe_scratch& sc, int32_t r)
{
    return reinterpret_cast<se*>(sc.V[r]);
}
inline se* R_of(const pipe_scratch& sc, int32_t i)
{
    return reinterpret_cast<se*>(sc.R[i]);
}

// One bit for each lane of a gt_mask: the lowest of its mask_step bits.
constexpr uint64_t lane_bit = mask_step == 2 ? 0x5555555555555555ull : ~0ull;

// Mask of the first n lanes (n <= SW).
inline uint64_t first_lanes(int32_t n)
{
    return n >= SW ? (mask_step * SW == 64 ? ~0ull : (1ull << (mask_step * SW)) - 1)
                   : (1ull << (mask_step * n)) - 1;
}

// Errors among the first n rows of a vector at scratch row y: where the
// inverted state (O > 0) differs from E's mark.
inline int32_t block_errors(const se* O, const se* E, int32_t y, int32_t n)
{
    const sv zero = splat<sv>(0);
    const sv e = (load_v<sv>(O + y) > zero) ^ load_v<sv>(E + y);
    return __builtin_popcountll(gt_mask(zero, e) & first_lanes(n) & lane_bit);
}

// Inverts the decision of branch i at scratch row x: its signed own metric
// and the votes of every check it takes part in change sign.
inline void invert(const pipe_plan& pl, pipe_scratch& sc, int32_t x, int32_t i)
{
    se* const O = O_of(sc, i);
    O[x] = static_cast<se>(-O[x]);
    for (int32_t j = 0; j < pl.ntaps[i]; ++j) {
        se& v = V_of(sc, pl.tap_r[i][j])[x + pl.tap_e[i][j]];
        v = static_cast<se>(-v);
    }
}

// Decides branch i at scratch row x alone.
inline void decide_one(const pipe_plan& pl, pipe_scratch& sc, int32_t k, int32_t x, int32_t i)
{
    int32_t L = static_cast<int32_t>(pl.weight[k]) * O_of(sc, i)[x];
    for (int32_t j = 0; j < pl.ntaps[i]; ++j)
        L += V_of(sc, pl.tap_r[i][j])[x + pl.tap_e[i][j]];
    if (L > pl.limit[k])
        invert(pl, sc, x, i);
}

// Iteration k decides scratch rows [a, b), SW rows at a time: the votes of
// SW consecutive rows are formed at once; the rows before the first
// inversion keep their decisions, and after an inversion at row x the rows
// up to x + dpos - 1 (which it cannot reach) follow the same votes; the
// rest are formed again.
inline void decide_span(const pipe_plan& pl, pipe_scratch& sc, int32_t k, int32_t a, int32_t b)
{
    const int32_t nk = pl.nk;
    const su wv = (su)splat<sv>(pl.weight[k]);
    const sv lim = splat<sv>(pl.limit[k]);
    // The places of the taps' votes and of the own metrics, taken once.
    se* vp[4][20];
    se* op[4];
    int32_t nt[4];
    for (int32_t i = 0; i < nk; ++i) {
        op[i] = O_of(sc, i);
        nt[i] = pl.ntaps[i];
        for (int32_t j = 0; j < nt[i]; ++j)
            vp[i][j] = V_of(sc, pl.tap_r[i][j]) + pl.tap_e[i][j];
    }
    int32_t y = a;
    while (y < b) {
        const int32_t n = b - y < SW ? b - y : SW;
        const uint64_t valid = first_lanes(n) & lane_bit;
        uint64_t M[4] = {0, 0, 0, 0};
        uint64_t any = 0;
        for (int32_t i = 0; i < nk; ++i) {
            su L = wv * (su)load_v<sv>(op[i] + y);
            for (int32_t j = 0; j < nt[i]; ++j)
                L += (su)load_v<sv>(vp[i][j] + y);
            M[i] = gt_mask((sv)L, lim) & valid;
            any |= M[i];
        }
        prefetch_step(sc);
        if (!any) {
            y += n;
            continue;
        }
        // The first inversion in decision order (row, then branch).
        int32_t m0 = SW, i0 = 0;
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
        for (int32_t x2 = x + 1; x2 < wend; ++x2)
            for (int32_t i = 0; i < nk; ++i)
                if (M[i] >> ((x2 - y) * mask_step) & 1)
                    invert(pl, sc, x2, i);
        y = wend;
    }
}

// decide_span for one information branch with NT taps (0: any number), the
// places of the taps' votes taken once, two vectors of rows at a time while
// both hold no inversion.  Returns the decisions that differ from the sent
// information, counted as the rows are decided (as count_errors).
template <int NT>
inline int32_t decide_span_one(const pipe_plan& pl, pipe_scratch& sc, int32_t k, int32_t a,
                               int32_t b)
{
    const int32_t nt = NT ? NT : pl.ntaps[0];
    se* vp[20];
#pragma GCC unroll 8
    for (int32_t j = 0; j < nt; ++j)
        vp[j] = V_of(sc, pl.tap_r[0][j]) + pl.tap_e[0][j];
    se* const O = O_of(sc, 0);
    const se* const E = E_of(sc, 0);
    const su wv = (su)splat<sv>(pl.weight[k]);
    const sv lim = splat<sv>(pl.limit[k]);
    const sv zero = splat<sv>(0);
    const int32_t dpos = pl.dpos;
    int32_t errors = 0;

    // Inverts the rows of M (a vector at row y with n rows) that the first
    // inversion leaves as they are, counts the rows decided, and returns the
    // next row to decide.
    auto invert_block = [&](int32_t y, int32_t n, uint64_t M) {
        const int32_t m0 = __builtin_ctzll(M) / mask_step;
        const int32_t wend = dpos < n - m0 ? y + m0 + dpos : y + n;
        for (uint64_t mm = M & first_lanes(wend - y); mm; mm &= mm - 1) {
            const int32_t x = y + __builtin_ctzll(mm) / mask_step;
            O[x] = static_cast<se>(-O[x]);
#pragma GCC unroll 8
            for (int32_t j = 0; j < nt; ++j)
                vp[j][x] = static_cast<se>(-vp[j][x]);
        }
        errors += block_errors(O, E, y, wend - y);
        return wend;
    };
    auto clean_errors = [&](sv o, int32_t y, int32_t n) {
        const sv e = (o > zero) ^ load_v<sv>(E + y);
        return __builtin_popcountll(gt_mask(zero, e) & first_lanes(n) & lane_bit);
    };

    int32_t y = a;
    while (b - y >= 2 * SW) {
        const sv o1 = load_v<sv>(O + y);
        const sv o2 = load_v<sv>(O + y + SW);
        su L1 = wv * (su)o1;
        su L2 = wv * (su)o2;
#pragma GCC unroll 8
        for (int32_t j = 0; j < nt; ++j) {
            L1 += (su)load_v<sv>(vp[j] + y);
            L2 += (su)load_v<sv>(vp[j] + y + SW);
        }
        const uint64_t M1 = gt_mask((sv)L1, lim) & lane_bit;
        const uint64_t M2 = gt_mask((sv)L2, lim) & lane_bit;
        prefetch_step(sc);
        prefetch_step(sc);
        if (!(M1 | M2)) {
            errors += clean_errors(o1, y, SW) + clean_errors(o2, y + SW, SW);
            y += 2 * SW;
        } else if (M1) {
            y = invert_block(y, SW, M1);
        } else {
            errors += clean_errors(o1, y, SW);
            y = invert_block(y + SW, SW, M2);
        }
    }
    while (y < b) {
        const int32_t n = b - y < SW ? b - y : SW;
        const sv o = load_v<sv>(O + y);
        su L = wv * (su)o;
#pragma GCC unroll 8
        for (int32_t j = 0; j < nt; ++j)
            L += (su)load_v<sv>(vp[j] + y);
        const uint64_t M = gt_mask((sv)L, lim) & first_lanes(n) & lane_bit;
        if (!M) {
            errors += clean_errors(o, y, n);
            y += n;
        } else {
            y = invert_block(y, n, M);
        }
    }
    return errors;
}

// Decisions that differ from the sent information at scratch rows [a, b).
inline int32_t count_errors(const pipe_plan& pl, const pipe_scratch& sc, int32_t a, int32_t b)
{
    int32_t total = 0;
    for (int32_t i = 0; i < pl.nk; ++i)
        for (int32_t u = a; u < b; u += SW)
            total += block_errors(O_of(sc, i), E_of(sc, i), u, b - u < SW ? b - u : SW);
    return total;
}

// The vector of PW lanes made of two halves.
template <typename H, size_t... I>
inline pv concat(H lo, H hi, std::index_sequence<I...>)
{
    return __builtin_shufflevector(lo, hi, static_cast<int>(I)...);
}

// Lanes c, c + C, c + 2C, ... of the vectors a and b side by side.
template <int C, int c, size_t... I>
inline auto every_other(pv a, pv b, std::index_sequence<I...>)
{
    return __builtin_shufflevector(a, b, (C * static_cast<int>(I) + c)...);
}

// Column c of PW rows from row T of a plane with C = 2 or 4 columns.
template <int C, int c>
inline pv column_of(const int16_t* plane, int64_t T)
{
    const int16_t* const p = plane + T * C;
    if constexpr (C == 2) {
        return every_other<2, c>(load_v<pv>(p), load_v<pv>(p + PW),
                                 std::make_index_sequence<PW>());
    } else {
        const auto lo = every_other<4, c>(load_v<pv>(p), load_v<pv>(p + PW),
                                          std::make_index_sequence<PW / 2>());
        const auto hi = every_other<4, c>(load_v<pv>(p + 2 * PW), load_v<pv>(p + 3 * PW),
                                          std::make_index_sequence<PW / 2>());
        return concat(lo, hi, std::make_index_sequence<PW>());
    }
}

// Column c of PW rows from row T of a plane with C columns.
inline pv column(const int16_t* plane, int32_t C, int32_t c, int64_t T)
{
    if (C == 1)
        return load_v<pv>(plane + T);
    if (C == 2)
        return c == 0 ? column_of<2, 0>(plane, T) : column_of<2, 1>(plane, T);
    if (C == 4)
        switch (c) {
        case 0: return column_of<4, 0>(plane, T);
        case 1: return column_of<4, 1>(plane, T);
        case 2: return column_of<4, 2>(plane, T);
        default: return column_of<4, 3>(plane, T);
        }
    alignas(64) int16_t tmp[PW];
    const int16_t* const p = plane + T * C + c;
    for (int l = 0; l < PW; ++l)
        tmp[l] = p[l * C];
    return load_v<pv>(tmp);
}

inline nv to_scratch(pv x)
{
    return __builtin_convertvector(x, nv);
}

inline pv from_scratch(nv x)
{
    return __builtin_convertvector(x, pv);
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
    const pv zero = splat<pv>(0), one = splat<pv>(1), top = splat<pv>(14);
    pv badv = zero;
    uint32_t bad = 0;   // any bit: an entry out of range
    int32_t sum = 0;

    // Information side: signed own metrics, error marks, received symbols.
    int32_t u = f0;
    for (; synd_end - u >= PW; u += PW) {
        const int64_t T = nbeg + static_cast<int64_t>(u);
        for (int32_t i = 0; i < nk; ++i) {
            const pv dr = column(s.diff_reg, nk, i, T);
            const pv si = column(s.soft_info, nk, i, T);
            const pv rv = column(s.recv_sym, nk, i, T);
            const pv inf = column(s.info_sym, nk, i, T);
            badv |= ((pu)dr > (pu)one) | ((pu)rv > (pu)one) | ((pu)inf > (pu)one) |
                    ((pu)(si - one) > (pu)top);
            const pv zd = dr - one;
            store_v(O_of(sc, i) + (u - base), to_scratch((pv)((pu)(si ^ zd) - (pu)zd)));
            store_v(E_of(sc, i) + (u - base), to_scratch(zero - (rv ^ dr ^ inf)));
            store_v(R_of(sc, i) + (u - base), to_scratch(rv));
        }
    }
    for (; u < synd_end; ++u) {
        const int64_t T = nbeg + static_cast<int64_t>(u);
        for (int32_t i = 0; i < nk; ++i) {
            const int32_t dr = s.diff_reg[T * nk + i];
            const int32_t si = s.soft_info[T * nk + i];
            const int32_t rv = s.recv_sym[T * nk + i];
            const int32_t inf = s.info_sym[T * nk + i];
            bad |= (static_cast<uint32_t>(dr) > 1u) | (static_cast<uint32_t>(rv) > 1u) |
                   (static_cast<uint32_t>(inf) > 1u) | (static_cast<uint32_t>(si - 1) > 14u);
            O_of(sc, i)[u - base] = static_cast<se>(dr ? si : -si);
            E_of(sc, i)[u - base] = static_cast<se>(-(rv ^ dr ^ inf));
            R_of(sc, i)[u - base] = static_cast<se>(rv);
        }
    }

    // Check side: signed votes, with the syndrome below ndkdd.  A vector of
    // rows takes the received symbols at its taps from the scratch, which
    // holds every row from maxe rows before the chunk on.
    u = f0;
    if (u >= pl.maxe) {
        pv wsum = zero;
        int32_t blocks = 0;
        for (; synd_end - u >= PW; u += PW) {
            const int64_t T = nbeg + static_cast<int64_t>(u);
            for (int32_t r = 0; r < nr; ++r) {
                const pv raw = column(s.synd, nr, r, T);
                const pv m = column(s.soft_check, nr, r, T);
                badv |= ((pu)raw > (pu)one) | ((pu)(m - one) > (pu)top);
                pu par = (pu)raw;
                for (int32_t j = 0; j < pl.check_taps[r]; ++j)
                    par += (pu)from_scratch(
                        load_v<nv>(R_of(sc, pl.check_i[r][j]) + (u - pl.check_e[r][j] - base)));
                const pv sy = (pv)(par & 1);
                wsum += sy;
                const pv zs = sy - one;
                store_v(V_of(sc, r) + (u - base), to_scratch((pv)((pu)(m ^ zs) - (pu)zs)));
            }
            if (++blocks == 4096 / 4) {
                sum += lane_sum(wsum);
                wsum = zero;
                blocks = 0;
            }
        }
        sum += lane_sum(wsum);
    }
    for (; u < f1; ++u) {
        const int64_t T = nbeg + static_cast<int64_t>(u);
        const int16_t* const recv_row = s.recv_sym + T * nk;
        for (int32_t r = 0; r < nr; ++r) {
            const int32_t raw = s.synd[T * nr + r];
            const int32_t m = s.soft_check[T * nr + r];
            bad |= (static_cast<uint32_t>(raw) > 1u) | (static_cast<uint32_t>(m - 1) > 14u);
            int32_t sy = raw;
            if (u < pl.ndkdd) {
                for (int32_t j = 0; j < pl.check_taps[r]; ++j)
                    sy += recv_row[pl.check_off[r][j]];
                sy &= 1;
                sum += sy;
            }
            V_of(sc, r)[u - base] = static_cast<se>(sy ? m : -m);
        }
    }
    for (int l = 0; l < PW; ++l)
        bad |= static_cast<uint16_t>(badv[l]);
    if (bad)
        return false;
    *weight += sum;
    return true;
}

// The vector `old` (rows q * PW / C on of a plane with C columns) with its
// lanes of column c taken from x.
template <int C, int c, int q, size_t... J>
inline pv with_column(pv old, pv x, std::index_sequence<J...>)
{
    return __builtin_shufflevector(
        old, x,
        (static_cast<int>(J) % C == c ? PW + q * (PW / C) + static_cast<int>(J) / C
                                      : static_cast<int>(J))...);
}

template <int C, int c, size_t... Q>
inline void store_column_of(int16_t* plane, int64_t T, pv x, std::index_sequence<Q...>)
{
    int16_t* const p = plane + T * C;
    (store_v(p + Q * PW,
             with_column<C, c, static_cast<int>(Q)>(load_v<pv>(p + Q * PW), x,
                                                    std::make_index_sequence<PW>())),
     ...);
}

// Stores x as column c of PW rows from row T of a plane with C columns.
inline void store_column(int16_t* plane, int32_t C, int32_t c, int64_t T, pv x)
{
    if (C == 1) {
        store_v(plane + T, x);
        return;
    }
    if (C == 2) {
        if (c == 0)
            store_column_of<2, 0>(plane, T, x, std::make_index_sequence<2>());
        else
            store_column_of<2, 1>(plane, T, x, std::make_index_sequence<2>());
        return;
    }
    if (C == 4) {
        switch (c) {
        case 0: store_column_of<4, 0>(plane, T, x, std::make_index_sequence<4>()); break;
        case 1: store_column_of<4, 1>(plane, T, x, std::make_index_sequence<4>()); break;
        case 2: store_column_of<4, 2>(plane, T, x, std::make_index_sequence<4>()); break;
        default: store_column_of<4, 3>(plane, T, x, std::make_index_sequence<4>()); break;
        }
        return;
    }
    alignas(64) int16_t tmp[PW];
    store_v(tmp, x);
    int16_t* const p = plane + T * C + c;
    for (int l = 0; l < PW; ++l)
        p[l * C] = tmp[l];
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
    const pv zero = splat<pv>(0), one = splat<pv>(1);
    int32_t u = w0;
    for (; info_end - u >= PW; u += PW) {
        const int64_t T = nbeg + static_cast<int64_t>(u);
        for (int32_t i = 0; i < nk; ++i) {
            const pv dn = (from_scratch(load_v<nv>(O_of(sc, i) + (u - base))) > zero) & one;
            const pv dr = column(s.diff_reg, nk, i, T);
            store_column(s.recv_sym, nk, i, T, column(s.recv_sym, nk, i, T) ^ dr ^ dn);
            store_column(s.diff_reg, nk, i, T, dn);
        }
    }
    for (; u < info_end; ++u) {
        const int64_t T = nbeg + static_cast<int64_t>(u);
        for (int32_t i = 0; i < nk; ++i) {
            const int16_t dn = static_cast<int16_t>(O_of(sc, i)[u - base] > 0);
            int16_t& dr = s.diff_reg[T * nk + i];
            int16_t& rv = s.recv_sym[T * nk + i];
            rv = static_cast<int16_t>(rv ^ dr ^ dn);
            dr = dn;
        }
    }
    u = w0;
    for (; w1 - u >= PW; u += PW) {
        const int64_t T = nbeg + static_cast<int64_t>(u);
        for (int32_t r = 0; r < nr; ++r)
            store_column(s.synd, nr, r, T,
                         (from_scratch(load_v<nv>(V_of(sc, r) + (u - base))) > zero) & one);
    }
    for (; u < w1; ++u) {
        const int64_t T = nbeg + static_cast<int64_t>(u);
        for (int32_t r = 0; r < nr; ++r)
            s.synd[T * nr + r] = static_cast<int16_t>(V_of(sc, r)[u - base] > 0);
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

// The whole pipeline with these kernels.
inline bool run_pipeline(const pipe_plan& pl, sim_planes& s, sim_counts& c, pipe_scratch& sc,
                         pipe_pos& ps)
{
    return pipeline_loop(pl, s, c, sc, ps, pipe_kernels{load_rows, write_back, decide_and_count});
}
