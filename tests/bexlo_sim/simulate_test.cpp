// Whole simulation runs: simulate() on hand-made parameters and channel
// tables, checked on the exact lines it prints.
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <vector>

using namespace simtest;

namespace {

const std::string tr_closing =
    "op/s  ***************************** \n  \n ******** ***************************** \n  ";
const std::string con_closing = "op/s  \n  ";

std::string repeat(const std::string& s, int n)
{
    std::string r;
    for (int k = 0; k < n; ++k)
        r += s;
    return r;
}

} // namespace

// The complete texts of a run with three iterations, numbers masked: every
// message of the run in its order, on each output with its own spacing.
TEST(BexloSimulate, MessagesInRunOrder)
{
    bexlo::bexlo_params p = small_params();
    p.iterat = 3;
    const sim_run r = run_sim(p, channel_at(0));
    ASSERT_EQ(r.status, 0);
    const std::string d60 = repeat(" #", 60);
    const std::string tr =
        " \n  time is       # s    \n \n *************************************************** "
        "\n ========================== "
        " \n  inf start  before inf # s    \n -=-=-=-=-="
        " \n  inf start  sum infcount # #mln     \n  inf start  sum totnn #  # mln    "
        " \n  coding start   # ms    \n ---------============"
        " \n  infg -" + d60 + " \n  isag -" + d60 +
        " \n  infn=# isan=#  \n  inftot=#  \n  ms#[#]=# "
        " \n coding end     # ms    \n ******** coder speed= #  bits/s  \n  "
        " \n   noise  gen start   # ms    \n "
        " \n  mc# -" + repeat(" #", 20) + " \n  inw - -# -# -# -# -#" + repeat(" #", 55) +
        " \n  isw -" + d60 +
        " \n   noise gen end   # ms     \n  time is quick part -#a-      # s    "
        " \n  time  milli  decoding start-#e-=# ms    "
        " \n  rc -         " + d60 + " \n  infer -      " + d60 + " \n  isaer -      " + d60 +
        " \n  time  milli decoding end -#f-   # ms"
        " \n  time is quick part -#-      # s    "
        " \n  time  milli -#a-      # s   \n "
        "\n time work= -=-=-=-=-=#  ms  \n  "
        "\n ******** ***************************** \n  "
        "\n ******** decoder speed= #  op/s  ***************************** \n  "
        "\n ******** ***************************** \n  " + repeat(" #", 10) +
        "\n ******** ***************************** \n  "
        " \n  time is       # s    \n \n  \n  time is       # s    \n "
        " \n 123 -======================--";
    EXPECT_EQ(mask_digits(r.tr), mask_digits(tr));
    const std::string con =
        " \n  time is       # s    \n \n *************************************************** "
        "\n ============================= "
        " \n  inf start   before inf    # s    \n -=-=-=-"
        " \n  inf start   sum  infcount  # #mln    \n  inf start   sum  tptnn  # #mln  "
        " \n  coding start       # ms    \n ------------==============="
        " \n infg - " + d60 + " \n isag - " + d60 +
        " \n  infn=# isan=#  \n  inftot=#  \n  ms#[#]=# "
        " \n  coding end &       # ms     \n ********* coder speed= #  bits/s  \n  "
        " \n    noise  gen start       # ms    \n "
        " \n mc# - " + repeat(" #", 20) + " \n inw -  -# -# -# -# -#" + repeat(" #", 55) +
        " \n invn - " + d60 +
        " \n  noise gen end     # ms     \n  time is quick part -#a-  # s "
        " \n  time milli decoding  start-#e-  =# ms    "
        " \n rc - " + d60 + " \n infer - " + d60 + " \n isaer - " + d60 +
        " \n  time milli decoding end -#f-      # ms    "
        " \n  time is quick part -#-      # s    "
        " \n  time milli -#a-      # s  \n  "
        " \n ********* decoder speed= #  op/s  \n  " + repeat(" #", 10) +
        " \n  time is       # s    \n \n  \n  time is       # s    \n "
        " \n 123 -==========-- ";
    EXPECT_EQ(mask_digits(r.con), mask_digits(con));
}

