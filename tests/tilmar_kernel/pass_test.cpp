// The pass body: listings, the pauses scripted through stdin, tap counts
// carried back from kdp.
#include "fixture.h"

#include "tilmar/pass.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using tilmar::program;

namespace {

// A pass-ready program: J = 6 code, one or more iterations, DP tables.
std::unique_ptr<program> pass_program(kt::capture& cap, std::vector<int> delays, int ndkdd)
{
    // make_j6 sets one information and one check branch, NQ 2 and the six taps. Each entry of
    // delays becomes one iteration, so itert equals delays.size().
    auto g = kt::make_j6(cap, delays);
    g->p.ndkdd = ndkdd;
    g->p.shirdiap = 2;
    // Fills 80 rows of 100 kdpit entries. In row r, entries 0..98 hold 1..99 and entry 99 holds
    // 100 * (r + 1); for example, row 2 ends with 300.
    for (int r = 0; r < 80; ++r) {
        for (int c = 0; c < 99; ++c)
            g->dp.kdpit[100 * r + c] = c + 1;
        g->dp.kdpit[100 * r + 99] = 100 * (r + 1);
    }
    // With inm = 2, the listing headers report kdp[2] as kdp[inm], as VariableListing expects with
    // kdp[inm]=12.
    g->dp.inm = 2;
    g->dp.inmst = 2;
    g->dp.nstep = 4;
    return g;
}

// Sends the outputs of g to cap and forgets what stdin said before.
void reattach(program& g, kt::capture& cap)
{
    // Every case gets a fresh capture, so the program must be pointed at it. Clearing kb_eof and
    // kb_pending stops an end of input or an unread key from an earlier case from reaching this
    // one.
    g.out = cap.out;
    g.k.ctl.kb_eof = false;
    g.k.ctl.kb_pending = -1;
}

// Returns the text strictly between the first from and the next to after it. A missing marker
// yields a placeholder naming that marker, so a failed EXPECT_EQ shows which one was absent.
std::string between(const std::string& s, const std::string& from, const std::string& to)
{
    const size_t a = s.find(from);
    if (a == std::string::npos)
        return "<no " + from + ">";
    const size_t b = s.find(to, a + from.size());
    if (b == std::string::npos)
        return "<no " + to + ">";
    return s.substr(a + from.size(), b - a - from.size());
}

TEST(Pass, NoStepRun)
{
    kt::capture first;
    auto g = pass_program(first, {23}, 0);
    // The same program takes both a zero and a negative ndkdd. In each case mc4[0] stays 0, and
    // the sum line is printed once, with p taken from nnpp.
    for (int ndkdd : {0, -5}) {
        kt::capture cap;
        reattach(*g, cap);
        g->p.ndkdd = ndkdd;
        g->p.nnpp = 17;
        tilmar::pass_body(*g);
        const std::string con = cap.console();
        EXPECT_EQ(kt::count_of(con, "\n  sum=0   p=17  err_dec=0 "), 1);
        EXPECT_EQ(kt::count_of(cap.transcript(), "\n sum=0   p=17"), 1);
        EXPECT_EQ(g->k.cnt.mc4[0], 0);
        EXPECT_EQ(kt::count_of(con, "\n -------------======quick========----------"), 1);
    }
}

TEST(Pass, VariableListing)
{
    kt::capture cap;
    auto g = pass_program(cap, {23, 30, 40}, 3); // itert 3, iterations 2 and 3 variable
    g->dp.kdp[1] = 11;
    g->dp.kdp[2] = 12;
    // Entries 0, 99 and 103 are flagged below but appear in neither expected listing. Entry 2 is
    // unflagged but is listed.
    g->dp.kdp[3000] = 7;
    for (int n : {0, 1, 99, 102, 103, 3000, 3001, 3040, 5000})
        g->dp.nzp[n] = 1;
    g->dp.nzp[2] = 0; // the start entry is listed all the same
    tilmar::pass_body(*g);
    // The pass writes 3 into the start entry's flag.
    EXPECT_EQ(g->dp.nzp[2], 3);
    const std::string tr = cap.transcript();
    // The transcript lists entries with "!!!!" and breaks them into groups: 1 and 2, then 102,
    // then 3000 and 3001, then 3040, then 5000.
    EXPECT_EQ(between(tr, " \n func=0 -=n(kdp)=2 kdp[inm]=12 ntstep=1 \n ",
                      " \n +++ func=0 n(kdp)=2 kdp[inm]=12 ntstep=1"),
              "!!!! i=1 <> kdp=11  !!!! i=2 <> kdp=12   \n "
              "!!!! i=102 <> kdp=0   \n "
              "\n !!!! i=3000 <> kdp=7  !!!! i=3001 <> kdp=0  \n !!!! i=3040 <> kdp=0   \n "
              "!!!! i=5000 <> kdp=0   \n ");
    // In the console the same entries are marked with "|||", with 3000, 3001 and 3040 on one line.
    // The listing runs on into the tap table header and the control section.
    EXPECT_EQ(between(cap.console(),
                      " \n +++  func=0 n(kdp)=2 kdp[inm]=12            ntstep=1 \n ",
                      "\n -------------======quick"),
              "|||  i=1 kdp=11 |||  i=2 kdp=12  \n "
              "|||  i=102 kdp=0  \n "
              "|||  i=3000 kdp=7 |||  i=3001 kdp=0 |||  i=3040 kdp=0  \n "
              "|||  i=5000 kdp=0  \n "
              "\n +13=2- kpr curr new pol work  --2--++\n ==control== \n  6 ");
}

TEST(Pass, TapCountsFromKdp)
{
    kt::capture cap;
    auto g = kt::make_program(2, 2, 2, {{0, 0, {0, 1, 4}}, {1, 0, {0, 2, 7}}, {0, 1, {0, 3, 8}},
                                        {1, 1, {0, 5, 9}}},
                              {9}, cap);
    tilmar::code_desc& c = g->c;
    c.kpr[1][0][0] = 2;
    c.kpr[1][1][0] = 2;
    c.kpr[1][0][1] = 1;
    c.kpr[1][1][1] = 1;
    // jcheck 1 turns the carry on. The cases below show mincheck 3 as the fewest taps that row i
    // may keep, summed over j.
    g->p.jcheck = 1;
    g->p.mincheck = 3;
    struct tap {
        int i, j, jarr, kdp, after;
    };
    const tap taps[] = {
        {0, 0, 3, 5, 3}, // cut to jarr
        {1, 0, 4, 1, 2}, // lowered, branch 1 would have 1 + 1 < 3 taps: undone
        {0, 1, 4, 0, 0}, // lowered, branch 0 keeps 3 + 0 taps
        {1, 1, 4, 3, 3}, // raised below jarr, branch 1 has 2 + 3 taps
    };
    for (const tap& t : taps) {
        c.jarr[t.i][t.j] = t.jarr;
        // The count for pair (i, j) sits at 3000 + 40 * j + i. For example, (1, 0) reads kdp[3001]
        // and (1, 1) reads kdp[3041].
        g->dp.kdp[3000 + 40 * t.j + t.i] = t.kdp;
    }
    c.kpr[1][5][30] = 4; // outside nk x nr: takes min(kdp, jarr) = 0
    tilmar::carry_tap_counts(*g);
    for (const tap& t : taps)
        EXPECT_EQ(c.kpr[1][t.i][t.j], t.after) << t.i << "," << t.j;
    EXPECT_EQ(c.kpr[1][5][30], 0);

    g->p.jcheck = 0; // counts stay
    // With jcheck 0, kdp[3000] = 1 is ignored and (0, 0) keeps the 3 it got above.
    g->dp.kdp[3000] = 1;
    tilmar::carry_tap_counts(*g);
    EXPECT_EQ(c.kpr[1][0][0], 3);
}

TEST(Pass, PausesScriptedThroughStdin)
{
    struct tcase {
        const char* keys;
        int vbdp;
        bool asked, ends, continues;
    };
    // An empty input never brings the prompt, and a lone x brings it and then continues. With vbdp
    // at 1 or 2, an ending run omits the tap table, as the check on taps shows.
    const tcase cases[] = {
        {"xe", 0, true, true, false},  {"xa9", 0, true, true, false},
        {"xab", 0, true, false, true}, {"xe", 1, true, true, false},
        {"xa9", 2, true, true, false}, {"", 0, false, false, false},
        {"x", 0, true, false, true},   // end of input counts as a key
    };
    kt::capture first;
    auto g = pass_program(first, {23}, 10);
    for (const tcase& c : cases) {
        SCOPED_TRACE(std::string("keys=") + c.keys + " vbdp=" + std::to_string(c.vbdp));
        kt::capture cap;
        reattach(*g, cap);
        g->p.vbdp = c.vbdp;
        {
            // The inner scope restores stdin right after the pass, before the checks and before
            // the next case opens its own input.
            kt::scripted_stdin in(c.keys);
            tilmar::pass_body(*g);
        }
        const std::string con = cap.console();
        const std::string tr = cap.transcript();
        EXPECT_EQ(kt::count_of(con, "\n =============== wait for sign ==============="), c.asked);
        EXPECT_EQ(g->dp.endreq, c.ends);
        EXPECT_EQ(kt::count_of(con, "\n =============== \n ===== I go to end===== \n ======================="),
                  c.ends);
        EXPECT_EQ(kt::count_of(tr, "\n I go to end\n =============== \n ===== I go to end"), c.ends);
        EXPECT_EQ(kt::count_of(con, "\n ------- I  continue   -------- "), c.continues);
        const bool taps = !(c.ends && c.vbdp >= 1);
        EXPECT_EQ(kt::count_of(con, "kpr curr new pol work"), taps);
        // Every case prints the sum line exactly once, even when the run ends, unlike
        // RunPauseEndsTheRun below.
        EXPECT_EQ(kt::count_of(con, "\n  sum="), 1);
    }
}

TEST(Pass, RunPauseEndsTheRun)
{
    struct tcase {
        const char* keys;
        bool ends;
    };
    kt::capture first;
    auto g = pass_program(first, {23}, 1500); // one iteration a step: a poll at step 1001
    // Two x keys before a 9 still end the run, while "xxy" continues.
    for (tcase c : {tcase{"xe", true}, tcase{"xx9", true}, tcase{"xxy", false}}) {
        SCOPED_TRACE(c.keys);
        kt::capture cap;
        reattach(*g, cap);
        {
            kt::scripted_stdin in(c.keys);
            tilmar::pass_body(*g);
        }
        const std::string con = cap.console();
        EXPECT_EQ(kt::count_of(con, "\n wait for sign\n I go to end"), c.ends);
        EXPECT_EQ(kt::count_of(con, "\n wait for sign\n I  continue"), !c.ends);
        EXPECT_EQ(kt::count_of(cap.transcript(), "\n I go to end"), c.ends);
        // A run ended at the poll prints no sum line at all.
        EXPECT_EQ(kt::count_of(con, "\n  sum="), !c.ends);
        EXPECT_EQ(g->dp.endreq, c.ends);
        // mc4[0] stops at 1001 when the poll ends the run and reaches the full 1500 otherwise.
        EXPECT_EQ(g->k.cnt.mc4[0], c.ends ? 1001 : 1500);
    }
}

TEST(Pass, ErrorLimitSkipsTheRest)
{
    kt::capture cap;
    auto g = pass_program(cap, {23}, 20000);
    g->p.nnpp = 400; // far beyond what the code corrects
    g->p.errlim = 10;
    tilmar::pass_body(*g);
    const std::string con = cap.console();
    EXPECT_EQ(kt::count_of(con, "\n  sum="), 0);
    EXPECT_EQ(kt::count_of(con, "kpr curr new pol work"), 0);
    // mc4[3] passes errlim 10 before ndkdd 20000 steps are done. The pass then stops with no sum
    // line and no tap table, and err_dec equals mc4[3].
    EXPECT_GT(g->k.cnt.mc4[3], 10);
    EXPECT_LT(g->k.cnt.mc4[0], 20000);
    EXPECT_EQ(g->k.cnt.err_dec, g->k.cnt.mc4[3]);
    // Stopping at the error limit does not set an end request.
    EXPECT_FALSE(g->dp.endreq);
}

} // namespace
