// The quantised Gaussian channel model: cell integrals, derived figures,
// report lines and the quantiser it leaves for the simulation.
#include "bexlo/channel_model.h"
#include "bexlo_test_util.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

using namespace bexlo;
using namespace bexlo_test;

namespace {

struct model_run {
    channel_out ch;
    channel_figures fig;
    std::string con, tr;
};

void run_model(double AN, int nnmod, model_run& m)
{
    bexlo_params p;
    p.AN = AN;
    p.nnmod = nnmod;
    capture c;
    channel_model(p, m.ch, c.out, m.fig);
    c.finish();
    m.con = c.con;
    m.tr = c.tr;
}

// Checks that every line of `lines` occurs in text, in this order.
void expect_in_order(const std::string& text, std::initializer_list<const char*> lines)
{
    size_t at = 0;
    for (const char* line : lines) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": [" << line
                                            << "]\nin:\n" << text;
        at = found + std::strlen(line);
    }
}

} // namespace

// At AN = 0 dB with nnmod = 1, pass8 is the 8-level report pass. The expected counts show cell 1
// integrated over 250 points and cells 2..7 over 50 each.
TEST(ChannelModel, EightLevelPassAtZeroDecibels)
{
    // Declared static, so m is one object for the whole program rather than a stack object;
    // run_model fills it again on each run of the test.
    static model_run m;
    run_model(0.0, 1, m);
    const channel_pass& a = m.fig.pass8;
    EXPECT_NEAR(a.AMPCH, 0.078648, 5e-7);   // the Gaussian tail Q(sqrt 2)
    // mpch 78 fits AMPCH scaled by 1000 and truncated: 0.078648 × 1000 = 78.6, which becomes 78.
    EXPECT_EQ(a.mpch, 78);
    EXPECT_EQ(a.npts[1], 250);
    for (int k = 2; k <= 7; ++k)
        EXPECT_EQ(a.npts[k], 50) << k;
    EXPECT_EQ(a.nban1, 5);
    // The bounds are cumulative cell probabilities scaled by 1000000 and truncated. From the
    // report, the first ARR values 0.000203 and 0.002135 give bounds 203 and 203 + 2135 = 2338.
    // bounds[6] is the half-way point 500000 of the 1000000 total at bounds[8].
    EXPECT_EQ(a.bounds[6], 500000);
    EXPECT_EQ(a.bounds[7], 760251);
    EXPECT_EQ(a.bounds[8], 1000000);
    EXPECT_NEAR(a.cap, 0.7077, 5e-5);
    EXPECT_NEAR(a.C[1], 7.37, 0.005);
    EXPECT_NEAR(a.C[2], 5.00, 0.005);
    EXPECT_NEAR(a.C[3], 3.00, 0.005);
    EXPECT_EQ(a.C[4], 1.0);
    EXPECT_EQ(a.ARR[9], 0.0);   // not set by any pass before
    EXPECT_NEAR(a.ARR[10], 1.0 - a.PV, 1e-15);
}

