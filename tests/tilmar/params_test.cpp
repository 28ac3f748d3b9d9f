// Reading and echo of tilmar's two parameter files, the optimiser set-up
// and the code listings, compared byte for byte.
#include "echo_capture.h"
#include "param_text.h"

#include "tilmar/code.h"
#include "tilmar/dpsetup.h"
#include "tilmar/params.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tilmar;
using namespace tilmar_test;

namespace {

// Everything one read produces: the three structures the readers fill, separate echo captures for
// the main file and the optimiser file, and the optimiser reader's returned warning.
struct reader_state {
    std::unique_ptr<tilmar_params> p = std::make_unique<tilmar_params>();
    std::unique_ptr<code_desc> c = std::make_unique<code_desc>();
    std::unique_ptr<dp_state> dp = std::make_unique<dp_state>();
    echo_capture main_echo, dp_echo;
    std::string warning;
};

// Reads the main file of d; then, when dp_text is given, the optimiser file
// and the adaptation of the tap counts (its text goes to dp_echo).
void read_files(const param_desc& d, reader_state& s, const std::string* dp_text = nullptr)
{
    // Both files are always written under the names tilmard.c and tilmarpd.c, because the warning
    // texts tested below name tilmarpd.c.
    const auto dir = test_folder();
    write_file(dir / "tilmard.c", d.main_text());
    mtd::param_file pf;
    mtd::open_param_file(pf, (dir / "tilmard.c").string());
    read_main_params(pf, s.main_echo.out, *s.p, *s.c);
    s.main_echo.finish();
    if (dp_text) {
        write_file(dir / "tilmarpd.c", *dp_text);
        mtd::param_file pd;
        mtd::open_param_file(pd, (dir / "tilmarpd.c").string());
        // The tests expect an empty string for a complete file and a "tilmarpd.c: warning" text
        // for one that ends early.
        s.warning = read_dp_params(pd, s.dp_echo.out, *s.p, *s.c, *s.dp);
        // The adaptation runs only after the optimiser file is read. Its output goes to the
        // optimiser echo, and the tap-count test expects the counts in c->kpr to be the start
        // counts afterwards.
        adapt_tap_counts(s.dp_echo.out, *s.p, *s.c, *s.dp);
        s.dp_echo.finish();
    }
}

// Reads both files, with the optimiser text taken from the same description.
void read_all(const param_desc& d, reader_state& s)
{
    const std::string t = d.dp_text();
    read_files(d, s, &t);
}

// Returns the message of a param_error, or "" when both files are read. Any other exception
// propagates to the test.
std::string read_error(const param_desc& d)
{
    reader_state s;
    try {
        read_all(d, s);
    } catch (const mtd::param_error& e) {
        return e.what();
    }
    return "";
}

// The echo of the default decision delays 3 6 9 9 .. 9: 20 lines of 5.
std::string decp_default_lines()
{
    // The first line has no indent because it follows the "decp= " prefix in the echo. The
    // remaining 19 lines each start with a line break and two spaces, giving 100 values in all.
    std::string s = "3 6 9 9 9 ";
    for (int line = 2; line <= 20; ++line)
        s += "\n  9 9 9 9 9 ";
    return s;
}

} // namespace

// Only the main file is read, with all defaults. The expected text shows arate 1.5 as 1.500000 and
// R=1/2 for nk = 1, nr = 1. N2 = 4 is shown where the transcript test with nk = 2 shows 8.
TEST(MainParams, ConsoleEchoOfACompleteFile)
{
    param_desc d;
    reader_state s;
    read_files(d, s);
    // Around itert, strp and bnd1 the expected text holds a bare letter n, not a line break, and
    // the comparison is exact.
    const std::string expected =
        "\n  code=5 \n  kst=7 \n  kst1=11 \n  arate=1.500000 times"
        "\n   erts=0   var erasure  \n  nporpls=0  dop por right place  "
        "\n  n2winf=0   inf_w_dop_threshold  \n  kwmay=0   can changes in syndrom weights  "
        "\n  nwvalue=0    values in syndrom weights  \n  fprk=0 \n  nmccd =0 "
        "\n  wvar2=1   All kdp =0 if wvar2=0\n  infind =3 \n  nabc=1   nopt=1   vardist=1 "
        "\n  nprqq=0 \n   ndkdd=100   errlim=100000 \n   ndlt=60 realm for kdp "
        "\n   sprt=0 print erasures if =2 \n  print erasures if =2    dindp=0    rcminuse=0 "
        "   nvshir=0    nvdlta=0    totsee=0 \n   vbdp=0    minmpd=0    shirdiap=2 "
        "   vartotssc=1    longv=4    amplch=0    jcheck=0    mincheck=0    NQ=2    addJw=0 "
        "n  itert=3 n  strp=0 n  bnd1=100 \n   wcp=1 (if=0-curprint)\n    rkk=0 "
        "\n  nptc=(if=1 - form tests)0 \n nk= 1, nr=1, R=1/2, \n   limw=0 "
        "\n   dindc=0   mbmod=0  \n  md2l=4 -  concatination length "
        "\n L code parity control concatination length N2 = 4   "
        "\n decp= " +
        decp_default_lines() +
        "\n  --------- i=1 ====== W=3"
        "\n nmk82=0-added par\n lim88=0-free par\n nmk9=0-added par"
        "  code d=4 length=4\n ============== ";
    EXPECT_EQ(s.main_echo.con, expected);
}

