/*
 * Reads and checks the two parameter files of a run. read_main_params reads the main file's values
 * in their fixed order, echoing each to the transcript, the console or both, fills the tap tables
 * of the code and its start weights, then has check_code_limits refuse a code the symbol window
 * cannot hold. read_dp_params reads the kdp and nzp lists of the optimiser file with the dp set-up
 * steps between them and checks the taps its counts can switch on. read_param_files runs the two
 * in that order, then adapt_tap_counts, and passes on the warning of a short optimiser file; every
 * refusal is a thrown param_error whose text begins with the file name.
 */
#include "tilmar/params.h"

#include "tilmar/code.h"
#include "tilmar/dpsetup.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tilmar {

using mtd::out_both;
using mtd::out_con;
using mtd::out_tr;
using mtd::param_error;
using mtd::param_file;
using mtd::read_int;

namespace {

// Putting the file name first tells which of the two files is refused; [[noreturn]] lets callers
// use it as the last step of a branch.
[[noreturn]] void refuse(const param_file& pf, const std::string& what)
{
    throw param_error(pf.name + ": " + what);
}

// For example pair_text(3, 7) is "(i=3, j=7)".
std::string pair_text(int i, int j)
{
    return "(i=" + std::to_string(i) + ", j=" + std::to_string(j) + ")";
}

bool power_of_two(int32_t v)
{
    // v & (v - 1) clears the lowest set bit, so it is 0 only with a single bit set: 8 & 7 = 0, 12
    // & 11 = 8; v > 0 goes first, so 0 and negative values are refused without computing v - 1.
    return v > 0 && (v & (v - 1)) == 0;
}

// Refuses a tap count of pair (i, j) outside 0..16.
void check_tap_count(const param_file& pf, const std::string& who, int i, int j, int32_t n)
{
    // 16 delays fill kpr planes 2..17 exactly, plane 1 holding the count, so a larger count would
    // read past the table.
    if (n < 0 || n > 16)
        refuse(pf, who + ": tap count " + std::to_string(n) + " of pair " + pair_text(i, j) +
                       " is out of range (allowed: 0..16)");
}

// Checks the first `n` (0..16) delays of pair (i, j): not negative, inside
// the symbol window and strictly increasing.  `who` names the entry whose
// count switches them on.
void check_tap_delays(const param_file& pf, const std::string& who, const code_desc& c, int i, int j, int32_t n)
{
    for (int e = 0; e < n; ++e) {
        // Delay e of pair (i, j) lies in plane 2 + e.
        const int32_t dl = c.kpr[2 + e][i][j];
        if (dl < 0)
            refuse(pf, who + ": tap delay " + std::to_string(dl) + " of pair " + pair_text(i, j) + " is negative");
        if (dl >= code_window_rows)
            refuse(pf, who + ": tap delay " + std::to_string(dl) + " of pair " + pair_text(i, j) +
                           " is beyond the symbol window (" + std::to_string(code_window_rows) + " rows)");
        // Each delay is compared with the one before it, so equal delays are refused as well: 5
        // then 5 fails.
        if (e > 0 && dl <= c.kpr[1 + e][i][j])
            refuse(pf, who + ": tap delays of pair " + pair_text(i, j) + " are not increasing (" +
                           std::to_string(c.kpr[1 + e][i][j]) + " then " + std::to_string(dl) + ")");
    }
}

// A tap count and the delays it switches on.
void check_taps(const param_file& pf, const char* key, const code_desc& c, int i, int j, int32_t n)
{
    check_tap_count(pf, key, i, j, n);
    check_tap_delays(pf, key, c, i, j, n);
}

// The slide length of every pass: the decision delays as every pass bounds
// them (bounding is idempotent) give it; `bounded` receives those delays.
int64_t pass_slide_length(const tilmar_params& p, const code_desc& c, int32_t bounded[101])
{
    // A copy, so that bounding leaves c.npdcr as read.
    std::copy(std::begin(c.npdcr), std::end(c.npdcr), bounded);
    bound_delay_values(bounded, p.md2l + c.length + 2);
    // For example a code length of 1000 and a bounded last-iteration delay of 500 give 2 × 118002
    // − 500 = 235504 rows of slide.
    return 2 * (119002 - static_cast<int64_t>(c.length)) - bounded[p.itert];
}

// Refuses a tap delay that the slide length takes beyond the window.
void check_delay_reach(const param_file& pf, const std::string& who, int64_t slide, int32_t delay)
{
    const int64_t last_row = code_window_rows - 1;
    // In 64 bits, so slide + delay cannot overflow.
    if (slide + delay > last_row)
        refuse(pf, who + ": the tap delay " + std::to_string(delay) + " reaches row " + std::to_string(slide + delay) +
                       ", beyond the symbol window (rows 0.." + std::to_string(last_row) + ", slide length " +
                       std::to_string(slide) + ")");
}

// Echoes npdcr[1..100] five to a line; npdcr[0] is not printed.
void echo_decp(mtd::out_pair& o, const code_desc& c)
{
    out_tr(o, "\n  decp= ");
    out_con(o, "\n decp= ");
    for (int k = 1; k <= 100; ++k) {
        // A new line starts before k = 6, 11, 16 and so on.
        if (k > 1 && (k - 1) % 5 == 0)
            out_both(o, "\n  ");
        out_both(o, "%d ", c.npdcr[k]);
    }
}

} // namespace

