// Whole runs of the tilmar program in a scratch folder: banners, stamps,
// pass lines, end of run, the files of a run, and refused parameter files.
#include "echo_capture.h"
#include "param_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <cctype>
#include <map>
#include <set>
#include <sys/wait.h>

using namespace tilmar_test;
namespace fs = std::filesystem;

namespace {

struct run_result {
    int status = -1;
    std::string con, err, tr;
    fs::path dir;
};

// Masks the time stamps: the clock text and the elapsed seconds.
std::string mask(std::string s)
{
    // The 19 characters after this label are replaced as one block, and only when all 19 exist, so
    // a text cut short right after the label stays as it is.
    const std::string clock = "Current time: ";
    // The search resumes one character past the label just found. The replacement text holds no
    // label, so each stamp is masked once.
    for (size_t p = s.find(clock); p != std::string::npos; p = s.find(clock, p + 1))
        if (p + clock.size() + 19 <= s.size())
            s.replace(p + clock.size(), 19, "<clock>");
    // The seconds start right after this label and its spaces, so "time is       12 s" becomes
    // "time is       <s> s".
    const std::string elapsed = "time is       ";
    for (size_t p = s.find(elapsed); p != std::string::npos; p = s.find(elapsed, p + 1)) {
        const size_t from = p + elapsed.size();
        size_t to = from;
        // One leading minus is taken into the number, so a negative elapsed value is masked like a
        // positive one.
        if (to < s.size() && s[to] == '-')
            ++to;
        while (to < s.size() && std::isdigit(static_cast<unsigned char>(s[to])))
            ++to;
        // Nothing is replaced when neither a minus nor a digit follows the label. A lone minus
        // with no digits is still turned into "<s>".
        if (to > from)
            s.replace(from, to - from, "<s>");
    }
    return s;
}

// Runs the built program inside dir through the shell. Stdin comes from /dev/null, so any read of
// input gets end of file at once instead of waiting.
run_result run_in(const fs::path& dir)
{
    run_result r;
    r.dir = dir;
    // The cd makes the program find its parameter files in dir and write its outputs there.
    // TILMAR_EXE is pasted in as a string literal when the test is compiled.
    const std::string cmd = "cd '" + dir.string() + "' && '" TILMAR_EXE "' > console.out 2> stderr.out < /dev/null";
    // std::system returns a wait status, not the exit code; the next line takes the code out of
    // it.
    const int raw = std::system(cmd.c_str());
    // Stays -1 when the program did not exit normally, for instance when a signal ended it.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.con = read_file(dir / "console.out");
    r.err = read_file(dir / "stderr.out");
    // The transcript is read after the run, so in the refusal tests it shows whatever the folder
    // held before.
    r.tr = read_file(dir / "tilmart.c");
    // The two capture files are removed so that a later listing of the folder shows only the
    // parameter files and what the program itself created.
    fs::remove(dir / "console.out");
    fs::remove(dir / "stderr.out");
    return r;
}

// Writes both parameter files from d into a fresh test folder and runs there. A non-null dp_text
// replaces the optimiser file text, which lets a test hand in a cut or altered tilmarpd.c.
run_result run_tilmar(const param_desc& d, const std::string* dp_text = nullptr)
{
    const auto dir = test_folder();
    write_file(dir / "tilmard.c", d.main_text());
    write_file(dir / "tilmarpd.c", dp_text ? *dp_text : d.dp_text());
    return run_in(dir);
}

size_t count_of(const std::string& s, const std::string& part)
{
    size_t n = 0;
    // Matches may overlap because the search moves on by one character: count_of("aaaa", "aa") is
    // 3.
    for (size_t p = s.find(part); p != std::string::npos; p = s.find(part, p + 1))
        ++n;
    return n;
}

bool ends_with(const std::string& s, const std::string& tail)
{
    // The size test comes first so that s.size() - tail.size() cannot wrap around when s is
    // shorter than tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The files each run is expected to create in its folder. The trace test also compares all of them
// between its two runs.
const char* const run_files[] = {"tilmart.c", "graft.c", "graftt.c", "xdecvt.c", "xcmpg.c", "xcmp1.c",
                                 "Nkdpt.c",   "xcmp2.c", "xcmp3.c",  "xferr.c"};

// Last text of the transcript, compared byte for byte. The console form differs only in the
// spacing of the two counts.
const std::string written_tr = "\n \xe7\xe0\xef\xe8\xf1\xe0\xed\xee - written -  0     0 ";
const std::string written_con = "\n \xe7\xe0\xef\xe8\xf1\xe0\xed\xee - written -  0   0  ";

} // namespace

TEST(Run, OnePassFromStartToEnd)
{
    // nnppend above 260 - nnppmin: exactly one pass; nnpp 100 in the file
    // shows only in its echo.
    param_desc d;
    d.set("nnpp", "100");
    d.set("nnppmin", "100");
    d.set("nnppend", "161");
    const run_result r = run_tilmar(d);
    // ASSERT stops the test on a failed run, since every later check reads its output. Stderr is
    // printed to show why it failed.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // Masking first lets the exact banner and closing texts be compared at any time of day and any
    // run speed.
    const std::string con = mask(r.con);
    const std::string tr = mask(r.tr);
    // rfind(text, 0) can only match at position 0, so a result of 0 means the console starts with
    // the banner.
    EXPECT_EQ(con.rfind("\n ==============  start  tilmar d11 v2 ===========================\n   Current time: <clock>\n"
                        "\n convolution MTD soft and hard version vessa4\n  with 2 tipes of DP  last corr - 29  10 18  "
                        "\n  code=5 \n  kst=7 ",
                        0),
              0u)
        << con.substr(0, 400);
    EXPECT_EQ(tr.rfind("\n ===========  start  tilmar  d11 v2 ============================\n   Current time: <clock>\n"
                       "\n convolution MTD soft and hard version vessa4\n  with 2 tipes of DP  last corr -    29 10 18  "
                       "\n  ----------------  code=5  -----------------------",
                       0),
              0u)
        << tr.substr(0, 400);

    // Optimiser echo, adapted counts and the start of the pass.
    EXPECT_NE(tr.find("\n =====================\n ===========---    inmst=0   ----=====start place  for optimization"),
              std::string::npos);
    // The echo shows nnpp=100 as read, while the pass lines below show the adapted value 260.
    EXPECT_NE(tr.find("\n  nnpp=100     nnpp-   pstart  "), std::string::npos);
    EXPECT_NE(tr.find(" \n  controln=9 \n \n --w1---adapted polinomes--w1-- \n --KPR weghts start corr  --nnpp=260-\n"
                      "\n -12=adapted polinomes=21- \n  3\n =====================\n ====================="
                      "\n ===repeat=====\n====    limit search=4   =====\n==="
                      "\n ========repeat=======repeat==============================="
                      "\n ====repeat========\n==========    curr  nnpp=260   ============\n========"
                      "\n ======================================================"
                      " \n  time is       <s> s     \n  kmsh=0   "
                      " \n  1-st decoder  npdcr[0]=1  npdcr[1]=3    npdcr[2]=6         "
                      " \n  slide length is       237891 bits    "),
              std::string::npos)
        << tr.substr(tr.find("controln"), 900);
    EXPECT_NE(con.find("  code d=4 length=4\n ============== "
                       " \n      ===== old var inm start- inmst=0 ====================="
                       " \n  time is       <s> s     \n  slide length is       237891 bits    "),
              std::string::npos)
        << con.substr(con.find("code d="), 400);
    // A single "curr  nnpp=" line and a single first-decoder line mean the run made exactly one
    // pass.
    EXPECT_EQ(count_of(tr, "curr  nnpp="), 1u);
    EXPECT_EQ(count_of(tr, "npdcr[0]="), 1u);

    // End of the pass and of the run.
    EXPECT_TRUE(ends_with(tr, "\n -------------==============----------\n  time is       <s> s    "
                              "\n   Current time: <clock>\n\n ================"
                              " \n -------------------------------------- \n -------------==============----------"
                              "\n  time is       <s> s    \n  Current time: <clock>\n"
                              "\n =============================================" +
                                  written_tr))
        << tr.substr(tr.size() - 400);
    EXPECT_TRUE(ends_with(con, " \n  time is       <s> s    \n   Current time: <clock>\n"
                               "\n -------------==============----------"
                               " \n  time is       <s> s    \n   Current time: <clock>\n\n ================" +
                                   written_con))
        << con.substr(con.size() - 400);

    // The twelve files of a run; six of them stay empty.
    for (const char* f : run_files)
        EXPECT_TRUE(fs::exists(r.dir / f)) << f;
    // These six files must exist, as checked above, but hold no bytes after this run.
    for (const char* f : {"xdecvt.c", "xcmpg.c", "xcmp1.c", "xcmp2.c", "xcmp3.c", "xferr.c"})
        EXPECT_EQ(fs::file_size(r.dir / f), 0u) << f;
}

TEST(Run, ShortOptimiserFileWarnsAndRuns)
{
    param_desc d;
    const std::string full = d.dp_text();
    // Cuts the optimiser text just before "controln", so the file ends after the kdp and nzp
    // values. The expected warning and the controln=0 echo show that the run carries on with
    // controln at 0.
    const std::string text = full.substr(0, full.find("controln"));
    const run_result r = run_tilmar(d, &text);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "tilmar: tilmarpd.c: warning: the file ends after all 16002 kdp and nzp values, without controln; "
                     "controln stays 0\n");
    EXPECT_NE(r.tr.find(" \n  controln=0 "), std::string::npos);
}