// With nk = 2 the transcript shows R=2/3, N2 = 8, two W lines and the massJw row "3 2". bnd1 = 1
// gives the branches "0 1".
TEST(MainParams, TranscriptEchoOfACompleteFile)
{
    param_desc d;
    d.nk = 2;
    d.set("bnd1", "1");
    d.set_taps(1, 0, {0, 2});
    d.jarr[5][7] = 9;           // shown at column 7, place 5
    reader_state s;
    read_files(d, s);

    // 40 groups of 40 pair rows, each group opened by an empty indented line. Only pairs (0, 0)
    // and (1, 0) carry taps.
    std::string kpr_listing = "\n ++++--- kpr  pol total ----++";
    for (int i = 0; i < 40; ++i) {
        kpr_listing += "\n ";
        for (int j = 0; j < 40; ++j) {
            kpr_listing += "\n ";
            const char* row = "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ";
            if (i == 0 && j == 0)
                row = "3 0 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 ";
            if (i == 1 && j == 0)
                row = "2 0 2 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ";
            kpr_listing += row;
        }
    }
    // One line per column c of jarr. The counts 3 and 2 sit in column 0, and the value set by hand
    // appears on the line for column 7.
    std::string jarr_listing = "\n ++++--- jarr  pol  variations  ----++";
    for (int c = 0; c < 40; ++c) {
        jarr_listing += "\n ";
        for (int i = 0; i < 40; ++i)
            jarr_listing += (c == 0 && i == 0) ? "3 " : (c == 0 && i == 1) ? "2 " : (c == 7 && i == 5) ? "9 " : "0 ";
    }
    const std::string expected =
        "\n  ----------------  code=5  -----------------------"
        "\n ===========================================================\n"
        "small test code\n"
        "\n ==========================================================="
        "\n  kst=7 \n  kst1=11 \n  arate=1.500000 times\n  erts=0    var erasure "
        "\n  nporpls=0    dop por right place \n  n2winf=0   inf_w_dop_threshold "
        "\n  kwmay=0  can changes in syndrom weights \n  nwvalue=0   values in syndrom weights "
        "\n  fprk=0 \n  nmccd =0 -number  of ouputing file\n  wvar2=1  All kdp =0 if wvar2=0"
        "\n  infind =3 \n  nabc =1  (if =0 --> 0 check noise)"
        "\n nopt=1 1 - norm work, 0 - opt  true input"
        "\n vardist=1 1 - norm work dp1, 0 - opt  ~true decoding "
        "\n nprqq=0 1 - registre decoder print, 0 - noprint    "
        "\n   ndkdd=100   errlim=100000 \n   ndlt=60 realm for kdp \n  1-99 kdp - weights "
        "\n   sprt=0 print erasures if =2 \n  print erasures if =2 "
        "\n   dindp=0     ======>  rcminuse=0  \n   nvshir=0     nvdlta=0     totsee=0 "
        "\n   vbdp=0    minmpd=0    shirdiap=2    vartotssc=1 \n   longv=4 \n   amplch=0 "
        "\n   jcheck=0 \n   mincheck=0 \n   NQ=2 \n   addJw=0 "
        "\n   ======================================\n  start variants looked for    -=-   longv=4 "
        "\n  itert=3 \n  strp=0 \n  bnd1=1 "
        "\n   curprt   wcp=1 (if=0-curprint err  last  and  before)         rkk=0 "
        "\n    nptc(if=1 - form tests)=0   \n nk= 2, nr=1, R=2/3, "
        "\n branches=>   0  1    --------------===========  "
        "\n  limw=0 \n  limw-   lim for nvsn(2)  length form"
        "\n  nnpp=260     nnpp-   pstart    nnppmin=100    nnppmin-   pstep "
        "   nnppend=200    nnppend-   pend "
        "\n  dindc=0   mbmod=0 \n  md2l=4 -  concatination length "
        "\n L code parity control concatination length N2 = 8   "
        "\n  decp= " +
        decp_default_lines() + kpr_listing + "\n  kpr40=0 \n ====================== " + jarr_listing +
        "\n -=-=1-=-=-  INF  Weight  spectre  -=-=-==1=-=-=-"
        "\n -=-=-=-=-  INF  start pol branch J    -=-=-===-=-=- p-ch=260/1000"
        "\n ------ i=1 ====== W=3\n ------ i=2 ====== W=2"
        "\n ======nmk82=0 ====-1-st   added parameter"
        "\n =========lim88=0 =======- free parameter "
        "\n ======nmk9=0 ====-2-nd  added  parameter"
        "\n ++++--- massJw  start  weights ----++\n 3 2 "
        "\n =========limmart=0 =======-3-d free parameter "
        "\n  code d=3 length=4"
        "\n --------------------------------------------- \n =====================";
    EXPECT_EQ(s.main_echo.tr, expected);
}