void read_main_params(param_file& pf, mtd::out_pair& o, tilmar_params& p, code_desc& c)
{
    // Every value is read in the file's fixed order, so a new key must go in its file position;
    // the third argument is the scan format.
    p.code = read_int(pf, "code", "  code=%ld ");
    out_tr(o, "\n  ----------------  code=%ld  -----------------------", static_cast<long>(p.code));
    out_tr(o, "\n ===========================================================\n");
    const std::string title = mtd::read_line_text(pf, 79);
    // Copied with a terminating zero after it, so p.title needs room for the text read plus one
    // byte.
    std::memcpy(p.title, title.data(), title.size());
    p.title[title.size()] = '\0';
    out_tr(o, "%s", p.title);
    out_tr(o, "\n ===========================================================");
    out_con(o, "\n  code=%ld ", static_cast<long>(p.code));

    p.kst = read_int(pf, "kst", "  kst=%ld ");
    out_both(o, "\n  kst=%ld ", static_cast<long>(p.kst));
    p.kst1 = read_int(pf, "kst1", "  kst1=%ld ");
    out_both(o, "\n  kst1=%ld ", static_cast<long>(p.kst1));
    p.arate = mtd::read_float(pf, "arate", "  arate=%f ");
    out_both(o, "\n  arate=%f times", static_cast<double>(p.arate));
    p.erts = read_int(pf, "erts", "  erts=%ld ");
    out_tr(o, "\n  erts=%ld    var erasure ", static_cast<long>(p.erts));
    out_con(o, "\n   erts=%ld   var erasure  ", static_cast<long>(p.erts));
    p.nporpls = read_int(pf, "nporpls", "  nporpls=%d ");
    out_tr(o, "\n  nporpls=%d    dop por right place ", p.nporpls);
    out_con(o, "\n  nporpls=%d  dop por right place  ", p.nporpls);
    p.n2winf = read_int(pf, "n2winf", "  n2winf=%d ");
    out_tr(o, "\n  n2winf=%d   inf_w_dop_threshold ", p.n2winf);
    out_con(o, "\n  n2winf=%d   inf_w_dop_threshold  ", p.n2winf);
    p.kwmay = read_int(pf, "kwmay", "  kwmay=%d ");
    out_tr(o, "\n  kwmay=%d  can changes in syndrom weights ", p.kwmay);
    out_con(o, "\n  kwmay=%d   can changes in syndrom weights  ", p.kwmay);
    p.nwvalue = read_int(pf, "nwvalue", "  nwvalue=%d ");
    out_tr(o, "\n  nwvalue=%d   values in syndrom weights ", p.nwvalue);
    out_con(o, "\n  nwvalue=%d    values in syndrom weights  ", p.nwvalue);
    p.fprk = read_int(pf, "fprk", " fprk=%d ");
    out_both(o, "\n  fprk=%d ", p.fprk);
    p.nmccd = read_int(pf, "nmccd", " nmccd=%d ");
    out_tr(o, "\n  nmccd =%d -number  of ouputing file", p.nmccd);
    out_con(o, "\n  nmccd =%d ", p.nmccd);
    p.wvar2 = read_int(pf, "wvar2", "  wvar2=%ld ");
    out_tr(o, "\n  wvar2=%d  All kdp =0 if wvar2=0", p.wvar2);
    out_con(o, "\n  wvar2=%d   All kdp =0 if wvar2=0", p.wvar2);
    p.infind = read_int(pf, "infind", " infind=%d ");
    out_both(o, "\n  infind =%d ", p.infind);
    p.nabc = read_int(pf, "nabc", " nabc=%d ");
    out_tr(o, "\n  nabc =%d  (if =0 --> 0 check noise)", p.nabc);
    out_con(o, "\n  nabc=%d ", p.nabc);
    p.nopt = read_int(pf, "nopt", " nopt=%d ");
    out_tr(o, "\n nopt=%d 1 - norm work, 0 - opt  true input", p.nopt);
    out_con(o, "  nopt=%d ", p.nopt);
    p.vardist = read_int(pf, "vardist", " vardist=%d ");
    out_tr(o, "\n vardist=%d 1 - norm work dp1, 0 - opt  ~true decoding ", p.vardist);
    out_con(o, "  vardist=%d ", p.vardist);
    p.nprqq = read_int(pf, "nprqq", " nprqq=%d ");
    out_tr(o, "\n nprqq=%d 1 - registre decoder print, 0 - noprint    ", p.nprqq);
    out_con(o, "\n  nprqq=%d ", p.nprqq);
    p.ndkdd = read_int(pf, "ndkdd", " ndkdd=%ld ");
    out_both(o, "\n   ndkdd=%ld ", static_cast<long>(p.ndkdd));
    p.errlim = read_int(pf, "errlim", " errlim=%ld ");
    out_both(o, "  errlim=%ld ", static_cast<long>(p.errlim));
    p.ndlt = read_int(pf, "ndlt", " ndlt=%d ");
    // Only the lower bound here; the upper bound depends on itert and is checked in
    // check_code_limits.
    if (p.ndlt < 0)
        mtd::refuse_value(pf, "ndlt", p.ndlt, "0 or more");
    out_tr(o, "\n   ndlt=%d realm for kdp ", p.ndlt);
    out_tr(o, "\n  1-99 kdp - weights ");
    out_con(o, "\n   ndlt=%d realm for kdp ", p.ndlt);
    p.sprt = read_int(pf, "sprt", " sprt=%d ");
    out_both(o, "\n   sprt=%d print erasures if =2 ", p.sprt);
    out_both(o, "\n  print erasures if =2 ");
    // The value is read to keep the place in the file, then dropped: dindp is always 0.
    read_int(pf, "dindp", " dindp=%d ");
    p.dindp = 0;
    out_tr(o, "\n   dindp=%d ", p.dindp);
    out_con(o, "   dindp=%d ", p.dindp);
    p.rcminuse = read_int(pf, "rcminuse", " rcminuse=%d ");
    out_tr(o, "    ======>  rcminuse=%d ", p.rcminuse);
    out_con(o, "   rcminuse=%d ", p.rcminuse);
    p.nvshir = read_int(pf, "nvshir", " nvshir=%d ");
    out_tr(o, " \n   nvshir=%d ", p.nvshir);
    out_con(o, "   nvshir=%d ", p.nvshir);
    p.nvdlta = read_int(pf, "nvdlta", " nvdlta=%d ");
    out_tr(o, "    nvdlta=%d ", p.nvdlta);
    out_con(o, "   nvdlta=%d ", p.nvdlta);
    p.totsee = read_int(pf, "totsee", " totsee=%d ");
    out_tr(o, "    totsee=%d ", p.totsee);
    out_con(o, "   totsee=%d ", p.totsee);
    p.vbdp = read_int(pf, "vbdp", "   vbdp=%d ");
    out_both(o, "\n   vbdp=%d ", p.vbdp);
    p.minmpd = read_int(pf, "minmpd", "  minmpd=%d ");
    out_both(o, "   minmpd=%d ", p.minmpd);
    p.shirdiap = read_int(pf, "shirdiap", "  shirdiap=%d ");
    out_both(o, "   shirdiap=%d ", p.shirdiap);
    p.vartotssc = read_int(pf, "vartotssc", "  vartotssc=%d ");
    out_both(o, "   vartotssc=%d ", p.vartotssc);
    p.longv = read_int(pf, "longv", "  longv=%d ");
    out_tr(o, "\n   longv=%d ", p.longv);
    out_con(o, "   longv=%d ", p.longv);
    p.amplch = read_int(pf, "amplch", "  amplch=%d ");
    out_tr(o, "\n   amplch=%d ", p.amplch);
    out_con(o, "   amplch=%d ", p.amplch);
    p.jcheck = read_int(pf, "jcheck", "  jcheck=%d ");
    out_tr(o, "\n   jcheck=%d ", p.jcheck);
    out_con(o, "   jcheck=%d ", p.jcheck);
    p.mincheck = read_int(pf, "mincheck", "  mincheck=%d ");
    out_tr(o, "\n   mincheck=%d ", p.mincheck);
    out_con(o, "   mincheck=%d ", p.mincheck);
    p.NQ = read_int(pf, "NQ", "  NQ=%d ");
    // power_of_two accepts 1 (1 & 0 = 0), so NQ < 2 is what refuses it.
    if (!power_of_two(p.NQ) || p.NQ < 2 || p.NQ > max_alphabet)
        mtd::refuse_value(pf, "NQ", p.NQ, ("a power of two from 2 to " + std::to_string(max_alphabet)).c_str());
    out_tr(o, "\n   NQ=%d ", p.NQ);
    out_con(o, "   NQ=%d ", p.NQ);
    p.addJw = read_int(pf, "addJw", "  addJw=%d ");
    out_tr(o, "\n   addJw=%d ", p.addJw);
    out_tr(o, "\n   ======================================");
    out_tr(o, "\n  start variants looked for    -=-   longv=%d ", p.longv);
    out_con(o, "   addJw=%d ", p.addJw);
    p.itert = read_int(pf, "itert", "itert=%d ");
    // itert indexes the decision delays, so its range is checked before pass_slide_length uses it.
    mtd::check_range(pf, "itert", p.itert, 1, max_itert);
    out_tr(o, "\n  itert=%d ", p.itert);
    out_con(o, "n  itert=%d ", p.itert);
    p.strp = read_int(pf, "strp", "strp=%d ");
    out_tr(o, "\n  strp=%d ", p.strp);
    out_con(o, "n  strp=%d ", p.strp);
    p.bnd1 = read_int(pf, "bnd1", "bnd1=%d ");
    if (p.bnd1 < 0)
        mtd::refuse_value(pf, "bnd1", p.bnd1, "0 or more");
    out_tr(o, "\n  bnd1=%d ", p.bnd1);
    out_con(o, "n  bnd1=%d ", p.bnd1);
    p.wcp = read_int(pf, "wcp", " wcp(if=0-curprint)=%d ");
    out_tr(o, "\n   curprt   wcp=%d (if=0-curprint err  last  and  before)", p.wcp);
    out_con(o, "\n   wcp=%d (if=0-curprint)", p.wcp);
    p.rkk = read_int(pf, "rkk", " rkk=%d ");
    out_tr(o, "         rkk=%d ", p.rkk);
    out_con(o, "\n    rkk=%d ", p.rkk);
    p.nptc = read_int(pf, "nptc", " nptc(if=1 - form tests)=%d ");
    out_tr(o, "\n    nptc(if=1 - form tests)=%d   \n", p.nptc);
    out_con(o, "\n  nptc=(if=1 - form tests)%d \n", p.nptc);

    int32_t knr[2] = {0, 0};
    mtd::read_ints(pf, "nk, nr", " nk=%d nr=%d ", knr, 2);
    p.nk = knr[0];
    p.nr = knr[1];
    mtd::check_range(pf, "nk", p.nk, 1, max_branches);
    mtd::check_range(pf, "nr", p.nr, 1, max_branches);
    out_both(o, " nk= %d, nr=%d, R=%d/%d, ", p.nk, p.nr, p.nk, p.nk + p.nr);
    // The first bnd1 of the 101 entries are 0 and the rest 1: bnd1 = 2 gives 0, 0, 1, 1, ...; only
    // the first nk are echoed.
    for (int i = 0; i <= 100; ++i)
        p.branches[i] = i < p.bnd1 ? 0 : 1;
    out_tr(o, "\n branches=>  ");
    for (int i = 0; i < p.nk; ++i)
        out_tr(o, " %d ", p.branches[i]);
    out_tr(o, "   --------------===========  ");

    p.limw = read_int(pf, "limw", " limw=%d ");
    out_tr(o, "\n  limw=%d ", p.limw);
    out_tr(o, "\n  limw-   lim for nvsn(2)  length form");
    out_con(o, "\n   limw=%d ", p.limw);
    p.nnpp = read_int(pf, "nnpp", " nnpp=%d ");
    out_tr(o, "\n  nnpp=%d ", p.nnpp);
    out_tr(o, "    nnpp-   pstart  ");
    p.nnppmin = read_int(pf, "nnppmin", " nnppmin=%d ");
    // 0 would repeat the same pass for ever, a negative step raise the
    // threshold without end.
    if (p.nnppmin < 1)
        mtd::refuse_value(pf, "nnppmin", p.nnppmin, "1 or more");
    out_tr(o, "  nnppmin=%d ", p.nnppmin);
    out_tr(o, "   nnppmin-   pstep ");
    p.nnppend = read_int(pf, "nnppend", " nnppend=%d ");
    out_tr(o, "   nnppend=%d ", p.nnppend);
    out_tr(o, "   nnppend-   pend ");
    p.nnpp = 260;
    p.dindc = read_int(pf, "dindc", " dindc=%d ");
    out_tr(o, "\n  dindc=%d ", p.dindc);
    out_con(o, "\n   dindc=%d ", p.dindc);
    p.mbmod = read_int(pf, "mbmod", " mbmod=%d ");
    out_both(o, "  mbmod=%d ", p.mbmod);
    p.md2l = read_int(pf, "md2l", " md2l=%d ");
    // The bound keeps the concatenation block start inside the window; N2 is md2l × nk, e.g. md2l
    // = 100 and nk = 3 give 300.
    mtd::check_range(pf, "md2l", p.md2l, 0, code_window_rows - 1);
    p.N2 = p.md2l * p.nk;
    out_tr(o, "\n  md2l=%d -  concatination length ", p.md2l);
    out_con(o, " \n  md2l=%d -  concatination length ", p.md2l);
    out_both(o, "\n L code parity control concatination length N2 = %d   ", p.N2);

    mtd::read_literal(pf, "decp", "  decp= ");
    // npdcr[0] is not in the file; the 100 values read go to npdcr[1..100].
    c.npdcr[0] = 1;
    mtd::read_int_run(pf, "decp", "%d ", c.npdcr + 1, 100);
    echo_decp(o, c);

    {
        // 40 x 40 pairs of 17 values each, pair after pair
        std::vector<int32_t> values(40 * 40 * 17);
        // Value (40 i + j) × 17 + pl − 1 goes to plane pl of pair (i, j): the 18th value (index
        // 17) is the count of pair (0, 1).
        mtd::read_int_run(pf, "kpr", "%d ", values.data(), static_cast<int>(values.size()));
        const int32_t* x = values.data();
        for (int i = 0; i < 40; ++i)
            for (int j = 0; j < 40; ++j)
                for (int pl = 1; pl <= 17; ++pl)
                    c.kpr[pl][i][j] = *x++;
    }
    // Only the pairs in use (nk × nr) are checked; the rest are stored as read.
    for (int i = 0; i < p.nk; ++i)
        for (int j = 0; j < p.nr; ++j)
            check_taps(pf, "kpr", c, i, j, c.kpr[1][i][j]);
    list_kpr(o, c);

    p.kpr40 = read_int(pf, "kpr40", "kpr40=%d ");
    out_tr(o, "\n  kpr40=%d ", p.kpr40);
    out_tr(o, "\n ====================== ");

    {
        // 40 columns of 40 values
        int32_t values[40 * 40];
        // The file gives jarr column by column: value 40 col + i goes to jarr[i][col], so value 41
        // is jarr[1][1].
        mtd::read_int_run(pf, "jarr", "%d ", values, 40 * 40);
        for (int col = 0; col < 40; ++col)
            for (int i = 0; i < 40; ++i)
                c.jarr[i][col] = values[40 * col + i];
    }
    // With jcheck > 0 every pass takes min(kdp entry, jarr) as a pair's
    // count.  For check branches below 20 the kdp entry holds the start
    // count, so jarr can only lower it; the delays a count from the
    // optimiser file can switch on beyond the start count are checked with
    // that file (check_reachable_taps).
    if (p.jcheck > 0)
        for (int i = 0; i < p.nk; ++i)
            for (int j = 0; j < p.nr; ++j)
                check_tap_count(pf, "jarr", i, j, c.jarr[i][j]);
    list_jarr(o, c);
    form_start_weights(o, p, c);

    p.nmk82 = read_int(pf, "nmk82", " %d ");
    out_tr(o, "\n ======nmk82=%d ====-1-st   added parameter", p.nmk82);
    out_con(o, "\n nmk82=%d-added par", p.nmk82);
    p.lim88 = read_int(pf, "lim88", " lim88=%d ");
    out_tr(o, "\n =========lim88=%d =======- free parameter ", p.lim88);
    out_con(o, "\n lim88=%d-free par", p.lim88);
    p.nmk9 = read_int(pf, "nmk9", " %d ");
    out_tr(o, "\n ======nmk9=%d ====-2-nd  added  parameter", p.nmk9);
    out_con(o, "\n nmk9=%d-added par", p.nmk9);

    // Unlike kpr, the check branch j is the outer loop here, one read_int per value.
    for (int j = 0; j < p.nr; ++j)
        for (int i = 0; i < p.nk; ++i)
            c.massJw[i][j] = read_int(pf, "massJw", "%d ");
    // The start counts switch on the same kpr delay planes, so they take the same checks.
    for (int i = 0; i < p.nk; ++i)
        for (int j = 0; j < p.nr; ++j)
            check_taps(pf, "massJw", c, i, j, c.massJw[i][j]);
    list_massJw(o, p, c);

    p.limmart = read_int(pf, "limmart", " limmart=%d ");
    out_tr(o, "\n =========limmart=%d =======-3-d free parameter ", p.limmart);
    form_code_figures(o, p, c);
    out_tr(o, "\n --------------------------------------------- ");
    out_tr(o, "\n =====================");
    out_con(o, "\n ============== ");

    // Comes last, once every value it uses is read and the code figures are formed.
    check_code_limits(pf, p, c);
}