TEST(ChannelModel, SixteenLevelPassAndScanAtZeroDecibels)
{
    static model_run m;
    run_model(0.0, 1, m);
    // Expected C of the 16-level report pass and of the first scan pass; both passes must agree
    // with it to 0.005.
    const double C16[9] = {0, 16.09, 13.00, 11.00, 9.00, 7.00, 5.00, 3.00, 1.0};
    for (const channel_pass* q : {&m.fig.pass16, &m.fig.scan[0]})
        for (int k = 1; k <= 8; ++k)
            EXPECT_NEAR(q->C[k], C16[k], 0.005) << k;
    // nscan follows nnmod + 1 in every case these tests check: nnmod -1 gives 0, 0 gives 1, 1
    // gives 2 and 19 gives 20.
    EXPECT_EQ(m.fig.nscan, 2);
    struct {
        int IKL;
        int32_t first, inner, last;
    } const counts[] = {{0, 2600, 200, 4000}, {1, 2670, 190, 4070}};
    for (const auto& c : counts) {
        const channel_pass& s = m.fig.scan[c.IKL];
        EXPECT_EQ(s.npts[1], c.first) << c.IKL;
        for (int k = 2; k <= 15; ++k)
            EXPECT_EQ(s.npts[k], c.inner) << c.IKL << " " << k;
        EXPECT_EQ(s.npts[16], c.last) << c.IKL;
        EXPECT_EQ(s.nvkkr, 16);
        // All 16 cells integrated: their sum is 1 to six decimals.
        EXPECT_NEAR(s.PV, 1.0, 5e-7);
        EXPECT_NEAR(s.AMPCH, 0.078650, 5e-7);
    }
    // The 16-level report pass derives its last cell from symmetry.
    EXPECT_NEAR(m.fig.pass16.ARR[16], 0.5 - m.fig.pass16.ARR[13] - m.fig.pass16.ARR[14] -
                                          m.fig.pass16.ARR[15], 1e-15);
    // The same 78647 appears in the report line "MPCH test 78647".
    EXPECT_EQ(m.fig.pass16.MPCH, 78647);
}

// At AN = 2 dB, bounds[1] is 0 in the 16-level passes and in the quantiser handed on, so cell 1
// has zero width and cannot be drawn.
TEST(ChannelModel, TwoDecibelsNeverDrawsCellOne)
{
    static model_run m;
    // nnmod 0 runs exactly one scan pass, scan[0], and the quantiser in m.ch is taken from it.
    run_model(2.0, 0, m);
    for (const channel_pass* q : {&m.fig.pass8, &m.fig.pass16, &m.fig.scan[0]})
        EXPECT_NEAR(q->AMPCH, 0.0375, 0.0001);
    for (const channel_pass* q : {&m.fig.pass16, &m.fig.scan[0]}) {
        EXPECT_EQ(q->bounds[1], 0);
        EXPECT_EQ(q->bounds[2], 4);
        EXPECT_EQ(q->bounds[3], 30);
    }
    EXPECT_EQ(m.ch.bounds[1], 0);
}

// The long or short upper limit of cell 1 (and lower limit of cell 16 in the
// scan) around -2 dB, as seen in the point counts.
TEST(ChannelModel, CellOneLimitsAroundMinusTwoDecibels)
{
    // Each stage switches between the short and the long cell-1 limit at its own threshold. pass8
    // switches between -2.0 and -2.02, pass16 between -2.03 and -2.04, and the scan between -2.1
    // and -2.11. The scan's cell 16 switches together with its cell 1.
    struct {
        double AN;
        int32_t pass8_cell1, nban1, pass16_cell1, scan_cell1, scan_cell16;
    } const cases[] = {
        {-1.99, 250, 5, 125, 2600, 4000},
        {-2.0, 250, 5, 125, 2600, 4000},    // strictly less than -2.0 takes the long limit
        {-2.02, 750, 10, 125, 2600, 4000},
        {-2.03, 750, 10, 125, 2600, 4000},
        {-2.04, 750, 10, 725, 2600, 4000},
        {-2.1, 750, 10, 725, 2600, 4000},
        {-2.11, 750, 10, 725, 3800, 6000},
    };
    for (const auto& c : cases) {
        // A fresh model_run for each case, so nothing carries over from the previous AN.
        model_run m;
        run_model(c.AN, 0, m);
        EXPECT_EQ(m.fig.pass8.npts[1], c.pass8_cell1) << c.AN;
        EXPECT_EQ(m.fig.pass8.nban1, c.nban1) << c.AN;
        EXPECT_EQ(m.fig.pass16.npts[1], c.pass16_cell1) << c.AN;
        EXPECT_EQ(m.fig.scan[0].npts[1], c.scan_cell1) << c.AN;
        EXPECT_EQ(m.fig.scan[0].npts[16], c.scan_cell16) << c.AN;
    }
}