// Each row sets one scalar in the file. The echo shows either the file value (nnpp=100, wvar2=-4)
// or a replaced one (dindp=0 where the file says 1). In every row the stored nnpp and dindp are
// expected to be 260 and 0.
TEST(MainParams, ValuesReplacedOrDerivedWhileReading)
{
    struct row {
        const char* key;
        const char* value;
        const char* tr_text;   // expected in the transcript echo
        const char* con_text;  // expected in the console echo ("" when none)
    };
    const row rows[] = {
        {"nnpp", "100", "\n  nnpp=100     nnpp-   pstart  ", ""},
        {"dindp", "1", "\n   dindp=0     ======>", "   dindp=0    rcminuse"},
        {"wvar2", "-4", "\n  wvar2=-4  All kdp", "\n  wvar2=-4   All kdp"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.key);
        param_desc d;
        d.set(r.key, r.value);
        reader_state s;
        read_files(d, s);
        EXPECT_NE(s.main_echo.tr.find(r.tr_text), std::string::npos);
        // An empty console text means the row checks the transcript only, as for nnpp.
        if (*r.con_text) {
            EXPECT_NE(s.main_echo.con.find(r.con_text), std::string::npos);
        }
        EXPECT_EQ(s.p->nnpp, 260);   // every run starts at 260
        EXPECT_EQ(s.p->dindp, 0);
    }
}

// branches[i] is 1 for every i >= bnd1 and 0 below. For example, bnd1 = 2 gives 0 0 1 for the nk =
// 3 branches that the echo line shows. bnd1 = 101 leaves all 101 checked entries at 0.
TEST(MainParams, BranchClassesFollowBnd1)
{
    struct row {
        int bnd1;
        const char* line;
        int first_ones;   // branches[] is 1 from here on
    };
    const row rows[] = {
        {0, "\n branches=>   1  1  1    ---", 0},
        {2, "\n branches=>   0  0  1    ---", 2},
        {100, "\n branches=>   0  0  0    ---", 100},
        {101, "\n branches=>   0  0  0    ---", 101},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.bnd1);
        param_desc d;
        d.nk = 3;
        d.set("bnd1", std::to_string(r.bnd1));
        reader_state s;
        read_files(d, s);
        EXPECT_NE(s.main_echo.tr.find(r.line), std::string::npos);
        // i runs to 100 inclusive, so 101 entries are checked.
        for (int i = 0; i <= 100; ++i)
            ASSERT_EQ(s.p->branches[i], i >= r.first_ones ? 1 : 0) << i;
    }
}