// Refuses the values that would index past kdp or reach past the symbol window: ndlt, the largest
// tap delay, the decision delays of iterations 1..itert and the concatenation block, the last
// three measured from the slide length.
void check_code_limits(const param_file& pf, const tilmar_params& p, const code_desc& c)
{
    // kdp[100 b + 5 ndlt + k] (class b 0 or 1, iteration k) must stay in kdp.
    const int64_t ndlt_top = (kdp_layout::size - 1 - kdp_layout::excluded_at(1, 0, p.itert - 1)) / 5;
    // Integer division rounds down, so 5 × ndlt_top stays within the room left in kdp.
    if (p.ndlt > ndlt_top)
        mtd::refuse_value(pf, "ndlt", p.ndlt,
                          ("0.." + std::to_string(ndlt_top) + " for itert=" + std::to_string(p.itert) +
                           ", so that kdp[100 + 5 ndlt + itert - 1] exists")
                              .c_str());

    // Largest tap delay of the file's counts and of the start counts (jarr
    // can only lower a start count; what the optimiser file can switch on is
    // checked with it).
    int32_t max_delay = 0;
    for (int i = 0; i < p.nk; ++i)
        for (int j = 0; j < p.nr; ++j) {
            // The larger of the two counts switches on the most delays; as the delays increase,
            // its last one, plane n + 1 (at most 17, the counts being checked), is the largest.
            const int32_t n = std::max(c.kpr[1][i][j], c.massJw[i][j]);
            if (n > 0)
                max_delay = std::max(max_delay, c.kpr[n + 1][i][j]);
        }

    int32_t bounded[101];
    const int64_t slide = pass_slide_length(p, c, bounded);
    // A slide of 0 or less would leave the window nothing to move.
    if (slide <= 0)
        refuse(pf, "decp and kpr: the code length " + std::to_string(c.length) + " and the delay " +
                       std::to_string(bounded[p.itert]) + " of the last iteration (itert=" + std::to_string(p.itert) +
                       ") leave no slide length (2 x (119002 - " + std::to_string(c.length) + ") - " +
                       std::to_string(bounded[p.itert]) + " = " + std::to_string(slide) + ")");
    const int64_t last_row = code_window_rows - 1;
    for (int m = 1; m <= p.itert; ++m) {
        if (bounded[m] < 0)
            refuse(pf, "decp: the delay " + std::to_string(bounded[m]) + " of iteration " + std::to_string(m) +
                           " is negative");
        // Every iteration's delay is tested, not only the last one that gave the slide, since
        // bounding need not keep them in order.
        if (slide + bounded[m] > last_row)
            refuse(pf, "decp: the delay " + std::to_string(bounded[m]) + " of iteration " + std::to_string(m) +
                           " reaches row " + std::to_string(slide + bounded[m]) +
                           ", beyond the symbol window (rows 0.." + std::to_string(last_row) +
                           ", slide length " + std::to_string(slide) + ")");
    }
    check_delay_reach(pf, "kpr", slide, max_delay);
    // Only when the concatenation block is in use (mbmod > 0, md2l > 0); its last row is slide +
    // md2l − 1.
    if (p.mbmod > 0 && p.md2l > 0 && slide + p.md2l - 1 > last_row)
        refuse(pf, "md2l: the concatenation block of " + std::to_string(p.md2l) +
                       " steps reaches beyond the symbol window (slide length " + std::to_string(slide) + ")");
}