// Refused parameter files: message, status 2, and no output file created
// or changed.
struct refusal {
    // Becomes the suffix of the test name, so it holds only letters, digits and underscores.
    const char* name;
    // Applied to a default param_desc before its two files are written.
    std::function<void(param_desc&)> change;
    const char* message;   // the whole first line of stderr
};

class Refused : public ::testing::TestWithParam<refusal> {};

TEST_P(Refused, BeforeAnyOutputIsOpened)
{
    const refusal& c = GetParam();
    param_desc d;
    // Only this one change separates the case from a default run that would succeed.
    c.change(d);
    const auto dir = test_folder();
    write_file(dir / "tilmard.c", d.main_text());
    write_file(dir / "tilmarpd.c", d.dp_text());
    // A transcript left from an earlier run. Finding its text unchanged afterwards shows that the
    // refused run never opened tilmart.c for writing.
    write_file(dir / "tilmart.c", "transcript of an earlier run\n");
    const run_result r = run_in(dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tilmar: " + std::string(c.message) + "\n");
    EXPECT_EQ(r.con, "");
    EXPECT_EQ(r.tr, "transcript of an earlier run\n");
    // Listing the folder catches any other output file that a refused run might create. run_in has
    // already removed console.out and stderr.out.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"tilmard.c", "tilmarpd.c", "tilmart.c"}));
}

namespace {

// Wrapper taking C strings, used by the lambdas of the refusal table.
void set(param_desc& d, const char* key, const char* value)
{
    d.set(key, value);
}

// Delays (0, 1, 3, 2): the fourth is switched on only by a count of 4.
void fourth_delay_falls(param_desc& d)
{
    // The delay 2 after 3 breaks the increasing order only once a count of 4 reaches it.
    // massJw_switches_on_a_falling_delay does this, and the jcheck row of the later test does not.
    d.kpr[0][0].delay[3] = 2;
}

// With jcheck 1, pair (0, 20) has the delays (0, 5, third) and the file
// and start counts 2; a pass gives it min(kdp[3800], jarr), so only a
// count of 3 from the optimiser file switches on the third delay.
void branch_20_taps(param_desc& d, int third, int jarr, int kdp)
{
    d.set("jcheck", "1");
    d.nr = 21;
    d.set_taps(0, 20, {0, 5, third});
    d.kpr[0][20].count = 2;
    d.massJw[0][20] = 2;
    d.jarr[0][20] = jarr;
    // Index 3800 is 3000 + 40 j + i for pair (i=0, j=20), the kdp entry that a pass reads for this
    // pair when jcheck > 0.
    d.kdp[3800] = kdp;
}

// Each entry yields one Refused test. In the branch-20 entries the pass count is min(kdp, jarr):
// min(3, 3) = 3 reaches the falling delay 2, and min(3, 4) = 3 reaches the delay 200000, so both
// are refused.
const refusal refusals[] = {
    {"nk_0", [](param_desc& d) { d.nk = 0; }, "tilmard.c: nk=0 is out of range (allowed: 1..40)"},
    {"nk_41", [](param_desc& d) { d.nk = 41; }, "tilmard.c: nk=41 is out of range (allowed: 1..40)"},
    {"nr_0", [](param_desc& d) { d.nr = 0; }, "tilmard.c: nr=0 is out of range (allowed: 1..40)"},
    {"nr_41", [](param_desc& d) { d.nr = 41; }, "tilmard.c: nr=41 is out of range (allowed: 1..40)"},
    {"NQ_3", [](param_desc& d) { set(d, "NQ", "3"); },
     "tilmard.c: NQ=3 is out of range (allowed: a power of two from 2 to 65536)"},
    {"NQ_1", [](param_desc& d) { set(d, "NQ", "1"); },
     "tilmard.c: NQ=1 is out of range (allowed: a power of two from 2 to 65536)"},
    {"NQ_0", [](param_desc& d) { set(d, "NQ", "0"); },
     "tilmard.c: NQ=0 is out of range (allowed: a power of two from 2 to 65536)"},
    {"NQ_131072", [](param_desc& d) { set(d, "NQ", "131072"); },
     "tilmard.c: NQ=131072 is out of range (allowed: a power of two from 2 to 65536)"},
    {"itert_0", [](param_desc& d) { set(d, "itert", "0"); }, "tilmard.c: itert=0 is out of range (allowed: 1..97)"},
    {"itert_98", [](param_desc& d) { set(d, "itert", "98"); },
     "tilmard.c: itert=98 is out of range (allowed: 1..97)"},
    {"bnd1_negative", [](param_desc& d) { set(d, "bnd1", "-1"); },
     "tilmard.c: bnd1=-1 is out of range (allowed: 0 or more)"},
    {"inmst_negative", [](param_desc& d) { d.inmst = -1; },
     "tilmarpd.c: inmst=-1 is out of range (allowed: 0..8000)"},
    {"inmst_8001", [](param_desc& d) { d.inmst = 8001; },
     "tilmarpd.c: inmst=8001 is out of range (allowed: 0..8000)"},
    {"tap_count_17", [](param_desc& d) { d.kpr[0][0].count = 17; },
     "tilmard.c: kpr: tap count 17 of pair (i=0, j=0) is out of range (allowed: 0..16)"},
    {"tap_count_negative", [](param_desc& d) { d.kpr[0][0].count = -1; },
     "tilmard.c: kpr: tap count -1 of pair (i=0, j=0) is out of range (allowed: 0..16)"},
    {"tap_delay_negative", [](param_desc& d) { d.set_taps(0, 0, {-1, 2}); },
     "tilmard.c: kpr: tap delay -1 of pair (i=0, j=0) is negative"},
    {"tap_delays_repeated", [](param_desc& d) { d.set_taps(0, 0, {0, 4, 4}); },
     "tilmard.c: kpr: tap delays of pair (i=0, j=0) are not increasing (4 then 4)"},
    {"tap_delays_falling_second_branch",
     [](param_desc& d) {
         // nr 2 brings pair (0, 1) into the run, so its falling delays are looked at.
         d.nr = 2;
         d.set_taps(0, 1, {5, 3});
     },
     "tilmard.c: kpr: tap delays of pair (i=0, j=1) are not increasing (5 then 3)"},
    {"tap_delay_beyond_window", [](param_desc& d) { d.set_taps(0, 0, {0, 238102}); },
     "tilmard.c: kpr: tap delay 238102 of pair (i=0, j=0) is beyond the symbol window (238102 rows)"},
    {"jarr_count_17",
     [](param_desc& d) {
         set(d, "jcheck", "1");
         // jcheck is set to 1 first, as in the other jarr and kdp entries.
         d.jarr[0][0] = 17;
     },
     "tilmard.c: jarr: tap count 17 of pair (i=0, j=0) is out of range (allowed: 0..16)"},
    {"jarr_count_negative",
     [](param_desc& d) {
         set(d, "jcheck", "1");
         d.jarr[0][0] = -1;
     },
     "tilmard.c: jarr: tap count -1 of pair (i=0, j=0) is out of range (allowed: 0..16)"},
    {"kdp_and_jarr_switch_on_a_falling_delay_from_check_branch_20",
     [](param_desc& d) { branch_20_taps(d, 2, 3, 3); },
     "tilmarpd.c: kdp[3800] (tap count 3 with jarr 3 and jcheck > 0): tap delays of pair (i=0, j=20) are not "
     "increasing (5 then 2)"},
    {"kdp_and_jarr_switch_on_a_delay_beyond_the_window",
     [](param_desc& d) { branch_20_taps(d, 200000, 4, 3); },
     "tilmarpd.c: kdp[3800] (tap count 3 with jarr 4 and jcheck > 0): the tap delay 200000 reaches row 437983, "
     "beyond the symbol window (rows 0..238101, slide length 237983)"},
    {"kdp_tap_count_negative", [](param_desc& d) { branch_20_taps(d, 9, 3, -1); },
     "tilmarpd.c: kdp[3800]=-1 is out of range (allowed: 0 or more: with jcheck > 0 it is the tap count of pair "
     "(i=0, j=20))"},
    {"massJw_count_negative", [](param_desc& d) { d.massJw[0][0] = -1; },
     "tilmard.c: massJw: tap count -1 of pair (i=0, j=0) is out of range (allowed: 0..16)"},
    {"massJw_switches_on_a_falling_delay",
     [](param_desc& d) {
         // The fourth delay of pair (0, 0) becomes 2, after 3.
         fourth_delay_falls(d);
         // A count of 4 reaches that fourth delay, so the fall from 3 to 2 is refused under the
         // name massJw.
         d.massJw[0][0] = 4;
     },
     "tilmard.c: massJw: tap delays of pair (i=0, j=0) are not increasing (3 then 2)"},
    {"massJw_switches_on_a_delay_beyond_the_window",
     [](param_desc& d) {
         d.set_taps(0, 0, {0, 200000});
         // Per the expected text, the refusal is then reported under kpr with code length 1.
         d.kpr[0][0].count = 1;   // code length 1
     },
     "tilmard.c: kpr: the tap delay 200000 reaches row 437993, beyond the symbol window (rows 0..238101, "
     "slide length 237993)"},
    {"code_too_long_for_a_slide_length", [](param_desc& d) { d.set_taps(0, 0, {0, 150000}); },
     "tilmard.c: decp and kpr: the code length 150001 and the delay 9 of the last iteration (itert=3) leave no "
     "slide length (2 x (119002 - 150001) - 9 = -62007)"},
    {"last_delay_leaves_no_slide_length",
     [](param_desc& d) {
         set(d, "itert", "1");
         // The expected text traces the sum: 2 x (119002 - 4) = 237996, and 237996 - 240000 =
         // -2004, below zero.
         d.decp[0] = 240000;
     },
     "tilmard.c: decp and kpr: the code length 4 and the delay 240000 of the last iteration (itert=1) leave no "
     "slide length (2 x (119002 - 4) - 240000 = -2004)"},
    {"first_delay_beyond_the_window", [](param_desc& d) { d.decp[0] = 200000; },
     "tilmard.c: decp: the delay 200000 of iteration 1 reaches row 437987, beyond the symbol window (rows "
     "0..238101, slide length 237987)"},
    {"delay_negative",
     [](param_desc& d) {
         set(d, "itert", "1");
         // With itert 1 the only delay is decp[0], so the negative value is the first delay
         // checked.
         d.decp[0] = -5;
     },
     "tilmard.c: decp: the delay -5 of iteration 1 is negative"},
    {"nnppmin_0", [](param_desc& d) { set(d, "nnppmin", "0"); },
     "tilmard.c: nnppmin=0 is out of range (allowed: 1 or more)"},
    {"nnppmin_negative", [](param_desc& d) { set(d, "nnppmin", "-5"); },
     "tilmard.c: nnppmin=-5 is out of range (allowed: 1 or more)"},
    {"ndkdd_with_fraction_and_exponent", [](param_desc& d) { set(d, "ndkdd", "2.5e5"); },
     "tilmard.c:19: entry 'ndkdd' holds \"2.5e5\", a fraction or exponent where an integer belongs (read format "
     "\" ndkdd=%ld \"), found \"ndkdd=2.5e5\""},
    {"md2l_negative", [](param_desc& d) { set(d, "md2l", "-1"); },
     "tilmard.c: md2l=-1 is out of range (allowed: 0..238101)"},
    {"md2l_block_beyond_the_window",
     [](param_desc& d) {
         set(d, "md2l", "1000");
         set(d, "mbmod", "1");
     },
     "tilmard.c: md2l: the concatenation block of 1000 steps reaches beyond the symbol window (slide length "
     "237987)"},
    {"ndlt_negative", [](param_desc& d) { set(d, "ndlt", "-1"); },
     "tilmard.c: ndlt=-1 is out of range (allowed: 0 or more)"},
    {"ndlt_beyond_kdp", [](param_desc& d) { set(d, "ndlt", "1580"); },
     "tilmard.c: ndlt=1580 is out of range (allowed: 0..1579 for itert=3, so that kdp[100 + 5 ndlt + itert - 1] "
     "exists)"},
    {"title_longer_than_79", [](param_desc& d) { d.title = std::string(79, 'T') + "x"; },
     "tilmard.c:2: entry 'kst' expected (read format \"  kst=%ld \"), found \"x\""},
};

} // namespace

// The name function turns each entry's name into the test suffix, e.g.
// Tilmar/Refused.BeforeAnyOutputIsOpened/nk_0. Googletest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Tilmar, Refused, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<refusal>& info) { return std::string(info.param.name); });

// Tap delays that no count of the run can reach are not looked at: with
// jcheck > 0 a pass gives a pair min(kdp[3000 + 40 j + i], jarr), and below
// check branch 20 that kdp entry holds the start count.
TEST(Run, DelaysBeyondEveryReachableCountAreNotChecked)
{
    struct row {
        const char* name;
        std::function<void(param_desc&)> change;
        // A line per check branch, so the number of lines follows nr.
        std::string counts;   // the tap counts the pass ends with, a line per check branch
    };
    // Expected counts for 21 check branches: 3 on the first line, 0 on the next 19, and 2 on the
    // last, for branch 20.
    std::string with_branch_20 = "\n  3 ";
    for (int j = 1; j < 20; ++j)
        with_branch_20 += "\n  0 ";
    with_branch_20 += "\n  2 ";
    const row rows[] = {
        {"jarr above the start count, check branch 0",
         [](param_desc& d) {
             d.set("jcheck", "1");
             fourth_delay_falls(d);
             // jarr 4 alone would reach the falling fourth delay. The expected count 3 shows that
             // the pass stays below it, so the run goes through.
             d.jarr[0][0] = 4;
         },
         "\n  3 "},
        {"jarr above the start count, kdp at it, check branch 20",
         [](param_desc& d) { branch_20_taps(d, 2, 3, 2); }, with_branch_20},
        {"kdp above the start count, jarr at it, check branch 20",
         [](param_desc& d) { branch_20_taps(d, 2, 2, 7); }, with_branch_20},
        {"jcheck 0: neither jarr nor kdp sets counts",
         [](param_desc& d) {
             // These are the same values that the table refuses with jcheck 1.
             branch_20_taps(d, 2, 3, 3);
             // jcheck is reset after branch_20_taps set it, so kdp 3 and jarr 3 set no count and
             // branch 20 keeps its start count 2.
             d.set("jcheck", "0");
         },
         with_branch_20},
    };
    for (const row& c : rows) {
        // Labels any failure with the row name, since all rows share one loop and one test.
        SCOPED_TRACE(c.name);
        param_desc d;
        c.change(d);
        const run_result r = run_tilmar(d);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The block opens with the marker line and ends at the next dashed line, so a count line
        // that is extra or missing makes the search fail.
        EXPECT_NE(r.tr.find("\n +13+-2-- kpr curr new pol work -2--++\n ==control== " + c.counts + "\n -----"),
                  std::string::npos)
            << r.tr.substr(r.tr.find("kpr curr new pol"), 300);
    }
}

TEST(Run, ParameterFileThatIsADirectory)
{
    for (const char* name : {"tilmard.c", "tilmarpd.c"}) {
        SCOPED_TRACE(name);
        param_desc d;
        const auto dir = test_folder();
        write_file(dir / "tilmard.c", d.main_text());
        write_file(dir / "tilmarpd.c", d.dp_text());
        // The file is replaced by an empty directory of the same name, so the path exists but
        // names no regular file.
        fs::remove(dir / name);
        fs::create_directory(dir / name);
        const run_result r = run_in(dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tilmar: " + std::string(name) + ": is a directory, not a parameter file\n");
        EXPECT_EQ(r.con, "");
        // No transcript exists afterwards, so the refusal came before any output file was created.
        EXPECT_FALSE(fs::exists(dir / "tilmart.c"));
    }
}

TEST(Run, OutputFileThatCannotBeCreated)
{
    param_desc d;
    const auto dir = test_folder();
    write_file(dir / "tilmard.c", d.main_text());
    write_file(dir / "tilmarpd.c", d.dp_text());
    // A directory named tilmart.c makes creating the transcript fail. The expected text ends with
    // the system's message for that error.
    fs::create_directory(dir / "tilmart.c");
    const run_result r = run_in(dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tilmar: cannot create the output file tilmart.c: Is a directory\n");
    EXPECT_EQ(r.con, "");
    // graft.c is absent, so no later output file was created after the failure.
    EXPECT_FALSE(fs::exists(dir / "graft.c"));
}

TEST(Run, MissingOptimiserFile)
{
    param_desc d;
    const auto dir = test_folder();
    write_file(dir / "tilmard.c", d.main_text());
    // Only tilmard.c is written, so tilmarpd.c does not exist.
    const run_result r = run_in(dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tilmar: tilmarpd.c: cannot open the parameter file: No such file or directory\n");
    EXPECT_EQ(r.con, "");
    EXPECT_FALSE(fs::exists(dir / "tilmart.c"));
}

namespace {

// Splits on '\n' and keeps empty pieces: "a\n\nb\n" gives {"a", "", "b", ""}, and a leading
// newline gives an empty first line.
std::vector<std::string> lines_of(const std::string& s)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t p = s.find('\n'); p != std::string::npos; p = s.find('\n', from)) {
        out.push_back(s.substr(from, p - from));
        from = p + 1;
    }
    // Adds the text after the last newline, which is empty when s ends with a newline.
    out.push_back(s.substr(from));
    return out;
}

} // namespace

TEST(Run, TraceAddsToTheTranscriptOnly)
{
    // The same short run with and without the traces: the console and every
    // other file stay the same, and the transcript without traces is the one
    // with traces minus the trace lines.
    param_desc d;
    d.set("ndkdd", "30");
    d.set("nnppmin", "100");
    d.set("nnppend", "161");
    // Index 0 holds the run without traces, index 1 the run with them.
    std::map<std::string, std::string> out[2];
    std::string con[2];
    const auto base = test_folder();
    // Both runs use one description that differs only in nprqq, each in its own subfolder of a
    // single base folder.
    for (int nprqq = 0; nprqq <= 1; ++nprqq) {
        d.set("nprqq", std::to_string(nprqq));
        const auto dir = base / std::to_string(nprqq);
        std::filesystem::create_directories(dir);
        write_file(dir / "tilmard.c", d.main_text());
        write_file(dir / "tilmarpd.c", d.dp_text());
        const run_result r = run_in(dir);
        ASSERT_EQ(r.status, 0) << r.err;
        con[nprqq] = mask(r.con);
        for (const char* name : run_files)
            out[nprqq][name] = mask(read_file(dir / name));
    }
    const std::string con_echo[2] = {"\n  nprqq=0 ", "\n  nprqq=1 "};
    ASSERT_EQ(count_of(con[1], con_echo[1]), 1u);
    // The console echoes nprqq. Swapping the echo of 1 for that of 0 leaves any other difference
    // to fail the comparison.
    con[1].replace(con[1].find(con_echo[1]), con_echo[1].size(), con_echo[0]);
    EXPECT_EQ(con[0], con[1]);
    for (const char* name : run_files) {
        // Every file except the transcript must match byte for byte after masking.
        if (std::string(name) != "tilmart.c") {
            EXPECT_EQ(out[0][name], out[1][name]) << name;
        }
    }

    const std::string& plain = out[0]["tilmart.c"];
    std::string traced = out[1]["tilmart.c"];
    const std::string tr_echo = "\n nprqq=1 1 - registre decoder print, 0 - noprint    ";
    ASSERT_EQ(count_of(traced, tr_echo), 1u);
    // The same swap for the transcript's echo, so the plain lines can be found unchanged in the
    // traced text.
    traced.replace(traced.find(tr_echo), tr_echo.size(),
                   "\n nprqq=0 1 - registre decoder print, 0 - noprint    ");
    // The traces must add more than 10000 bytes.
    EXPECT_GT(traced.size(), plain.size() + 10000);
    // 30 QQ blocks, the same number as the ndkdd set above.
    EXPECT_EQ(count_of(traced, "\n\n   QQ  ========================  coder = "), 30u);
    // Every line of the plain transcript, in order, among the traced lines.
    const auto want = lines_of(plain);
    const auto got = lines_of(traced);
    size_t at = 0;
    // Greedy in-order search: each plain line matches the first equal traced line at or after the
    // last match, and at moves past it. A plain line that repeats therefore needs as many matches,
    // in the same order.
    for (const std::string& line : want) {
        while (at < got.size() && got[at] != line)
            ++at;
        ASSERT_LT(at, got.size()) << "line missing from the traced transcript: " << line;
        ++at;
    }
}

TEST(Run, ReportsAfterARunEndedByTheErrorLimit)
{
    // At 260 per mille the small code leaves errors at once: the error limit
    // ends the run early (no "sum=" line), and the pass still writes its
    // whole report and its "graft.c" line.
    param_desc d;
    // ndkdd caps the symbols at 5000. errlim 20 is expected to end the run before that cap.
    d.set("ndkdd", "5000");
    d.set("errlim", "20");
    d.set("nnppmin", "100");
    d.set("nnppend", "161");
    const run_result r = run_tilmar(d);
    ASSERT_EQ(r.status, 0) << r.err;
    // No "sum=" line on the console marks a run ended early.
    EXPECT_EQ(count_of(r.con, "\n  sum="), 0u);
    const std::string graft = read_file(r.dir / "graft.c");
    // Exactly one result line for 260 per mille in graft.c, the one this pass writes.
    ASSERT_EQ(count_of(graft, "\n new!!->  260 "), 1u) << graft;
    // symbols sent < ndkdd, errors after the last iteration just above the limit
    long sent = 0, before = 0, after = 0;
    char rate[32];
    // sscanf returns how many fields it filled, so 4 means the rate and all three counts were
    // read. %31s keeps the rate within the 32-byte buffer.
    ASSERT_EQ(std::sscanf(graft.c_str(), "\n new!!->  260 %31s %ld %ld %ld", rate, &sent, &before, &after), 4);
    EXPECT_LT(sent, 5000);
    // 21 errors is one more than errlim 20.
    EXPECT_EQ(after, 21);
    // For example, had 4009 symbols been sent, p_dec would be 21 / 4000 = 5.250e-03.
    const double p_dec = 21.0 / (sent - 9);   // the last decision delay is 9
    char want[32];
    // The rate is rounded through float before printing, so the expected digits come from a float
    // value, not from the full double.
    std::snprintf(want, sizeof want, "%8.3e", static_cast<double>(static_cast<float>(p_dec)));
    EXPECT_STREQ(rate, want);
    for (const char* part : {"\n channel  J  sequence form", "\n  -====--  Decoder Line results",
                             " - decoder errors", "\n last threshold errors = 21",
                             "\n -- error places ----------------------",
                             "\n -- error distances----------------------"})
        EXPECT_EQ(count_of(r.tr, part), 1u) << part;
    // The final error count also shows once on the console.
    EXPECT_EQ(count_of(r.con, "\n last threshold errors = 21"), 1u);
    // The transcript still ends with the same closing line as a full run, the text held in
    // written_tr.
    EXPECT_TRUE(ends_with(r.tr, "\n \xe7\xe0\xef\xe8\xf1\xe0\xed\xee - written -  0     0 "));
}
