/*
 * Reads the entries of the parameter file in a fixed order, each with its own format, and refuses
 * out-of-range values with an mtd::param_error naming the file and the entry. The echo writes the
 * same entries in the same order and gives the generators their start-up seeds between the echo
 * lines.
 */
#include "bexlo/params.h"

#include <cstdio>
#include <string>

namespace bexlo {

namespace {

// nbeg + ndkdd + 50,000 rows must fit in the planes.
constexpr int32_t ndkdd_limit = 14300000;   // the planes hold nbeg + ndkdd + 50,000 rows
constexpr int32_t taps_limit = 5;
// Keeps T - delay at 1 or more for every decoded row T >= nbeg.
constexpr int32_t delay_limit = nbeg - 1;   // delays reach back into the zero rows only
constexpr double an_limit = 1000.0;         // beyond about 3000 dB the noise variance is 0 or infinite

// A list of 20 values after its key, e.g. "  decp= ".
void read_list(mtd::param_file& pf, const char* key, const char* key_fmt, int32_t* out)
{
    // The key is read once; the 20 values are then named "decp[0]" and so on for error messages.
    mtd::read_literal(pf, key, key_fmt);
    for (int j = 0; j < 20; ++j) {
        const std::string name = std::string(key) + "[" + std::to_string(j) + "]";
        out[j] = mtd::read_int(pf, name.c_str(), "%d ");
    }
}

// The pair (information branch i, check branch r) in words; branches and
// delays are numbered from 0, as in the other entries of the file (decp[0]).
std::string pair_words(int i, int r)
{
    return "information branch " + std::to_string(i) + ", check branch " + std::to_string(r);
}

// The entry at plane 1 (the tap count) or planes 2..6 (the delays).
std::string kpr_name(int plane, int i, int r)
{
    if (plane == 1)
        return "tap count of " + pair_words(i, r) + " (numbered from 0)";
    // Plane 2 holds delay 0, plane 3 delay 1, and so on.
    return "delay " + std::to_string(plane - 2) + " of the taps of " + pair_words(i, r) + " (numbered from 0)";
}

[[noreturn]] void refuse(const mtd::param_file& pf, const std::string& what)
{
    throw mtd::param_error(pf.name + ": " + what);
}

void echo_list(mtd::out_pair& out, const int32_t* v)
{
    for (int j = 0; j < 20; ++j) {
        // Four lines of five values each.
        if (j == 5 || j == 10 || j == 15)
            out_tr(out, "\n  ");
        out_tr(out, "%d ", int(v[j]));
    }
}

} // namespace

void read_params(mtd::param_file& pf, bexlo_params& p)
{
    // p starts from its defaults on every call.
    p = bexlo_params{};
    p.code = mtd::read_int(pf, "code", "  code=%ld ");
    p.kst = mtd::read_int(pf, "kst", "  kst=%ld ");
    p.kst1 = mtd::read_int(pf, "kst1", "  kst1=%ld ");
    p.rti = mtd::read_int(pf, "rti", "  rti=%ld ");
    p.infind = mtd::read_int(pf, "infind", " infind=%d ");
    p.ndkdd = mtd::read_int(pf, "ndkdd", " ndkdd=%ld ");
    mtd::check_range(pf, "ndkdd", p.ndkdd, 0, ndkdd_limit);
    p.iterat = mtd::read_int(pf, "iterat", "iterat=%d ");
    mtd::check_range(pf, "iterat", p.iterat, 0, 19);
    int32_t nknr[2] = {0, 0};
    mtd::read_ints(pf, "nk", " nk=%d nr=%d ", nknr, 2);
    p.nk = nknr[0];
    p.nr = nknr[1];
    mtd::check_range(pf, "nk", p.nk, 1, 4);
    mtd::check_range(pf, "nr", p.nr, 1, 4);
    p.AN = mtd::read_double(pf, "AN", " AN=%lf ");
    // The negated test also refuses NaN, since every comparison with NaN is false.
    if (!(p.AN >= -an_limit && p.AN <= an_limit)) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", p.AN);
        throw mtd::param_error(pf.name + ": AN=" + text + " is out of range (allowed: -1000..1000 dB)");
    }
    p.nnmod = mtd::read_int(pf, "nnmod", "nnmod=%d ");
    // Negative values pass; only the upper bound is enforced.
    if (p.nnmod > 19)
        mtd::refuse_value(pf, "nnmod", p.nnmod, "at most 19; negative: no scan");
    read_list(pf, "decp", "  decp= ", p.decp);
    for (int j = 0; j < 20; ++j)
        if (p.decp[j] < 0)
            mtd::refuse_value(pf, ("decp[" + std::to_string(j) + "]").c_str(), p.decp[j],
                              "0 or more");
    read_list(pf, "nmst", "  nmst= ", p.nmst);
    read_list(pf, "nwwb", "  nwwb= ", p.nwwb);
    for (int i = 0; i < 4; ++i)
        for (int r = 0; r < 4; ++r)
            for (int plane = 1; plane <= 6; ++plane) {
                const std::string name = kpr_name(plane, i, r);
                p.kpr[plane][i][r] = mtd::read_int(pf, name.c_str(), "%d ");
            }
    for (int i = 0; i < 4; ++i)
        for (int r = 0; r < 4; ++r) {
            const int32_t n = p.kpr[1][i][r];
            if (n < 0 || n > taps_limit)
                refuse(pf, "kpr: tap count " + std::to_string(n) + " of " + pair_words(i, r) +
                               " is out of range (allowed: 0.." + std::to_string(taps_limit) +
                               "; branches numbered from 0)");
            // Only the delays the count uses are checked: a count of 2 checks planes 2 and 3, and
            // the unused planes may hold anything.
            for (int j = 2; j <= n + 1; ++j)
                if (p.kpr[j][i][r] < 0 || p.kpr[j][i][r] > delay_limit)
                    refuse(pf, "kpr: delay " + std::to_string(j - 2) + " of the taps of " + pair_words(i, r) +
                                   " is " + std::to_string(p.kpr[j][i][r]) + ", out of range (allowed: 0.." +
                                   std::to_string(delay_limit) + "; delays and branches numbered from 0)");
        }
    p.lim88 = mtd::read_int(pf, "lim88", " lim88=%d ");
    p.kpr40 = mtd::read_int(pf, "kpr40", "kpr40=%d ");
}