// Returns a warning text for a file that ends early, empty otherwise; the dp set-up steps run in
// this order between the reads, the marks after both lists.
std::string read_dp_params(param_file& pf, mtd::out_pair& o, const tilmar_params& p, const code_desc& c,
                           dp_state& dp)
{
    dp.nstep = read_int(pf, "nstep", " nstep=%d ");
    dp.inmst = read_int(pf, "inmst", " inmst=%d ");
    // inmst must be an index of kdp.
    mtd::check_range(pf, "inmst", dp.inmst, 0, kdp_layout::size - 1);
    out_tr(o, " \n control width     nstep=%d ", dp.nstep);
    out_tr(o, " \n  start  DP   inmst=%d ", dp.inmst);
    out_tr(o, "\n =====================");
    out_tr(o, "\n ===========---    inmst=%d   ----=====start place  for optimization ====", dp.inmst);
    out_tr(o, "\n ===========--- nstep=%d  --\xf8\xe8\xf0\xe8\xed\xe0 \xe4\xe8\xed\xe0\xec\xe8\xf7\xe5\xf1\xea\xee"
              "\xe3\xee \xef\xee\xe8\xf1\xea\xe0--=========",
           dp.nstep);

    // The lists may end early: the unread values stay 0.
    int values_read = 0;
    bool short_file = false;
    // Once short_file is set the loop stops and every later list call reads nothing, so a kdp list
    // cut short leaves all of nzp 0.
    auto read_list = [&](int32_t* v, const char* key) {
        for (int n = 0; n < dp_list_size && !short_file; ++n) {
            // groups of values while they read cleanly; anything else value
            // by value, so that a message names the value it is about
            const int grouped = mtd::scan_int_groups(pf, " %d", v + n, dp_list_size - n);
            // For example 30 grouped values make n = 30; v[30] is then scanned alone and the
            // loop's ++n moves on to 31.
            n += grouped;
            values_read += grouped;
            if (n == dp_list_size)
                break;
            const mtd::scan_status st = mtd::scan_ints(pf, " %d", &v[n], 1);
            // An end of file ends the lists quietly; any other failed scan is refused with a
            // message naming the list.
            if (st == mtd::scan_status::end_of_file) {
                short_file = true;
            } else if (st != mtd::scan_status::ok) {
                throw param_error(mtd::read_error_text(pf, key, " %d", st));
            } else {
                ++values_read;
            }
        }
    };
    read_list(dp.kdp, "kdp");
    dp_setup_after_kdp(p, dp);
    read_list(dp.nzp, "nzp");
    dp_setup_after_nzp(p, dp);
    out_both(o, " \n      ===== old var inm start- inmst=%d =====================", dp.inmst);
    dp_setup_marks(p, c, dp);
    bool controln_read = false;
    if (!short_file) {
        // controln is read only after complete lists; an end of file here leaves it unread and
        // gives the second warning.
        const mtd::scan_status st = mtd::scan_ints(pf, " controln=%d ", &dp.controln, 1);
        if (st == mtd::scan_status::ok)
            controln_read = true;
        else if (st != mtd::scan_status::end_of_file)
            throw param_error(mtd::read_error_text(pf, "controln", " controln=%d ", st));
    }
    out_tr(o, " \n  controln=%d ", dp.controln);
    dp_setup_finish(dp);
    // After dp_setup_marks, so the set-up has already written its start counts into the kdp
    // entries below check branch 20.
    check_reachable_taps(pf, p, c, dp);

    if (short_file)
        return pf.name + ": warning: the file ends after " + std::to_string(values_read) + " of the " +
               std::to_string(2 * dp_list_size) +
               " kdp and nzp values; the unread values and controln stay 0";
    if (!controln_read)
        return pf.name + ": warning: the file ends after all " + std::to_string(2 * dp_list_size) +
               " kdp and nzp values, without controln; controln stays 0";
    // An empty text means the file was read in full.
    return {};
}