// Information mode 0: only the forced one of row nbeg + 2 is set; the check
// line shows it at nbeg + 2 + d for the taps d = 0, 3, 7.
TEST(BexloSimulate, ModeZeroSingleOneSpreadByTaps)
{
    const sim_run r = run_sim(small_params(), channel_at(0));
    ASSERT_EQ(r.status, 0);
    std::vector<long> infg(60, 0), isag(60, 0);
    infg[7] = 1;
    isag[7] = isag[10] = isag[14] = 1;
    EXPECT_EQ(ints_after(r.tr, "\n  infg -", 60), infg);
    EXPECT_EQ(ints_after(r.con, "\n infg - ", 60), infg);
    EXPECT_EQ(ints_after(r.tr, "\n  isag -", 60), isag);
    EXPECT_EQ(ints_after(r.con, "\n isag - ", 60), isag);
    EXPECT_NE(r.tr.find(" \n  inf start  sum infcount 0 14mln    "
                        " \n  inf start  sum totnn 13950000  14 mln    "),
              std::string::npos);
    EXPECT_NE(r.con.find(" \n  inf start   sum  infcount  0 14mln   "
                         " \n  inf start   sum  tptnn  13950000 14mln  "),
              std::string::npos);
    for (const std::string* t : {&r.tr, &r.con})
        EXPECT_NE(t->find(" \n  infn=0 isan=0  \n  inftot=13950000  \n  ms4[0]=0 "),
                  std::string::npos);
}

// The information counts of every mode, and the pattern order of mode 2
// (branch 0 of the first row takes entry 1, branch 1 entry 2, and so on).
TEST(BexloSimulate, InformationModes)
{
    const long pattern[30] = {0, 1, 1, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0,
                              1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0};
    struct mode_case {
        int infind, nk;
        long ones_lo, ones_hi;   // bounds on infcount
    };
    const mode_case cases[] = {
        {0, 3, 0, 0},
        {1, 2, 27900000, 27900000},
        {2, 1, 0, 13950000},
        {2, 2, 0, 27900000},
        {3, 1, 6900000, 7050000},   // fair bits: 6,975,000 +- 1 %
        {7, 1, 0, 0},               // any other mode gives zeros
    };
    for (const mode_case& mc : cases) {
        SCOPED_TRACE("infind=" + std::to_string(mc.infind) + " nk=" + std::to_string(mc.nk));
        bexlo::bexlo_params p = small_params();
        p.infind = mc.infind;
        p.nk = mc.nk;
        for (int i = 0; i < mc.nk; ++i)
            set_taps(p, i, 0, {0, 3, 7});
        const sim_run r = run_sim(p, channel_at(2));
        ASSERT_EQ(r.status, 0);
        const long inftot = 13950000L * mc.nk;
        const std::vector<long> ones = ints_after(r.tr, " \n  inf start  sum infcount ", 1);
        ASSERT_EQ(ones.size(), 1u);
        EXPECT_GE(ones[0], mc.ones_lo);
        EXPECT_LE(ones[0], mc.ones_hi);
        EXPECT_EQ(ints_after(r.tr, " \n  inf start  sum totnn ", 1), std::vector<long>{inftot});
        EXPECT_EQ(ints_after(r.tr, " \n  infn=", 1), ones);
        EXPECT_EQ(ints_after(r.con, " \n  inftot=", 1), std::vector<long>{inftot});
        if (mc.infind == 2) {
            std::vector<long> infg(60, 0);
            for (int t = 0; t < 55; ++t)
                infg[5 + t] = pattern[(mc.nk * t) % 29 + 1];
            infg[7] = 1;   // row nbeg + 2
            EXPECT_EQ(ints_after(r.tr, "\n  infg -", 60), infg);
        }
        if (mc.infind == 1) {
            std::vector<long> infg(60, 1);
            for (int t = 0; t < 5; ++t)
                infg[t] = 0;
            EXPECT_EQ(ints_after(r.tr, "\n  infg -", 60), infg);
        }
    }
}