TEST(MainParams, StartWeightsAndCodeFiguresComeFromTheFileCounts)
{
    // Counts 3 and 2 with delays (0, 2, 5) and (0, 7); the start counts
    // differ, the figures do not follow them.  A pair without taps adds
    // nothing whatever its delay planes hold.
    param_desc d;
    d.nk = 2;
    d.nr = 2;
    d.set_taps(0, 0, {0, 2, 5});
    d.set_taps(1, 0, {0, 7});
    d.kpr[1][1].delay = {900};   // no taps: the delay plane is not looked at
    // Start counts of 1 for both pairs differ from the file counts 3 and 2. The W lines, d and
    // length still report the file counts.
    d.massJw[0][0] = 1;
    d.massJw[1][0] = 1;
    reader_state s;
    read_all(d, s);
    EXPECT_NE(s.main_echo.con.find("\n  --------- i=1 ====== W=3\n  --------- i=2 ====== W=2"), std::string::npos);
    EXPECT_NE(s.main_echo.tr.find("\n ------ i=1 ====== W=3\n ------ i=2 ====== W=2"), std::string::npos);
    // The length is 8 here and 4 for the default delays 0 1 3, each one more than the largest
    // delay of a pair with taps.
    EXPECT_NE(s.main_echo.tr.find("\n  code d=3 length=8"), std::string::npos);
    EXPECT_NE(s.main_echo.con.find("  code d=3 length=8\n ============== "), std::string::npos);
    EXPECT_EQ(s.c->d, 3);
    EXPECT_EQ(s.c->length, 8);
    EXPECT_EQ(s.c->start_weight[0], 3);
    EXPECT_EQ(s.c->start_weight[1], 2);
    // After the optimiser file the counts are the start counts.
    EXPECT_EQ(s.c->kpr[1][0][0], 1);
    EXPECT_EQ(s.c->kpr[1][1][0], 1);
    EXPECT_EQ(s.c->d, 3);
}

TEST(MainParams, TitleLine)
{
    param_desc d;
    // A title of 79 characters is stored without a line end.
    d.title = std::string(79, 'T');
    reader_state s;
    read_files(d, s);
    EXPECT_EQ(std::string(s.p->title), std::string(79, 'T'));
    // 79 characters fill the line: the line end is left to the next entry.
    EXPECT_NE(s.main_echo.tr.find("\n" + std::string(79, 'T') + "\n ====="), std::string::npos);

    // With 80 characters, 79 go into the title and the 80th is left on the second line. There it
    // is read where kst is expected, so the error names the second line and the leftover "T".
    d.title = std::string(80, 'T');
    const std::string e = read_error(d);
    EXPECT_NE(e.find("entry 'kst' expected"), std::string::npos) << e;
    EXPECT_NE(e.find(":2:"), std::string::npos) << e;
    EXPECT_NE(e.find("found \"T\""), std::string::npos) << e;
}