void check_reachable_taps(const param_file& pf, const tilmar_params& p, const code_desc& c, const dp_state& dp)
{
    // Every pass sets a pair's count to min(kdp[3000 + 40 j + i], jarr) (or
    // keeps the old one for mincheck).  Below check branch 20 the set-up
    // writes the start count into that entry, so only the entries of check
    // branches 20 and up, as the file gives them, can raise a count above
    // its start count.
    if (p.jcheck <= 0 || p.nr <= 20)
        return;
    int32_t bounded[101];
    const int64_t slide = pass_slide_length(p, c, bounded);
    for (int j = 20; j < p.nr; ++j)
        for (int i = 0; i < p.nk; ++i) {
            const int at = kdp_layout::tap_count_at(i, j);
            const std::string entry = "kdp[" + std::to_string(at) + "]";
            const int32_t from_kdp = dp.kdp[at];
            // Refused before the min with jarr, which would otherwise keep the negative count.
            if (from_kdp < 0)
                mtd::refuse_value(pf, entry.c_str(), from_kdp,
                                  ("0 or more: with jcheck > 0 it is the tap count of pair " + pair_text(i, j))
                                      .c_str());
            const int32_t n = std::min(from_kdp, c.jarr[i][j]);
            // Counts up to the start count switch on only delays check_code_limits has already
            // checked.
            if (n <= c.massJw[i][j])
                continue;   // no tap beyond those of the start count
            const std::string who = entry + " (tap count " + std::to_string(n) + " with jarr " +
                                    std::to_string(c.jarr[i][j]) + " and jcheck > 0)";
            check_tap_count(pf, who, i, j, n);   // jarr is 0..16 already: the planes stay in the table
            check_tap_delays(pf, who, c, i, j, n);
            // As the delays increase, plane n + 1 holds the largest one, the one that reaches
            // furthest.
            check_delay_reach(pf, who, slide, c.kpr[n + 1][i][j]);
        }
}

std::string read_param_files(mtd::param_file& main_file, mtd::param_file& dp_file, mtd::out_pair& o,
                             tilmar_params& p, code_desc& c, dp_state& dp)
{
    // The main file comes first: reading the optimiser file needs its parameters and code tables.
    read_main_params(main_file, o, p, c);
    std::string warning = read_dp_params(dp_file, o, p, c, dp);
    // Tap counts are adapted only once both files are read and checked.
    adapt_tap_counts(o, p, c, dp);
    return warning;
}

} // namespace tilmar