// The noise pass: the mc4 line, the metric window with the rows below nbeg
// untouched, and row nbeg + 5 forced to u = 9 (cell 1 at AN = 0, cell 3 at
// AN = 2; inverted in both).  With no iteration the decisions are the
// channel's hard decisions and the closing report shows seven values.
TEST(BexloSimulate, NoisePassAndNoIteration)
{
    struct noise_case {
        int an, nk, nr;
        long forced_metric;
    };
    const noise_case cases[] = {{0, 1, 1, 15}, {2, 1, 1, 11}, {0, 3, 2, 15}};
    for (const noise_case& nc : cases) {
        SCOPED_TRACE("AN=" + std::to_string(nc.an) + " nk=" + std::to_string(nc.nk));
        bexlo::bexlo_params p = small_params();
        p.nk = nc.nk;
        p.nr = nc.nr;
        for (int i = 0; i < nc.nk; ++i)
            for (int r = 0; r < nc.nr; ++r)
                set_taps(p, i, r, {0, 3 + i + 5 * r, 20 + 2 * i + r});
        const sim_run r = run_sim(p, channel_at(nc.an));
        ASSERT_EQ(r.status, 0);

        const std::vector<long> mc4 = ints_after(r.tr, " \n  mc4 -", 20);
        ASSERT_EQ(mc4.size(), 20u);
        EXPECT_EQ(ints_after(r.con, " \n mc4 - ", 20), mc4);
        EXPECT_EQ(mc4[0], 1000L * nc.nk);
        EXPECT_GE(mc4[1], nc.nk);   // the forced draws are errors
        EXPECT_GT(mc4[2], 0);
        for (int k = 3; k < 20; ++k)
            EXPECT_EQ(mc4[k], 0) << k;

        const std::vector<long> inw = ints_after(r.tr, " \n  inw -", 60);
        const std::vector<long> isw = ints_after(r.tr, " \n  isw -", 60);
        EXPECT_EQ(ints_after(r.con, " \n inw - ", 60), inw);
        EXPECT_EQ(ints_after(r.con, " \n invn - ", 60), isw);
        ASSERT_EQ(inw.size(), 60u);
        ASSERT_EQ(isw.size(), 60u);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(inw[k], -99);
            EXPECT_EQ(isw[k], 0);
        }
        for (int k = 5; k < 60; ++k) {
            EXPECT_TRUE(inw[k] >= 1 && inw[k] <= 15 && inw[k] % 2 == 1) << inw[k];
            EXPECT_TRUE(isw[k] >= 1 && isw[k] <= 15 && isw[k] % 2 == 1) << isw[k];
        }
        EXPECT_EQ(inw[10], nc.forced_metric);

        // No iteration: no decision, no difference bit, zero error counts.
        EXPECT_EQ(ints_after(r.tr, " \n  rc -         ", 60), std::vector<long>(60, 0));
        const std::vector<long> infer = ints_after(r.tr, " \n  infer -      ", 60);
        ASSERT_EQ(infer.size(), 60u);
        EXPECT_EQ(infer[10], 1);   // information 0 inverted by the forced draw
        EXPECT_EQ(ints_after(r.tr, tr_closing, 7),
                  (std::vector<long>{mc4[0], mc4[1], mc4[2], 0, 0, 0, 0}));
        EXPECT_EQ(ints_after(r.con, con_closing, 8),
                  (std::vector<long>{mc4[0], mc4[1], mc4[2], 0, 0, 0, 0}));
    }
}

// A self-orthogonal code (taps 0, 1, 4, 10, 12) at AN = 4 dB: three
// iterations leave far fewer decision errors than the channel made; the
// closing report prints mc4[0..9].
TEST(BexloSimulate, DecoderCorrectsChannelErrors)
{
    bexlo::bexlo_params p = small_params();
    p.infind = 3;
    p.kst = 12345;
    p.kst1 = 777;
    p.ndkdd = 20000;
    p.iterat = 3;
    set_taps(p, 0, 0, {0, 1, 4, 10, 12});
    for (int k = 0; k < 3; ++k) {
        p.decp[k + 1] = 13 * (k + 1);
        p.nmst[k] = 0;
        p.nwwb[k] = 1;
    }
    const sim_run r = run_sim(p, channel_at(4));
    ASSERT_EQ(r.status, 0);
    const std::vector<long> mc4 = ints_after(r.tr, " \n  mc4 -", 3);
    const std::vector<long> closing = ints_after(r.tr, tr_closing, 11);
    ASSERT_EQ(closing.size(), 10u);   // ten values, then the text
    EXPECT_EQ(ints_after(r.con, con_closing, 11), closing);
    EXPECT_EQ(std::vector<long>(closing.begin(), closing.begin() + 3), mc4);
    EXPECT_EQ(closing[0], 20000);
    EXPECT_GT(mc4[1], 150);   // p = 1.25 %: about 250 channel errors
    for (int k : {3, 4, 8, 9})
        EXPECT_EQ(closing[k], 0) << k;
    EXPECT_LT(closing[5], mc4[1] / 2);
    EXPECT_LE(closing[7], closing[5]);
    EXPECT_LT(closing[7], mc4[1] / 4);
}