// With nnmod negative, no scan runs: the console has no noise-level line and the transcript no
// result block. The quantiser then copies the 16-level report pass; with nnmod 0 it copies
// scan[0].
TEST(ChannelModel, NegativeNnmodLeavesTheSixteenLevelPass)
{
    model_run none, one;
    run_model(0.0, -1, none);
    run_model(0.0, 0, one);
    EXPECT_EQ(none.fig.nscan, 0);
    EXPECT_EQ(one.fig.nscan, 1);
    EXPECT_EQ(none.con.find("your noice level"), std::string::npos);
    EXPECT_EQ(none.tr.find("result ******"), std::string::npos);
    EXPECT_NE(one.con.find("your noice level"), std::string::npos);
    for (int k = 1; k <= 16; ++k) {
        EXPECT_EQ(none.ch.bounds[k], none.fig.pass16.bounds[k]) << k;
        EXPECT_EQ(one.ch.bounds[k], one.fig.scan[0].bounds[k]) << k;
    }
    EXPECT_EQ(none.ch.MPCH, 78647);
    EXPECT_EQ(one.ch.MPCH, 78649);   // the finer scan integration
    // The two quantisers differ at bounds[5]: 6663 in the 16-level report pass against 6664 in the
    // scan, as the report lines in the next test show.
    EXPECT_NE(none.ch.bounds[5], one.ch.bounds[5]);
}

TEST(ChannelModel, ReportLinesOnConsoleAndTranscript)
{
    model_run m;
    run_model(0.0, 0, m);
    // Each expected piece carries its leading line end, so a match can only start at the beginning
    // of a line. The pieces must appear in this order, and gaps between them are allowed.
    expect_in_order(m.con, {
        "\n  N=250 AMPCH=0.000000 PV=0.000203",
        "\n  N=50 AMPCH=0.078648 PV=0.078648",
        "\n  new AMPCH=0.078648",
        "\n0.000203, 0.002135, 0.014608, 0.061701, 0.161100, 0.260252, 0.260252, 0.239748, "
        "0.000000, 0.239748 -ARR",
        "\n  new mpch=78",
        "\n203,2338,16946,78647,239748,500000,760251,1000000 -bounds",
        "\n7.071908,4.803070,2.880081,0.959724 -B",
        "\n7.368687,5.004635,3.000946,1.000000 -C",
        "\n channel capacity C8=0.707731",
        "\n0.531332 -comp rate M=8",
        "\n M=2 C=0.602603  R1=0.378591",
        "\n  new AMPCH=0.078648",
        "\n0.000050, 0.000153, 0.000528, 0.001607, 0.004325, 0.010283, 0.021602, 0.040099, "
        "-ARR(1-8)",
        "\n0.065772, 0.095328, 0.122087, 0.138164, 0.138164, 0.122087, 0.095328, 0.144420, "
        "0.000000, 0.500000 -ARR(9-16)",
        "\n50,203,731,2338,6663,16946,38548,78647 -bounds(1-8)",
        "\n144420,239748,361835,500000,638164,760251,855579,1000000 -bounds(9-16)",
        "\n7.962546,6.433668,5.443704,4.453823 -B(1-4)",
        "\n16.091050,13.001428,11.000867,9.000475 -C(1-4)",
        "\n7.000222,5.000079,3.000016,1.000000 -C(5-8)",
        "\n channel capacity C16=0.717980",
        "\n0.543597 -comp rate M=16",
        " \n  MPCH test     78647     ",
        " \n  your noice level A/N (0-5)    0.000000   NB==2600  NB==200 ",
        " NB==200  NB==4000 \n  new AMPCH=0.078650",
        "\n50,203,731,2338,6664,16947,38549,78649 -bounds(1-8)",
        "\n  0.543590 -comp rate M=16",
    });
    // The nban1 and nvkkr lines go to the transcript only, never to the console.
    EXPECT_EQ(m.con.find("nban1"), std::string::npos);
    EXPECT_EQ(m.con.find("nvkkr"), std::string::npos);

    expect_in_order(m.tr, {
        "\n  new AMPCH=0.078648\n0.000203, ",
        "\n  new mpch=78",
        "\n nban1=5      0.000000   0.000017   0.002532   0.051371   0.141044 ",
        "\n channel capacity C8=0.707731",
        "\n0.000050, 0.000153, 0.000528, 0.001607, 0.004325, 0.010283, 0.021602, 0.040099 "
        "-ARR(1-8)",
        "\n144420,239748,361835,500000,638164,760251,855579,1000000 -bounds(9-16)",
        "\n 7.962546, 6.433668, 5.443704, 4.453823 -B(1-4)",
        "\n 3.464012, 2.474255, 1.484537, 0.494843 -B(5-8)",
        "\n 16.091050, 13.001428, 11.000867, 9.000475 -C(1-4)",
        "\n 7.000222, 5.000079, 3.000016, 1.000000 -C(5-8)",
        "\n M=2 C=0.602603  R1=0.378591",
        " \n  MPCH test      78647     ",
        "\n ==============   AN=0.000000    *************",
        "\n\n\n  result ****************** noise level A/N==0.000000 \n",
        "\n   result ****************** IKL== 0 \n NB==2600  NB==200 ",
        " NB==4000 \n AMPCH1=pv=1.000000 \n AMPCH(0,5)=0.078650 \n M=2 C=0.602597  R1=0.378586",
        "\n  new AMPCH=0.078650",
        "\n7.962275,6.433563,5.443615,4.453751 -B(1-4)",
        "\n channel capacity C16=0.717975",
        "\n  0.543590 -comp rate M=16",
        "\n       nvkkr==16     ",
    });
}