// bnd1 = 5 with nk = 2 brings in both kinds of negative marks. kdp[98], given as 77 in the file,
// is overwritten by the set-up.
TEST(DpParams, EchoAndSetUp)
{
    param_desc d;
    d.nk = 2;
    d.set("bnd1", "5");          // bnd1 > nk: the -5 and -6 marks
    d.set("ndkdd", "1003");
    d.set_taps(1, 0, {0, 2});
    d.massJw[1][0] = 1;
    d.kdp[98] = 77;
    d.kdp[3000] = 55;
    d.nzp[3001] = 4;
    d.nzp[5000] = 7;
    reader_state s;
    read_all(d, s);
    // Raw bytes that the transcript echo holds between the nstep marks, compared as they are.
    const std::string search_width =
        "\xf8\xe8\xf0\xe8\xed\xe0 \xe4\xe8\xed\xe0\xec\xe8\xf7\xe5\xf1\xea\xee\xe3\xee \xef\xee\xe8\xf1\xea\xe0";
    // The last line, "3 1", lists the adapted counts of pairs (0, 0) and (1, 0): the tap count 3
    // and the start count 1 set above.
    EXPECT_EQ(s.dp_echo.tr,
              " \n control width     nstep=3  \n  start  DP   inmst=0 \n ====================="
              "\n ===========---    inmst=0   ----=====start place  for optimization ===="
              "\n ===========--- nstep=3  --" +
                  search_width +
                  "--========="
                  " \n      ===== old var inm start- inmst=0 ====================="
                  " \n  controln=9 "
                  "\n \n --w1---adapted polinomes--w1-- \n --KPR weghts start corr  --nnpp=260-\n"
                  "\n -12=adapted polinomes=21- \n  3 1");
    EXPECT_EQ(s.dp_echo.con, " \n      ===== old var inm start- inmst=0 =====================");
    EXPECT_EQ(s.warning, "");

    const dp_state& dp = *s.dp;
    EXPECT_EQ(dp.nstep, 3);
    EXPECT_EQ(dp.controln, 9);
    // Integer division: 1003 / 5 = 200.
    EXPECT_EQ(dp.kdp[98], 200);        // ndkdd / 5
    EXPECT_EQ(dp.kdp[3000], 55);       // jcheck 0: the counts stay out of kdp
    EXPECT_EQ(dp.inmst, 1);            // first entry of iterations 2..3
    EXPECT_EQ(dp.inm, 1);
    EXPECT_EQ(dp.errbefore, 10000000);
    // kdpit[n] is expected to be n + 1 at every sampled index, up to kdpit[7999] = 8000.
    EXPECT_EQ(dp.kdpit[0], 1);
    EXPECT_EQ(dp.kdpit[98], 99);
    EXPECT_EQ(dp.kdpit[99], 100);
    EXPECT_EQ(dp.kdpit[7999], 8000);
    EXPECT_EQ(dp.nzp[98], -2);
    // The -5 marks are expected at 100 up to 100 + 1800 + 97 = 1997, and index 1998 is 0.
    EXPECT_EQ(dp.nzp[100], -5);
    EXPECT_EQ(dp.nzp[100 + 200 * 9 + 97], -5);
    EXPECT_EQ(dp.nzp[100 + 200 * 9 + 98], 0);
    // The -6 marks run from 2300 to 2300 + 600 + 97 = 2997.
    EXPECT_EQ(dp.nzp[2300], -6);
    EXPECT_EQ(dp.nzp[2300 + 200 * 3 + 97], -6);
    // With jcheck 0, the indexes 3000..3995 are marked -8, overwriting the 4 from the file at
    // 3001. From 3996 on the file values stay, as nzp[5000] = 7 shows.
    EXPECT_EQ(dp.nzp[3000], -8);
    EXPECT_EQ(dp.nzp[3001], -8);
    EXPECT_EQ(dp.nzp[3995], -8);
    EXPECT_EQ(dp.nzp[3996], 0);
    EXPECT_EQ(dp.nzp[5000], 7);
}

// With jcheck 1, pair (i, j) maps to index 3000 + 40 j + i. kdp takes the start counts (massJw)
// and nzp takes the jarr values, instead of the -8 marks seen with jcheck 0.
TEST(DpParams, TapCountsCoupledIntoKdpWithJcheck)
{
    param_desc d;
    d.nk = 2;
    d.nr = 2;
    d.set("jcheck", "1");
    d.set_taps(1, 1, {0, 4, 9});
    d.massJw[1][1] = 2;
    d.jarr[1][1] = 3;
    d.jarr[0][1] = 0;
    d.jarr[30][19] = 6;   // outside nk x nr: not in use, copied to the marks
    d.kdp[3000 + 40 * 25] = 13;   // check branch 25: not overwritten
    reader_state s;
    read_all(d, s);
    EXPECT_EQ(s.dp->kdp[3000], 3);             // pair (0, 0)
    EXPECT_EQ(s.dp->kdp[3000 + 40 + 1], 2);    // pair (1, 1): the start count
    EXPECT_EQ(s.dp->kdp[3000 + 40 * 19 + 39], 0);
    EXPECT_EQ(s.dp->kdp[3000 + 40 * 25], 13);
    EXPECT_EQ(s.dp->nzp[3000], 3);             // the jarr values
    EXPECT_EQ(s.dp->nzp[3000 + 40 + 1], 3);
    // jarr[30][19] lands at 3000 + 760 + 30. nzp[3800], the first index of check branch 20, stays
    // 0.
    EXPECT_EQ(s.dp->nzp[3000 + 40 * 19 + 30], 6);
    EXPECT_EQ(s.dp->nzp[3800], 0);
    // The adapted start counts, one line per check branch: (0, 0) = 3, (1, 0) = 0, then (0, 1) =
    // 0, (1, 1) = 2.
    EXPECT_NE(s.dp_echo.tr.find("\n -12=adapted polinomes=21- \n  3 0\n  0 2"), std::string::npos);
}

