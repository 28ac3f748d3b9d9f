// The end-of-pass reports: spectra ("Nkdpt.c") and result reports
// ("graft.c", "graftt.c", console, transcript), compared byte for byte.
#include "tilmar/reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace tilmar;

namespace {

// An in-memory FILE from POSIX open_memstream. buf and len hold the final text only after fclose,
// so close reads them after closing and then frees the buffer.
struct captured_file {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = nullptr;
    void open() { f = open_memstream(&buf, &len); }
    std::string close()
    {
        std::fclose(f);
        f = nullptr;
        std::string s(buf, len);
        std::free(buf);
        buf = nullptr;
        return s;
    }
};

// The five report outputs, in the order run fills them.
struct report_texts {
    std::string con, tr, nkdpt, graft, graftt;
};

std::string repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// Each value is right-aligned in 7 columns, as in the report tables: 25 gives five spaces followed
// by 25.
std::string seven(std::initializer_list<int> v)
{
    std::string s;
    char b[16];
    for (int x : v) {
        std::snprintf(b, sizeof b, "%7d", x);
        s += b;
    }
    return s;
}

bool has(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

bool ends_with_check(const std::string& s, const std::string& tail)
{
    // The size check comes first, so compare never gets a start position past the end.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One program object is shared by all tests in the suite. SetUp resets every field the reports
// read, so a change made in one test does not reach the next.
class Reports : public ::testing::Test {
protected:
    static std::unique_ptr<program> shared;

    static void SetUpTestSuite() { shared = std::make_unique<program>(); }
    static void TearDownTestSuite() { shared.reset(); }

    // Bound when each fixture is constructed, after SetUpTestSuite has created the shared object.
    program& g = *shared;

    // A pass of a code with nk = 2, nr = 1, itert = 3 and small counters.
    void SetUp() override
    {
        // Fresh default parameters. Fresh code_desc and dp_state values are built on the heap and
        // then copied into g.
        g.p = tilmar_params{};
        auto c = std::make_unique<code_desc>();
        g.c = *c;
        auto dp = std::make_unique<dp_state>();
        g.dp = *dp;
        kernel& k = g.k;
        // Every counter array is zeroed over counter_size entries before the pass values below are
        // set.
        for (int32_t* a : {k.cnt.mc4, k.cnt.mcis4, k.cnt.mcpis4, k.cnt.ms4, k.cnt.rc_count, k.cnt.errflow})
            std::fill(a, a + counter_size, 0);
        for (auto& row : k.cnt.err_at)
            std::fill(std::begin(row), std::end(row), 0);
        std::fill(std::begin(k.cnt.err_place), std::end(k.cnt.err_place), 0);
        std::fill(std::begin(k.cnt.err_dist), std::end(k.cnt.err_dist), 0);
        k.cnt.err_slot = 1;
        k.cnt.wdist = 0;
        k.src.info_total = 0;
        k.dec.last_vote_entries = 0;

        g.p.nk = 2;
        g.p.nr = 1;
        g.p.itert = 3;
        // Runs after itert is set and before the counters below are filled, so these values are
        // the ones the reports see.
        counters_start(k.cnt, g.p.itert); // as at a run start: the last iteration's entry
        g.p.nnpp = 260;
        g.p.md2l = 50;
        g.p.N2 = 100;
        g.c.kpr[1][0][0] = 3;
        g.c.kpr[1][1][0] = 2;
        g.c.start_weight[0] = 3;
        g.c.start_weight[1] = 4;
        g.c.npdcr[1] = 10;
        g.c.npdcr[2] = 20;
        g.c.npdcr[3] = 30;
        g.dp.errbefore = 10000000;
        g.dp.kdp[98] = 20000;
        g.dp.inm = 1;
        // mc4[0] is the 100000 that both rates divide by. mc4[1] = 25 gives the channel rate, and
        // mc4[5] = 5 gives the decoder rate.
        k.cnt.mc4[0] = 100000;
        k.cnt.mc4[1] = 25;
        k.cnt.mc4[2] = 31;
        k.cnt.mc4[3] = 9;
        k.cnt.mc4[4] = 7;
        k.cnt.mc4[5] = 5;
        k.cnt.mcis4[0] = 30;
        k.cnt.mcis4[3] = 16;
        k.cnt.mcis4[4] = 9;
        k.cnt.mcis4[5] = 5;
        k.cnt.mcpis4[0] = 28;
        k.cnt.mcpis4[3] = 15;
        k.cnt.mcpis4[4] = 8;
        k.cnt.mcpis4[5] = 5;
        k.cnt.ms4[2] = 40;
        k.cnt.ms4[3] = 12;
        k.cnt.ms4[4] = 8;
        k.cnt.ms4[5] = 6;
        k.cnt.errflow[3] = 20;
        k.cnt.errflow[4] = 11;
        k.cnt.errflow[5] = 5;
        k.cnt.rc_count[3] = 4;
        k.cnt.rc_count[4] = 3;
        k.cnt.rc_count[5] = 2;
        // err_at[k][l] appears in column k of the Line l + 1 row of the line results.
        k.cnt.err_at[3][0] = 6;
        k.cnt.err_at[3][1] = 3;
        k.cnt.err_at[5][1] = 5;
        k.cnt.wdist = 77;
        k.src.info_total = 123456;
    }

    template <class F>
    report_texts run(F report)
    {
        captured_file con, tr, nk, gr, gt;
        for (captured_file* f : {&con, &tr, &nk, &gr, &gt})
            f->open();
        g.out.con = con.f;
        g.out.tr = tr.f;
        g.nkdpt = nk.f;
        g.graft = gr.f;
        g.graftt = gt.f;
        report(g);
        g.out.con = stdout;
        g.out.tr = g.nkdpt = g.graft = g.graftt = nullptr;
        return {con.close(), tr.close(), nk.close(), gr.close(), gt.close()};
    }
    report_texts results() { return run(result_report); }
    report_texts spectra() { return run(spectra_report); }
};

std::unique_ptr<program> Reports::shared;

} // namespace

TEST_F(Reports, CounterTablesForThreeIterations)
{
    const report_texts r = results();
    // Console table: rows of itert + 4 = 7 values.
    EXPECT_TRUE(has(r.con, seven({100000, 25, 31, 9, 7, 5, 0}) + " - decoder errors\n" +
                               seven({30, 0, 0, 16, 9, 5, 0}) + "-threshold inversions\n" +
                               seven({28, 0, 0, 15, 8, 5, 0}) + " - good decisions\n" +
                               seven({0, 0, 40, 12, 8, 6, 0}) + " - syndrom weights\n\n\n\n decoder result   p = 5.003002e-05"
                               "\n delta errores==> 26   -=-  decoder result    p = 5.003002e-05   p-ch=260"))
        << r.con;
    // Transcript table.
    const std::string zero = seven({0, 0, 0, 0, 0, 0, 0});
    const std::string stars = "\n " + std::string(89, '*');
    // The errflow row shows errflow[3..5] in its columns 4..6.
    EXPECT_TRUE(has(r.tr, "\n" + seven({0, 0, 0, 20, 11, 5, 0}) + " - errflow" + stars + "\n" +
                              seven({100000, 25, 31, 9, 7, 5, 0}) + " - decoder errors" + stars + "\n" +
                              seven({30, 0, 0, 16, 9, 5, 0}) + " - threshold inversions   mcis4[\n" +
                              seven({28, 0, 0, 15, 8, 5, 0}) + " - good decisions   mcpis4[ \n" + zero +
                              " - \xef\xe0\xea\xe5\xf2 \xe4\xee\n" + zero +
                              " - \xef\xe0\xea\xe5\xf2 \xef\xee\xf1\xeb\xe5\n" + zero + " -  own packet work \n" +
                              seven({0, 0, 40, 12, 8, 6, 0}) + " - syndrom weights   ms4[    \n" + zero +
                              " - curr inf before  md2 work \n" + zero + " - end result after  md2 work "
                              "\n delta errores==> 26   -=-  decoder result    p = 5.003002e-05    p-ch=260/1000"))
        << r.tr;
    // Line results, places and rc values.
    EXPECT_TRUE(has(r.tr, "\n  -====--  Decoder Line results     --===============-------        \n     \n  " +
                              seven({0, 0, 0, 6, 0, 0, 0}) + " - Line - 1\n  " + seven({0, 0, 0, 3, 0, 5, 0}) +
                              " - Line - 2\n\n  ----"))
        << r.tr;
    // The places come from npdcr[1..3] and the rc values from rc_count[3..5], one column per
    // iteration.
    EXPECT_TRUE(has(r.tr, "\n nnpp=260 -- \n  iteration number=>" + seven({1, 2, 3}) + "\n                    " +
                              seven({10, 20, 30}) + " - decoder places\n                     " +
                              seven({4, 3, 2}) + " - rc values"))
        << r.tr;
    EXPECT_TRUE(has(r.con, seven({1, 2, 3}) + seven({100000, 25, 31, 9, 7, 5, 0})));
}

TEST_F(Reports, RatesAndSummaryLines)
{
    // p_ch = 25 / 100000; p_dec = 5 / (100000 - 2 x 30).
    const report_texts r = results();
    // 25 / 100000 = 2.500000e-04. The decoder rate is 5 / 99940 = 5.003002e-05.
    EXPECT_TRUE(has(r.con, "\n L code parity control  N2 = 100   \n channel error   p = 2.500000e-04"));
    EXPECT_TRUE(has(r.tr, "\n L code parity control  N2 = 100    md2 code loses = -0.043648   "
                          "\n channel  J  sequence form"));
    EXPECT_TRUE(has(r.tr, "\n total inf 1- 123456\n decoder result   p = 5.003002e-05    Q=0"
                          "----======---- last threshold errors = 5 \xec\xee\xe4\xe5\xec =>=> 20000"
                          "\n iteration number=>"))
        << r.tr;
    EXPECT_TRUE(has(r.con, "  total inf 1- 123456\n decoder result   p = 5.003002e-05  MQ=0 last threshold errors = 5"));
    // The graft line holds nnpp, the decoder rate, mc4[0], mc4[4], mc4[5], wdist and itert.
    EXPECT_EQ(r.graft, "\n new!!->  260 5.003e-05 100000 7 5  wdist=77  itert=3");
    // One line per iteration, numbered from 0, with the places npdcr[1..3].
    EXPECT_EQ(r.graftt, "\n check iteration  places "
                        "\n ----------- itert=0  ---place=10  -------- "
                        "\n ----------- itert=1  ---place=20  -------- "
                        "\n ----------- itert=2  ---place=30  -------- "
                        "\n  0.00  5.003e-05 100000 7 5  wdist=77 ");
    EXPECT_TRUE(has(r.tr, "\n - 555 - p=ch=260/1000  -=-  5.003e-05 100000 7 5  wdist=77 "));
    EXPECT_TRUE(has(r.con, "\n   - 777 -  0.00  5.003e-05 100000 7 5  wdist=77  decoder result   p = 5.003002e-05"
                           "\n   444         "));
    EXPECT_TRUE(has(r.tr, "\n   wdist= 77 - code (sost  or hard) weght of difference\n   new problem sums  " +
                              repeat("\n   " + repeat("        0", 10), 6) +
                              "\n threshold total work- 0\n last threshold errors = 5 \xec\xee\xe4\xe5\xec - = - 20000"
                              "\n decoder result   p = 5.003002e-05    Q=0\n -- error places"))
        << r.tr;
    EXPECT_TRUE(has(r.con, "\n            \n\n  wdist= 77 - code (sost  or hard) weght of difference"
                           "\n threshold total work - 0\n last threshold errors = 5"
                           "\n decoder result   p = 5.003002e-05  MQ=0"));
}

// The four printed values match 10 log10((N2 - 1) / N2). For example, N2 = 2 gives 10 log10(0.5) =
// -3.010300, N2 = 1 gives log10(0) = -inf, and N2 = 0 gives nan.
TEST_F(Reports, Md2LossValues)
{
    const struct {
        int32_t N2;
        const char* text;
    } rows[] = {{100, "-0.043648"}, {20, "-0.222764"}, {2, "-3.010300"}, {1, "-inf"}};
    for (const auto& row : rows) {
        char b[32];
        std::snprintf(b, sizeof b, "%f", static_cast<double>(md2_loss(row.N2)));
        EXPECT_EQ(std::string(b), row.text) << row.N2;
    }
    EXPECT_TRUE(std::isnan(md2_loss(0)));
}

// With no symbols, the channel rate is 0 / 0 and prints as nan. The decoder rate is printed as
// computed even when negative: 3 / -60 = -5.000e-02.
TEST_F(Reports, RatesWithoutSymbolsAreIeeeValues)
{
    g.k.cnt.mc4[0] = 0;
    g.k.cnt.mc4[1] = 0;
    g.k.cnt.mc4[5] = 3;
    const report_texts r = results();
    const size_t at = r.con.find("\n channel error   p = ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(r.con.substr(at, 30).find("nan"), std::string::npos) << r.con.substr(at, 30);
    // 3 errors over 0 - 2 x 30 decided symbols.
    EXPECT_TRUE(has(r.graft, " new!!->  260 -5.000e-02 0 7 3"));
}

// The transcript marks the changes only for inm in 3000..3989, so the rows test both edges. The
// console marks them for every inm.
TEST_F(Reports, ChangesRezOnlyForTapCountIndexes)
{
    const struct {
        int inm;
        bool in_transcript;
    } rows[] = {{2999, false}, {3000, true}, {3989, true}, {3990, false}};
    for (const auto& row : rows) {
        g.dp.inm = row.inm;
        const report_texts r = results();
        EXPECT_EQ(has(r.tr, "\n +XX+--- kpr result pol choose ----++\n CHANGES REZ \n  3  2 "), row.in_transcript)
            << row.inm;
        EXPECT_EQ(has(r.tr, "\n +XX+--- kpr result pol choose ----++\n  3  2 "), !row.in_transcript) << row.inm;
        EXPECT_TRUE(has(r.con, "\n +XX+--- kpr result pol choose  ----++\n CHANGES REZ\n  3  2 ")) << row.inm;
    }
    // g.dp.inm is left at 3990 from the last row. The weights lines show the new W from plane 1 of
    // c->kpr (3, 2) and the start W from start_weight (3, 4).
    const report_texts r = results();
    EXPECT_TRUE(has(r.tr, "\n -=-=-=-=-  INF  result pol weights    -=-=-===-=-=- p-ch=260/1000"
                          "\n ------ i=1 ======new W=3   == start W=3 \n ------ i=2 ======new W=2   == start W=4 "
                          "\n -=-=-=-=-  INF  Weight  spectre  -=-=33-===-=-=-"));
    EXPECT_TRUE(has(r.con, "\n  --------- i=1 ======new W=3\n  --------- i=2 ======new W=2"));
}

// Places and distances are printed for slots from 1 in whole lines of 40, with 0 in unused slots.
// That makes err_slot / 40 + 1 lines: 39 gives 1, 40 gives 2, 999 gives 25.
TEST_F(Reports, ErrorPlacesInWholeLinesOf40)
{
    const struct {
        int err_slot;
        int lines;
    } rows[] = {{1, 1}, {39, 1}, {40, 2}, {999, 25}};
    for (const auto& row : rows) {
        g.k.cnt.err_slot = row.err_slot;
        for (int s = 1; s <= 999; ++s) {
            g.k.cnt.err_place[s] = s <= row.err_slot ? 1000 + s : 0;
            g.k.cnt.err_dist[s] = s <= row.err_slot ? 1 : 0;
        }
        const report_texts r = results();
        std::string places = "\n -- error places ----------------------";
        std::string dists = "\n -- error distances----------------------";
        std::string con_places, con_dists;
        for (int l = 0; l < row.lines; ++l) {
            std::string p = "\n  ", d = "\n  ";
            for (int s = 40 * l + 1; s <= 40 * l + 40; ++s) {
                p += " " + std::to_string(s <= row.err_slot ? 1000 + s : 0);
                d += s <= row.err_slot ? " 1" : " 0";
            }
            places += p;
            dists += d;
            con_places += p;
            con_dists += d;
        }
        EXPECT_TRUE(has(r.tr, places + dists + "\n ------------------------------------------")) << row.err_slot;
        EXPECT_TRUE(ends_with_check(r.con, con_places + con_dists)) << row.err_slot;
    }
}

// Below 16 vote entries the heading is followed directly by the dashes. At 16, eight blocks
// follow, for W = 1, 3, ..., 15, each with eight rows.
TEST_F(Reports, DetailedDistributionOnlyForSixteenVoteEntries)
{
    const std::string head = "\n  -   detailed  inn symbol distribution";
    g.k.dec.last_vote_entries = 15;
    report_texts r = results();
    EXPECT_TRUE(has(r.tr, head + "\n -----------------\n   wdist="));

    g.k.dec.last_vote_entries = 16;
    r = results();
    const std::string zero = seven({0, 0, 0, 0, 0, 0, 0});
    std::string blocks = head + "\n iteration number=>" + seven({1, 2, 3});
    for (int w = 1; w <= 15; w += 2) {
        blocks += "\n\n-----------  W=" + std::to_string(w) + " \n iteration number=>" + seven({1, 2, 3}) + "\n" +
                  zero + "--- N curr rc   --- " + std::to_string(w) + " ";
        for (const char* label : {"--- errflow ---  ", "--- result ---  ", "--=- tot changes -=-  ",
                                  "---good changes--  ", "--- bad changes--  ", "--- isa    before--  ",
                                  "--- isa   after  --  "})
            blocks += "\n" + zero + label;
    }
    EXPECT_TRUE(has(r.tr, blocks + "\n -----------------\n   wdist=")) << r.tr.substr(r.tr.find(head), 600);
    // Q shows the vote entry count: 16 here and 0 in the default pass.
    EXPECT_TRUE(has(r.tr, "\n decoder result   p = 5.003002e-05    Q=16"));
}

TEST_F(Reports, SpectraSummaryAndTapCounts)
{
    g.k.cnt.mc4[5] = 5;
    const report_texts r = spectra();
    // rfind from position 0 can only match at the start, so this checks that the transcript begins
    // with the text. final p_dec is 25 / 100000.
    EXPECT_EQ(r.tr.rfind(
                  "\n -=-=-=-=- final print p-ch=260  -=- itert=3  -=--"
                  "\n -=-=-=-=- before=10000000  -=- new result=5  -=- "
                  "\n -=-=-=-=- final p_dec=0.000250  -=- itert=3  -=- \n - decoder with  3   iterations"
                  "\n ===--------results----------------===="
                  "\n ------- KDP spectre start ----------------------nnpp=260 -------\n"
                  "\n -2-CHANGES POL RESULTS -2- \n -22-CHANGES POL RESULTS -22- \n  3 2"
                  "\n \n ------------KPR weghts end---------------nnpp=260 -------\n"
                  "\n \n -----------------KDP spectre end-----------------------nnpp=260 -------\n"
                  "\n ++++--- kpr  pol total ----++"),
              0u)
        << r.tr.substr(0, 700);
    EXPECT_EQ(r.con, "\n -------- KDP spectre start ------------------nnpp=260 -------\n");
    // The spectra file is compared up to the first indented line after "weghts end", where the
    // listing of the marks begins.
    EXPECT_EQ(r.nkdpt.substr(0, r.nkdpt.find("\n  ", r.nkdpt.find("weghts end"))),
              "\n ------- KDP spectre start ------------------------nnpp=260 -------\n"
              "\n \n -----------------KDP spectre end------------------------nnpp=260 -------\n"
              "\n \n -----------------KPR weghts start-----------------nnpp=260 -------\n"
              "\n CHANGES POL RESULTS \n  3 2"
              "\n \n -----------------KPR weghts end-----------------------nnpp=260 -------\n");
}

// The marks nzp[0..7999] are printed in 320 lines of 25, which is 8000 values. Each line splits
// into groups of 5 separated by four spaces, and a blank indented line follows every four lines,
// so each block holds 100 values. %2d prints -3 as "-3" and 1 as " 1".
TEST_F(Reports, MarkSpectreLayout)
{
    for (int n = 0; n < 8001; ++n)
        g.dp.nzp[n] = n % 7 - 3;
    g.dp.nzp[98] = -2;
    g.dp.nzp[7999] = 12;
    g.dp.nzp[8000] = 99;   // not shown
    const report_texts r = spectra();
    const size_t from = r.nkdpt.find("weghts end");
    const size_t start = r.nkdpt.find("\n  ", from);
    const size_t end = r.nkdpt.find("\n \n -----------------NZP spectre end--------------------nnpp=260 -------\n");
    ASSERT_NE(end, std::string::npos);
    const std::string marks = r.nkdpt.substr(start, end - start);
    std::string expected;
    char b[8];
    for (int line = 0; line < 320; ++line) {
        if (line % 4 == 0 && line > 0)
            expected += "\n  ";
        expected += "\n  ";
        for (int v = 0; v < 25; ++v) {
            if (v > 0 && v % 5 == 0)
                expected += "    ";
            std::snprintf(b, sizeof b, "%2d ", g.dp.nzp[25 * line + v]);
            expected += b;
        }
    }
    // The first 25 marks, n mod 7 - 3 for n = 0..24.
    const std::string first_line = std::string("\n  ") + "-3 -2 -1  0  1 " + "    " + " 2  3 -3 -2 -1 " + "    " +
                                   " 0  1  2  3 -3 " + "    " + "-2 -1  0  1  2 " + "    " + " 3 -3 -2 -1  0 ";
    EXPECT_EQ(marks.substr(0, first_line.size() + 3), first_line + "\n  ");
    EXPECT_EQ(marks, expected);
    // Values 95..99 (98 marked -2) end the 4th line; a blank line follows.
    EXPECT_NE(marks.find(" 1  2  3 -2 -2 \n  \n  "), std::string::npos);
    EXPECT_TRUE(has(r.tr, "\n \n -----------------KDP spectre end-----------------------nnpp=260 -------\n"));
}

// The table lists pairs i = 0..39 and j = 0..19, each row holding planes 1..17 of c->kpr. Pair
// (39, 19) shows the planes 2, 4, 9 set here, and pairs (0, 0) and (1, 0) show the counts 3 and 2
// from SetUp.
TEST_F(Reports, TapTablesOf40By20)
{
    g.c.kpr[1][39][19] = 2;
    g.c.kpr[2][39][19] = 4;
    g.c.kpr[3][39][19] = 9;
    g.c.kpr[1][0][20] = 5;   // check branch 20 is never shown
    const report_texts r = spectra();
    std::string table;
    for (int i = 0; i < 40; ++i) {
        table += "\n ";
        for (int j = 0; j < 20; ++j) {
            table += "\n ";
            const char* row = "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ";
            if (i == 0 && j == 0)
                row = "3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ";
            if (i == 1 && j == 0)
                row = "2 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ";
            if (i == 39 && j == 19)
                row = "2 4 9 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ";
            table += row;
        }
    }
    EXPECT_TRUE(ends_with_check(
        r.nkdpt, "\n \n -----------------kpr spectre  new start-------------------nnpp=260 -------\n" + table +
                     "\n \n -----------------kpr spectre  new  end------------------------nnpp=260 -------\n"));
    // In the transcript the kpr heading appears once before the start line of the table and again
    // right after it.
    EXPECT_TRUE(ends_with_check(
        r.tr, "\n ++++--- kpr  pol total ----++"
              "\n \n -----------------kpr spectre  new start----------------------nnpp=260 -------\n"
              "\n ++++--- kpr  pol total ----++" +
                  table + "\n \n -----------------kpr spectre  new  end------------------------nnpp=260 -------\n"));
}
