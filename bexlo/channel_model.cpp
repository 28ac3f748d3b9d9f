// Quantised Gaussian channel model: numerical integration of the cell
// probabilities and the figures derived from them.
//
// Units: the noise has variance V = 8 * 10^(AN/10) and the signal amplitude
// V/2, so a received value is on the scale of a log-likelihood ratio.  The
// model integrates the noise value n measured toward the opposite decision
// region; the hard decision is wrong when n > V/2.  Cell 1 is the cell
// farthest on the wrong side, cell L (8 or 16) the most reliable one on the
// right side.
//
// ARR, the cell table, entries 1..18: the cells themselves; in the 8-level
// pass entry 9 is left as it was (0) and entry 10 holds 1 minus the sum of
// cells 1..7; in the 16-level passes entry 17 is 0 and entry 18 holds the
// running sum of cells 1..12.  Entries a pass does not set keep the values
// of the previous pass.
#include "bexlo/channel_model.h"

#include <climits>
#include <cmath>

namespace bexlo {

namespace {

// The two values of 2 pi: the first two passes use one 6e-7 short of 2 pi.
constexpr double tp_report = 6.283184713;
constexpr double tp_scan = 6.283185307;

// Working values that persist from pass to pass.
struct model_state {
    double ARR[19] = {};
    int32_t bounds[17] = {};
    double B[9] = {};
    double C[9] = {};
    double AMPCH = 0.0;
    int32_t MPCH = 0;
    double PV = 0.0;
};

// Density samples of the 8-level pass: every 100th integration point,
// counted across all cells of the pass.
struct density_log {
    int32_t points = 0;
    int32_t nban1 = 0;
    double* samples = nullptr;
};

double db_to_v(double AN)
{
    return 8.0 * std::exp(AN * std::log(10.0) * 0.1);
}

double log2_of(double x)
{
    return std::log(x) / std::log(2.0);
}

// Midpoint rule over (lo, hi) with step h, walked from the top: the first
// point is always taken, then points follow while they lie above lo.  A step
// that no longer moves x (h lost beside x, or not a number) ends the walk.
double integrate_cell(double lo, double hi, double h, double V, double TP, int32_t* count,
                      density_log* dl)
{
    const double two_v = 2.0 * V;
    const double norm = std::sqrt(TP * V);
    double x = hi - h / 2.0;
    double sum = 0.0;
    int32_t n = 0;
    for (;;) {
        const double f = std::exp(-(x * x) / two_v) / norm;
        sum = sum + f * h;
        ++n;
        if (dl && ++dl->points % 100 == 0 && dl->nban1 < max_density)
            dl->samples[dl->nban1++] = f;
        const double next = x - h;
        if (!(next > lo) || !(next < x))
            break;
        x = next;
    }
    *count = n;
    return sum;
}

// bounds[1..L] from the cells, B[1..L/2] and C[1..L/2].
void derive_tables(model_state& m, int L)
{
    double s = 0.0;
    for (int k = 1; k <= L; ++k) {
        s = s + m.ARR[k];
        m.bounds[k] = trunc32(s * 1000000.0);
    }
    for (int k = 1; k <= L / 2; ++k)
        m.B[k] = std::log(m.ARR[L + 1 - k] / m.ARR[k]);
    for (int k = 1; k < L / 2; ++k)
        m.C[k] = m.B[k] / m.B[L / 2];
    m.C[L / 2] = 1.0;
}

// Capacity of the L-level channel with cells P[1..L].
double capacity(const double* P, int L)
{
    double s = 0.0;
    for (int k = 1; k <= L; ++k)
        s = s + P[k] * log2_of(P[k] / (P[k] + P[L + 1 - k]));
    return 1.0 + s;
}

// Cut-off rate of the L-level channel with cells P[1..L].
double cutoff_rate(const double* P, int L)
{
    double s = 0.0;
    for (int k = 1; k <= L / 2; ++k) {
        const double a = std::sqrt(P[L + 1 - k]) + std::sqrt(P[k]);
        s = s + a * a;
    }
    return -log2_of(0.5 * s);
}

void hard_figures(double p, double* cap, double* R1)
{
    *cap = 1.0 + (1.0 - p) * log2_of(1.0 - p) + p * log2_of(p);
    *R1 = 1.0 - log2_of(1.0 + std::sqrt(4.0 * p * (1.0 - p)));
}

void save_pass(const model_state& m, int L, channel_pass& fp)
{
    fp.levels = L;
    for (int k = 0; k < 19; ++k)
        fp.ARR[k] = m.ARR[k];
    for (int k = 0; k < 17; ++k)
        fp.bounds[k] = m.bounds[k];
    for (int k = 0; k < 9; ++k) {
        fp.B[k] = m.B[k];
        fp.C[k] = m.C[k];
    }
    fp.AMPCH = m.AMPCH;
    fp.PV = m.PV;
    fp.MPCH = m.MPCH;
}

// The ARR lines of the 16-level passes: console with a comma before the
// first label, transcript without.
void print_arr16_lines(mtd::out_pair& out, double AMPCH, const double* A)
{
    out_con(out, "\n  new AMPCH=%lf", AMPCH);
    out_con(out, "\n%lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, -ARR(1-8)", A[1], A[2], A[3], A[4],
            A[5], A[6], A[7], A[8]);
    out_con(out, "\n%lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf -ARR(9-16)", A[9], A[10],
            A[11], A[12], A[13], A[14], A[15], A[16], A[17], A[18]);
    out_tr(out, "\n  new AMPCH=%lf", AMPCH);
    out_tr(out, "\n%lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf -ARR(1-8)", A[1], A[2], A[3], A[4], A[5],
           A[6], A[7], A[8]);
    out_tr(out, "\n%lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf -ARR(9-16)", A[9], A[10],
           A[11], A[12], A[13], A[14], A[15], A[16], A[17], A[18]);
}

void print_bounds16(mtd::out_pair& out, const int32_t* b, bool con, bool tr)
{
    const char* f1 = "\n%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld -bounds(1-8)";
    const char* f2 = "\n%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld -bounds(9-16)";
    if (con) {
        out_con(out, f1, long(b[1]), long(b[2]), long(b[3]), long(b[4]), long(b[5]), long(b[6]),
                long(b[7]), long(b[8]));
        out_con(out, f2, long(b[9]), long(b[10]), long(b[11]), long(b[12]), long(b[13]),
                long(b[14]), long(b[15]), long(b[16]));
    }
    if (tr) {
        out_tr(out, f1, long(b[1]), long(b[2]), long(b[3]), long(b[4]), long(b[5]), long(b[6]),
               long(b[7]), long(b[8]));
        out_tr(out, f2, long(b[9]), long(b[10]), long(b[11]), long(b[12]), long(b[13]),
               long(b[14]), long(b[15]), long(b[16]));
    }
}

// The B and C lines of the 16-level passes to f (the console or the
// transcript, named `name`); `spaced` selects the transcript form of the
// 16-level report pass (a blank after every comma).
void print_bc16(mtd::out_pair& out, FILE* f, const char* name, const model_state& m, bool spaced)
{
    const double* B = m.B;
    const double* C = m.C;
    if (spaced) {
        out_file(out, f, name, "\n %lf, %lf, %lf, %lf -B(1-4)", B[1], B[2], B[3], B[4]);
        out_file(out, f, name, "\n %lf, %lf, %lf, %lf -B(5-8)", B[5], B[6], B[7], B[8]);
        out_file(out, f, name, "\n %lf, %lf, %lf, %lf -C(1-4)", C[1], C[2], C[3], C[4]);
        out_file(out, f, name, "\n %lf, %lf, %lf, %lf -C(5-8)", C[5], C[6], C[7], 1.0);
    } else {
        out_file(out, f, name, "\n%lf,%lf,%lf,%lf -B(1-4)", B[1], B[2], B[3], B[4]);
        out_file(out, f, name, "\n%lf,%lf,%lf,%lf -B(5-8)", B[5], B[6], B[7], B[8]);
        out_file(out, f, name, "\n%lf,%lf,%lf,%lf -C(1-4)", C[1], C[2], C[3], C[4]);
        out_file(out, f, name, "\n%lf,%lf,%lf,%lf -C(5-8)", C[5], C[6], C[7], 1.0);
    }
}

// The tables of a 16-level pass once its cells are integrated: the ARR
// lines, the derived bounds, B and C (console first, then the transcript,
// `tr_spaced` selecting its spaced B and C form), and the pass's capacity
// and cutoff rate in fp.
void report_tables16(mtd::out_pair& out, model_state& m, channel_pass& fp, bool tr_spaced)
{
    print_arr16_lines(out, m.AMPCH, m.ARR);

    derive_tables(m, 16);
    print_bounds16(out, m.bounds, true, false);
    print_bc16(out, out.con, out.con_name, m, false);
    print_bounds16(out, m.bounds, false, true);
    print_bc16(out, out.tr, out.tr_name, m, tr_spaced);

    fp.cap = capacity(m.ARR, 16);
    fp.comp = cutoff_rate(m.ARR, 16);
}

// Pass 1: 8 levels, report only.
void pass_8(const bexlo_params& p, model_state& m, mtd::out_pair& out, channel_pass& fp)
{
    const double V = db_to_v(p.AN);
    const double h = 0.005 * V;
    const double D = 0.25 * V;
    density_log dl{0, 0, fp.density};
    m.PV = 0.0;
    for (int k = 1; k <= 7; ++k) {
        double lo, hi;
        if (k == 1) {
            lo = 1.25 * V;
            hi = p.AN < -2.0 ? 5.0 * V : 2.5 * V;
        } else {
            lo = 1.5 * V - k * D;
            hi = 1.5 * V - (k - 1) * D;
        }
        m.ARR[k] = integrate_cell(lo, hi, h, V, tp_report, &fp.npts[k], &dl);
        m.PV = m.PV + m.ARR[k];
        if (k == 4)
            m.AMPCH = m.PV;
        out_con(out, "\n  N=%d AMPCH=%lf PV=%lf", int(fp.npts[k]), m.AMPCH, m.PV);
    }
    m.AMPCH = 0.5 - m.ARR[6] - m.ARR[5];
    m.ARR[8] = 0.5 - m.ARR[7];
    m.ARR[10] = 1.0 - m.PV;
    const double* A = m.ARR;
    const char* arr_fmt = "\n%lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf -ARR";
    out_con(out, "\n  new AMPCH=%lf", m.AMPCH);
    out_con(out, arr_fmt, A[1], A[2], A[3], A[4], A[5], A[6], A[7], A[8], A[9], A[10]);
    out_tr(out, "\n  new AMPCH=%lf", m.AMPCH);
    out_tr(out, arr_fmt, A[1], A[2], A[3], A[4], A[5], A[6], A[7], A[8], A[9], A[10]);
    fp.mpch = trunc32(m.AMPCH * 1000000.0) / 1000;
    out_both(out, "\n  new mpch=%d", int(fp.mpch));

    derive_tables(m, 8);
    const int32_t* b = m.bounds;
    out_both(out, "\n%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld -bounds", long(b[1]), long(b[2]), long(b[3]),
             long(b[4]), long(b[5]), long(b[6]), long(b[7]), long(b[8]));
    out_both(out, "\n%lf,%lf,%lf,%lf -B", m.B[1], m.B[2], m.B[3], m.B[4]);
    out_both(out, "\n%lf,%lf,%lf,%lf -C", m.C[1], m.C[2], m.C[3], 1.0);

    fp.nban1 = dl.nban1;
    out_tr(out, "\n nban1=%ld    ", long(dl.nban1));
    for (int i = 0; i < dl.nban1; ++i)
        out_tr(out, "  %lf ", fp.density[i]);

    fp.cap = capacity(m.ARR, 8);
    fp.comp = cutoff_rate(m.ARR, 8);
    hard_figures(m.AMPCH, &fp.hard_cap, &fp.R1);
    out_both(out, "\n channel capacity C8=%lf", fp.cap);
    out_both(out, "\n%lf -comp rate M=8", fp.comp);
    out_both(out, "\n M=2 C=%lf  R1=%f", fp.hard_cap, fp.R1);
    save_pass(m, 8, fp);
}

// Pass 2: 16 levels, report (and the quantiser of a run without scan).
void pass_16(const bexlo_params& p, model_state& m, mtd::out_pair& out, channel_pass& fp)
{
    const double V = db_to_v(p.AN);
    const double h = 0.005 * V;
    const double D = V / 8.0;
    m.PV = 0.0;
    for (int k = 1; k <= 15; ++k) {
        double lo, hi;
        if (k == 1) {
            lo = 1.375 * V;
            hi = p.AN < -2.03 ? 5.0 * V : 2.0 * V;
        } else {
            lo = 1.5 * V - k * D;
            hi = 1.5 * V - (k - 1) * D;
        }
        m.ARR[k] = integrate_cell(lo, hi, h, V, tp_report, &fp.npts[k], nullptr);
        m.PV = m.PV + m.ARR[k];
        if (k == 12)
            m.ARR[18] = m.PV;
    }
    m.AMPCH = 0.5 - m.ARR[12] - m.ARR[11] - m.ARR[10] - m.ARR[9];
    m.ARR[16] = 0.5 - m.ARR[13] - m.ARR[14] - m.ARR[15];
    m.ARR[17] = 0.0;
    m.MPCH = trunc32(m.AMPCH * 1000000.0);
    report_tables16(out, m, fp, true);
    hard_figures(m.AMPCH, &fp.hard_cap, &fp.R1);
    out_both(out, "\n channel capacity C16=%lf", fp.cap);
    out_both(out, "\n%lf -comp rate M=16", fp.comp);
    out_both(out, "\n M=2 C=%lf  R1=%f", fp.hard_cap, fp.R1);
    out_con(out, " \n  MPCH test     %ld     ", long(m.MPCH));
    out_tr(out, " \n  MPCH test      %ld     ", long(m.MPCH));
    out_tr(out, "\n ==============   AN=%lf    *************", p.AN);
    save_pass(m, 16, fp);
}

// One scan pass: all 16 cells integrated eight times finer, the thresholds
// at whole multiples of D (1 - 0.05 IKL) around the decision threshold.
void pass_scan(const bexlo_params& p, int IKL, model_state& m, mtd::out_pair& out,
               channel_pass& fp)
{
    out_con(out, " \n  your noice level A/N (0-5)    %f  ", p.AN);
    out_tr(out, "\n\n\n  result ****************** noise level A/N==%lf \n", p.AN);
    out_tr(out, "\n   result ****************** IKL== %ld \n", long(IKL));

    const double V = db_to_v(p.AN);
    const double h = 0.000625 * V;
    const double D = V / 8.0;
    const double s = 0.05 * IKL * D;
    m.PV = 0.0;
    double hi = p.AN < -2.1 ? 3.75 * V : 3.0 * V;
    for (int k = 1; k <= 16; ++k) {
        double lo;
        if (k < 16)
            lo = 1.5 * V - k * D - (8 - k) * s;
        else
            lo = p.AN < -2.1 ? -4.125 * V : -2.875 * V;
        m.ARR[k] = integrate_cell(lo, hi, h, V, tp_scan, &fp.npts[k], nullptr);
        hi = lo;
        out_both(out, " NB==%d ", int(fp.npts[k]));
        m.PV = m.PV + m.ARR[k];
        if (k == 8)
            m.AMPCH = m.PV;
        if (k == 12)
            m.ARR[18] = m.PV;
    }
    m.MPCH = trunc32(m.AMPCH * 1000000.0);
    m.ARR[17] = 0.0;
    hard_figures(m.AMPCH, &fp.hard_cap, &fp.R1);
    out_tr(out, "\n AMPCH1=pv=%lf ", m.PV);
    out_tr(out, "\n AMPCH(0,5)=%lf ", m.AMPCH);
    out_tr(out, "\n M=2 C=%lf  R1=%f", fp.hard_cap, fp.R1);
    report_tables16(out, m, fp, false);
    out_tr(out, "\n channel capacity C16=%lf", fp.cap);
    out_both(out, "\n  %lf -comp rate M=16", fp.comp);
    fp.nvkkr = trunc32(m.C[1]);
    out_tr(out, "\n       nvkkr==%d     ", int(fp.nvkkr));
    save_pass(m, 16, fp);
}

} // namespace

int32_t trunc32(double x)
{
    if (!(x > -2147483649.0 && x < 2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

void channel_model(const bexlo_params& p, channel_out& ch, mtd::out_pair& out,
                   channel_figures& fig)
{
    model_state m;
    pass_8(p, m, out, fig.pass8);
    pass_16(p, m, out, fig.pass16);
    fig.nscan = 0;
    for (int IKL = 0; IKL <= p.nnmod && IKL < max_scan; ++IKL) {
        pass_scan(p, IKL, m, out, fig.scan[IKL]);
        fig.nscan = IKL + 1;
    }
    for (int k = 0; k < 17; ++k)
        ch.bounds[k] = m.bounds[k];
    ch.MPCH = m.MPCH;
}

} // namespace bexlo