void echo_params(const bexlo_params& p, mtd::gen_pair& gens, mtd::out_pair& out)
{
    out_tr(out, "\n  --------  code=%ld  -----------", long(p.code));
    out_tr(out, "\n ==================================");
    out_con(out, "\n  code=%ld ", long(p.code));
    out_both(out, "\n  kst=%ld ", long(p.kst));
    out_both(out, "\n  kst1=%ld ", long(p.kst1));
    out_both(out, "\n  rti=%ld ", long(p.rti));
    out_both(out, "\n  infind =%d ", int(p.infind));
    out_both(out, "   ndkdd=%ld ", long(p.ndkdd));
    out_tr(out, "\n  iterat=%d ", int(p.iterat));
    out_con(out, "n  iterat=%d ", int(p.iterat));

    // Start-up seeds; the simulation seeds both generators again before it draws.
    mtd::seed_gen(gens.info_gen, gens.info_gen.a, gens.info_gen.b);
    // The noise generator is seeded with kst.
    mtd::seed_gen(gens.noise_gen, p.kst, gens.noise_gen.b);
    gens.index_mask = mtd::tenbit_mask;

    // R is printed as nk/(nk + nr); nk = 1 and nr = 1 print R=1/2.
    out_both(out, " nk= %d, nr=%d, R=%d/%d, ", int(p.nk), int(p.nr), int(p.nk), int(p.nk + p.nr));
    gens.noise_gen.b = mtd::seed_b;

    out_tr(out, "\n  AN=%lf ", p.AN);
    out_con(out, "\n   AN=%lf ", p.AN);
    out_tr(out, "\n  nnmod=%d ", int(p.nnmod));
    out_con(out, "n  nnmod=%d ", int(p.nnmod));
    out_tr(out, "\n ===================================================");
    out_tr(out, "\n =============\n==========  AN=%f   ============\n============", p.AN);
    out_tr(out, "\n ===========================================================");

    out_tr(out, "\n  decp= ");
    echo_list(out, p.decp);
    out_con(out, "\n decp= ");
    out_tr(out, "\n  nmst= ");
    echo_list(out, p.nmst);
    out_con(out, "\n nmst= ");
    out_tr(out, "\n  nwwb= ");
    echo_list(out, p.nwwb);
    out_con(out, "\n nwwb= ");

    out_tr(out, "\n ++++--- kpr  pol total ----++");
    for (int i = 0; i < 4; ++i) {
        out_tr(out, "\n ");
        for (int r = 0; r < 4; ++r) {
            out_tr(out, "\n ");
            // One line per pair: the tap count, then the five delays.
            for (int plane = 1; plane <= 6; ++plane)
                out_tr(out, "%d ", int(p.kpr[plane][i][r]));
        }
    }

    out_tr(out, "\n ===  lim88=%d  ============-free parameter\n", int(p.lim88));
    out_con(out, "\n lim88=%d-free par", int(p.lim88));
    out_tr(out, "\n  kpr40=%d ", int(p.kpr40));
    out_tr(out, "\n ====================== ");
}

} // namespace bexlo
