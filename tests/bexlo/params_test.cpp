// Reading of "bexlod.c" and the echo of every entry on console and transcript.
#include "bexlo/driver.h"
#include "bexlo/params.h"
#include "bexlo_test_util.h"

using namespace bexlo;
using namespace bexlo_test;

namespace {

// Writes the text as bexlod.c in a scratch folder named after the test, so tests do not share
// files. It then opens that file and reads every entry into p.
void load(bexlo_params& p, const std::string& text, const std::string& test)
{
    const auto path = scratch(test) / "bexlod.c";
    write_text(path, text);
    mtd::param_file pf;
    mtd::open_param_file(pf, path.string());
    read_params(pf, p);
}

} // namespace

TEST(BexloParams, EchoOfACompleteFileOnConsoleAndTranscript)
{
    bexlo_params p;
    load(p, file_entries().text(), "echo");
    // echo_params takes the generator pair as well as the output; the checks after the text show
    // that it also seeds the generators.
    mtd::gen_pair gens;
    capture c;
    // The banners come first, so both expected texts begin with the start lines.
    write_banners(c.out);
    echo_params(p, gens, c.out);
    c.finish();

    // The console echo prints only the names of decp, nmst and nwwb and leaves out the tap table.
    // The transcript below lists the values, five to a line, and the whole table.
    const std::string con =
        "\n ==============  start   bexlo 22 ==========================="
        "\n conv MTD soft bexlo   last corr  22.09.18   "
        "\n  code=101 "
        "\n  kst=-5 "
        "\n  kst1=77 "
        "\n  rti=3 "
        "\n  infind =2    ndkdd=12345 n  iterat=4  nk= 2, nr=1, R=2/3, "
        "\n   AN=2.500000 n  nnmod=-1 "
        "\n decp= "
        "\n nmst= "
        "\n nwwb= "
        "\n lim88=88-free par";
    EXPECT_EQ(c.con, con);

    const std::string tr =
        "\n ============  start  bexlo 22 ========================="
        "\n convolution MTD soft  bexlo   last corr 22.09.18 "
        "\n  --------  code=101  -----------"
        "\n =================================="
        "\n  kst=-5 "
        "\n  kst1=77 "
        "\n  rti=3 "
        "\n  infind =2    ndkdd=12345 "
        "\n  iterat=4  nk= 2, nr=1, R=2/3, "
        "\n  AN=2.500000 "
        "\n  nnmod=-1 "
        "\n ==================================================="
        "\n =============\n==========  AN=2.500000   ============\n============"
        "\n ==========================================================="
        "\n  decp= 1 2 3 4 5 \n  6 7 8 9 10 \n  11 12 13 14 15 \n  16 17 18 19 20 "
        "\n  nmst= 20 19 18 17 16 \n  15 14 13 12 11 \n  10 9 8 7 6 \n  5 4 3 2 1 "
        "\n  nwwb= 0 1 2 0 1 \n  2 0 1 2 0 \n  1 2 0 1 2 \n  0 1 2 0 1 "
        "\n ++++--- kpr  pol total ----++"
        "\n \n 3 0 2 5 0 0 \n 0 0 0 0 0 0 \n 0 0 0 0 0 0 \n 0 0 0 0 0 0 "
        "\n \n 2 1 7 0 0 0 \n 0 0 0 0 0 0 \n 0 0 0 0 0 0 \n 0 0 0 0 0 0 "
        "\n \n 0 0 0 0 0 0 \n 0 0 0 0 0 0 \n 0 0 0 0 0 0 \n 0 0 0 0 0 0 "
        "\n \n 0 0 0 0 0 0 \n 0 0 0 0 0 0 \n 0 0 0 0 0 0 \n 0 0 0 0 0 0 "
        "\n ===  lim88=88  ============-free parameter\n"
        "\n  kpr40=40 "
        "\n ====================== ";
    EXPECT_EQ(c.tr, tr);

    // Start-up seeds: noise_gen a = kst, b = 7799, both masks set.
    EXPECT_EQ(gens.noise_gen.a, -5);
    EXPECT_EQ(gens.noise_gen.b, 7799);
    EXPECT_EQ(gens.noise_gen.mask_a, 0x1FFFFF);
    EXPECT_EQ(gens.info_gen.mask_b, 0x7FFFFFFF);
    EXPECT_EQ(gens.index_mask, 1023);
}

// file_entries holds the table as [i][r][plane - 1], but p.kpr is indexed [plane][i][r], with
// plane 1 the tap count and planes 2..6 the delays. For example, f.kpr[1][0] = {2,1,7,...} puts 1
// into p.kpr[2][1][0]. The value f.kpr[2][1][5] = -7 lands in p.kpr[6][2][1].
TEST(BexloParams, TapTableIsReadAsNinetySixNumbersWhateverNkAndNr)
{
    file_entries f;
    f.nk = "1";
    f.nr = "1";
    f.kpr[3][3][0] = 2;   // a pair the code does not use
    f.kpr[3][3][1] = 11;
    f.kpr[3][3][2] = 49999;
    f.kpr[2][1][5] = -7;  // beyond the tap count: not a delay, not checked
    bexlo_params p;
    load(p, f.text(), "kpr96");
    EXPECT_EQ(p.nk, 1);
    EXPECT_EQ(p.kpr[1][0][0], 3);
    EXPECT_EQ(p.kpr[4][0][0], 5);
    EXPECT_EQ(p.kpr[2][1][0], 1);
    EXPECT_EQ(p.kpr[1][3][3], 2);
    EXPECT_EQ(p.kpr[3][3][3], 49999);
    EXPECT_EQ(p.kpr[6][2][1], -7);
    EXPECT_EQ(p.lim88, 88);   // the read after the table lands on lim88
    EXPECT_EQ(p.kpr40, 40);
    // Planes 0 and 7 and the pairs beyond 0..3 stay 0.
    for (int i = 0; i < 6; ++i)
        for (int r = 0; r < 6; ++r) {
            EXPECT_EQ(p.kpr[0][i][r], 0);
            EXPECT_EQ(p.kpr[7][i][r], 0);
        }
    EXPECT_EQ(p.kpr[1][4][0] + p.kpr[1][0][5], 0);

    mtd::gen_pair gens;
    capture c;
    echo_params(p, gens, c.out);
    c.finish();
    EXPECT_NE(c.tr.find("\n \n 0 0 0 0 0 0 \n 0 0 0 0 0 0 \n 0 0 0 0 0 0 \n 2 11 49999 0 0 0 "
                        "\n ===  lim88=88"),
              std::string::npos)
        << c.tr;
    // With nk 2 and nr 1 the echo shows R=2/3; here nk 1 and nr 1 give R=1/2.
    EXPECT_NE(c.tr.find(" nk= 1, nr=1, R=1/2, "), std::string::npos);
}

// Turning every line end into a tab puts the whole file on one line. AN in exponent form must
// still compare exactly equal to the double literal -2.02.
TEST(BexloParams, EntriesMaySpreadOverLinesAndAnAcceptsAnyDecimalForm)
{
    file_entries f;
    f.AN = "-2.02e0";
    std::string text = f.text();
    // All on one line with tabs instead of line ends.
    for (char& ch : text)
        if (ch == '\n')
            ch = '\t';
    bexlo_params p;
    load(p, text, "oneline");
    EXPECT_EQ(p.AN, -2.02);
    EXPECT_EQ(p.nnmod, -1);
    EXPECT_EQ(p.decp[19], 20);
    EXPECT_EQ(p.kpr40, 40);
}