// Same parameter file, same transcript and console text apart from the
// clock readings and speeds; another information seed changes them.
TEST(BexloSimulate, Reproducible)
{
    bexlo::bexlo_params p = small_params();
    p.infind = 3;
    p.iterat = 2;
    p.decp[1] = 8;
    p.decp[2] = 16;
    p.nwwb[0] = p.nwwb[1] = 1;
    const sim_run a = run_sim(p, channel_at(2));
    const sim_run b = run_sim(p, channel_at(2));
    EXPECT_EQ(mask_clocks(a.tr), mask_clocks(b.tr));
    EXPECT_EQ(mask_clocks(a.con), mask_clocks(b.con));
    EXPECT_NE(a.tr.find("\n  infg -"), std::string::npos);
    p.kst1 = 2;
    const sim_run c = run_sim(p, channel_at(2));
    EXPECT_NE(ints_after(a.tr, "\n  infg -", 60), ints_after(c.tr, "\n  infg -", 60));
}

// Parameters the planes cannot hold are refused before anything is written.
TEST(BexloSimulate, RefusesWhatThePlanesCannotHold)
{
    struct bad_case {
        const char* what;
        void (*spoil)(bexlo::bexlo_params&);
    };
    const bad_case cases[] = {
        {"nk=5", [](bexlo::bexlo_params& p) { p.nk = 5; }},
        {"nr=0", [](bexlo::bexlo_params& p) { p.nr = 0; }},
        {"iterat=20", [](bexlo::bexlo_params& p) { p.iterat = 20; }},
        {"iterat=-1", [](bexlo::bexlo_params& p) { p.iterat = -1; }},
        {"ndkdd=14300001", [](bexlo::bexlo_params& p) { p.ndkdd = 14300001; }},
        {"ndkdd=-1", [](bexlo::bexlo_params& p) { p.ndkdd = -1; }},
        {"6 taps", [](bexlo::bexlo_params& p) { p.kpr[1][0][0] = 6; }},
        {"delay 50000", [](bexlo::bexlo_params& p) { p.kpr[3][0][0] = 50000; }},
        {"delay -1", [](bexlo::bexlo_params& p) { p.kpr[2][0][0] = -1; }},
        {"decp[1]=-1", [](bexlo::bexlo_params& p) { p.iterat = 1; p.decp[1] = -1; }},
    };
    for (const bad_case& bc : cases) {
        SCOPED_TRACE(bc.what);
        bexlo::bexlo_params p = small_params();
        bc.spoil(p);
        char msg[160] = "";
        EXPECT_FALSE(bexlo::check_sim_params(p, msg, sizeof msg));
        EXPECT_STRNE(msg, "");
        testing::internal::CaptureStderr();
        const sim_run r = run_sim(p, channel_at(0));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.tr, "");
        EXPECT_EQ(r.con, "");
        EXPECT_EQ(err, std::string("bexlo: cannot simulate: ") + msg + "\n");
    }
    // Taps of pairs outside nk x nr are not used, so not checked.
    bexlo::bexlo_params p = small_params();
    p.kpr[1][3][3] = 9;
    char msg[160] = "";
    EXPECT_TRUE(bexlo::check_sim_params(p, msg, sizeof msg));
}

#if !defined(__SANITIZE_ADDRESS__)
// Without memory for the planes: a message and status 2, no crash.
TEST(BexloSimulateDeathTest, AllocationFailureIsExitTwo)
{
    bexlo::bexlo_params p = small_params();
    p.nk = 4;
    p.nr = 4;
    EXPECT_EXIT(
        {
            rlimit lim{};
            lim.rlim_cur = lim.rlim_max = 64u << 20;   // 64 MB of address space
            setrlimit(RLIMIT_AS, &lim);
            std::exit(run_sim(p, channel_at(0)).status);
        },
        testing::ExitedWithCode(2), "bexlo: cannot allocate the symbol planes");
}
#endif