TEST(ChannelModel, ZeroProbabilityCellsDoNotStopTheModel)
{
    // At 20 dB cells 1..8 of the 16-level passes are 0 in double precision:
    // the log-likelihood ratios divide by 0 and the figures print as the
    // arithmetic gives them.
    for (double AN : {14.5, 20.0, 40.0, 400.0, -400.0, 1000.0, -1000.0}) {
        model_run m;
        run_model(AN, 19, m);
        // nnmod 19 runs 20 scan passes. At these noise levels only the order of the bounds is
        // required, not their values.
        EXPECT_EQ(m.fig.nscan, 20);
        for (int k = 2; k <= 16; ++k)
            EXPECT_LE(m.ch.bounds[k - 1], m.ch.bounds[k]) << AN << " " << k;
        EXPECT_NE(m.tr.find("nvkkr=="), std::string::npos);
    }
    model_run m;
    run_model(20.0, 0, m);
    EXPECT_EQ(m.fig.pass16.ARR[1], 0.0);
    EXPECT_FALSE(std::isfinite(m.fig.pass16.B[1]));   // ln(0 / 0)
    // INT32_MIN is what trunc32 returns for NaN, according to the truncation cases below.
    EXPECT_EQ(m.fig.scan[0].nvkkr, INT32_MIN);   // C[1] is not a number
    EXPECT_EQ(m.ch.MPCH, 0);
    EXPECT_NE(m.tr.find("\n       nvkkr==-2147483648     "), std::string::npos);
}

TEST(ChannelModel, TruncationToThirtyTwoBits)
{
    // trunc32 truncates toward zero inside the int32 range. Any result above INT32_MAX or below
    // INT32_MIN, and NaN or ±inf, gives INT32_MIN. For example, 2147483647.9 gives INT32_MAX, but
    // 2147483648.0 gives INT32_MIN.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        double x;
        int32_t want;
    } const cases[] = {
        {0.0, 0},       {3.99, 3},        {-3.99, -3},          {2147483647.9, INT32_MAX},
        {2147483648.0, INT32_MIN},        {-2147483648.9, INT32_MIN},
        {-2147483649.0, INT32_MIN},       {nan, INT32_MIN},     {inf, INT32_MIN},
        {-inf, INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trunc32(c.x), c.want) << c.x;
}