// The inmst read from the file is moved forward to the first index n whose kdpit (n + 1) falls in
// the last shirdiap iterations, with negatively marked entries passed over. For itert 3 and
// shirdiap 2, start 3 moves to 101, since 3 mod 100 is outside 1..2.
TEST(DpParams, StartIndexMovesToTheLastIterations)
{
    struct row {
        int itert, shirdiap, inmst;
        std::vector<int> negative_marks;
        int expected;
    };
    const row rows[] = {
        {3, 2, 0, {}, 1},          // kdpit 2..3: n mod 100 in 1..2
        {3, 2, 1, {1, 2}, 101},    // marked entries are passed over
        {3, 2, 2, {}, 2},
        {3, 2, 3, {}, 101},
        {1, 0, 0, {}, 7899},       // no iteration in the window: stops at 7899
        {3, 2, 7950, {}, 7951},    // a start at or above 7899 moves at most one
        {3, 2, 8000, {}, 8000},    // and never leaves the vector
        {3, 2, 7901, {}, 7901},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.inmst);
        param_desc d;
        d.set("itert", std::to_string(r.itert));
        d.set("shirdiap", std::to_string(r.shirdiap));
        d.set("bnd1", "0");   // no -5 marks at 100..197
        d.inmst = r.inmst;
        for (int n : r.negative_marks)
            d.nzp[n] = -1;
        reader_state s;
        read_all(d, s);
        EXPECT_EQ(s.dp->inmst, r.expected);
        EXPECT_EQ(s.dp->inm, r.expected);
        // The console echo shows the inmst as read, before it is moved.
        EXPECT_NE(s.dp_echo.con.find("inmst=" + std::to_string(r.inmst) + " ="), std::string::npos);
    }
}

// Each cut file still runs the set-up. The unread kdp and nzp values, and controln, are expected
// to be 0.
TEST(DpParams, ShortFileLeavesTheRestAtZero)
{
    param_desc d;
    d.kdp[5] = 8;
    d.kdp[3000] = 6;
    const std::string full = d.dp_text();
    // Cut inside kdp (after the first 20 values), after kdp, and before controln.
    const size_t kdp_line = full.find('\n', full.find("inmst")) + 1;
    struct row {
        std::string text;
        const char* warning;
        int kdp3000;
    };
    // Everything before controln, so both vectors are complete.
    const std::string after_kdp = full.substr(0, full.find("controln"));
    const row rows[] = {
        {full.substr(0, full.find('\n', kdp_line) + 1),
         "tilmarpd.c: warning: the file ends after 20 of the 16002 kdp and nzp values; the unread values "
         "and controln stay 0",
         0},
        {after_kdp, "tilmarpd.c: warning: the file ends after all 16002 kdp and nzp values, without controln; "
                    "controln stays 0",
         6},
    };
    for (const row& r : rows) {
        reader_state s;
        read_files(d, s, &r.text);
        const auto pos = s.warning.find("tilmarpd.c: warning");
        ASSERT_NE(pos, std::string::npos) << s.warning;
        EXPECT_EQ(s.warning.substr(pos), r.warning);
        EXPECT_EQ(s.dp->kdp[5], 8);
        EXPECT_EQ(s.dp->kdp[3000], r.kdp3000);
        // The default ndkdd 100 gives 100 / 5 = 20.
        EXPECT_EQ(s.dp->kdp[98], 20);   // the set-up still runs
        EXPECT_EQ(s.dp->nzp[98], -2);
        EXPECT_EQ(s.dp->controln, 0);
        EXPECT_NE(s.dp_echo.tr.find(" \n  controln=0 "), std::string::npos);
    }
}

TEST(DpParams, MismatchIsAnError)
{
    param_desc d;
    std::string text = d.dp_text();
    // "controln" has 8 characters, so the entry name becomes "control".
    text.replace(text.find("controln"), 8, "control");
    try {
        reader_state s;
        read_files(d, s, &text);
        FAIL() << "accepted";
    } catch (const mtd::param_error& e) {
        EXPECT_NE(std::string(e.what()).find("entry 'controln' expected"), std::string::npos) << e.what();
    }
    text = d.dp_text();
    // "inmst=0\n" has 8 characters, so the first character of the first kdp value becomes x.
    text.replace(text.find("inmst=0\n") + 8, 1, "x");
    try {
        reader_state s;
        read_files(d, s, &text);
        FAIL() << "accepted";
    } catch (const mtd::param_error& e) {
        EXPECT_NE(std::string(e.what()).find("entry 'kdp' expected"), std::string::npos) << e.what();
    }
}
