// Coder and decoder register traces.
#include "fixture.h"

#include "tilmar/kernel/kernel.h"

#include <gtest/gtest.h>

namespace {

// One decision that inverts a right symbol into a wrong one at the last
// iteration: every trace block appears.
std::string wrong_inversion_trace(int nprqq)
{
    // The capture collects the trace text that the function returns once its expectations have
    // run.
    kt::capture cap;
    // One information and one check symbol over NQ = 4, a single tap pair with delays 0 and 2, and
    // decision delay 2, so the step decides row t + 2.
    auto g = kt::make_program(1, 1, 4, {{0, 0, {0, 2}}}, {2}, cap);
    g->p.nprqq = nprqq;
    g->p.nnpp = 9;
    // Only the plan is formed, with no run start, so the rows below are the whole window content
    // the decoder sees.
    kt::form_plan(*g);
    tilmar::kernel& k = g->k;
    // With t = 1000, syndromes of 1 at rows 1000 and 1002, and row 1002 marked as decided, both
    // taps of the pair see a failed check.
    k.win.t = 1000;
    k.win.md2_pos[1002] = 1;
    k.win.synd[1002][0] = 1;
    k.win.synd[1000][0] = 1;
    k.cnt.mc4[0] = 7;
    // The single decode step must change received symbol 0 at row 1002 from 0 to 3 and count that
    // change in mc4[3].
    tilmar::decode_step(kt::decoder_of(*g));
    EXPECT_EQ(k.cnt.mc4[3], 1);
    EXPECT_EQ(k.win.recv_sym[1002][0], 3);
    return cap.transcript();
}

TEST(Trace, DecisionBlocks)
{
    const std::string tr = wrong_inversion_trace(1);
    const std::string head =
        "\n  -=- nmaxgl=1    n88=0    kdp[n88]=0  -XX- n88+200=200, kdp[n88+200]=0  "
        "\n\n QQ  1--nnpp=9 --  decoder before  mc40=7   nk=0  n88=0   ---"
        "\n\n QQ -2=-  njnn2 =2  -=-nvspr2c[0]=0 -=- ==>\n ->   0  1  1"
        "  ||X-=- k=0  n88=0 mc4[0]=7 - Q-checks\n nn   ";
    // Only the opening of the transcript is fixed here; the middle is checked by the v0 row and
    // the end by the tail.
    EXPECT_EQ(tr.substr(0, head.size()), head);
    // rows t..t+51: the components at t and t + 2, slot 1 never written
    std::string v0 = "\n  v0    1  0  1";
    // Columns for rows t, t+1 and t+2 are written out, and 49 zeros follow, giving 52 columns in
    // all.
    for (int d = 3; d <= 51; ++d)
        v0 += "  0";
    EXPECT_EQ(kt::count_of(tr, v0 + " -=-k=0  n88=0 mc4[0]=7 - Q-checks"), 1);
    const std::string tail =
        "\n nn  quantity     1  2"
        "\n xx  values     0  1"
        "\n nn  number -  nmaxgl=2      nmax2=1 "
        "\n ss  values - nvwalue=1      nvwalue2=0 "
        "\n\n  +++++ QQ ready -  results=2 ==>  1  1    - k=0 n88=>0 mc4[0]=7 - Q-checks"
        "\n   T==> results   nmaxgl=2    nmax2=1 nvwalue=1    nprg=0  "
        "\n   -=err-cor=-++++++++++++++++++++++++++++++++++++  "
        "\n\n  +++++++++ curr mc4 befor corr==== 7 0 0 0 0 0 0 0 0 0"
        "\n\n   ===corr====   nmaxgl=2  nmax2=1   nprg=0  mc4[0]=7"
        "\n\n  ==================================================="
        "\n   control-err-result-change - iter+1=1   -++     nvwalue=1 +++  nnpp=9  +++++  "
        "\n   QQ  njnn2-checksin decoder=2 ==>    1    1    k=0 n88 = 0 mc4[0]=7 - Q-checks"
        "\n  +++++ QQ ready -  results=2 ==>    1    1    k=0 n88 = 0 mc4[0]=7 - Q-checks"
        "\n   T==> results   nmaxgl=2    nmax2=1 nvwalue=1    nprg=0   nnpp=9  "
        "\n\n   QQ -=1=-=-=-==-=-> i=0   n3=0   inf=3  mc4[0]=7  \n    0    1    1"
        "\n\n   --err-check-total-++++++++++++++++++++++++++++++++++++  "
        "\n   QQ  njnn2-checksin decoder=2 ==>    1    1 k=0  n88=0 mc4[0]=7 - Q-checks"
        "\n  +++++ QQ ready -  results=2 ==>    1    1 k=0  n88=0 mc4[0]=7 - Q-checks"
        "\n   T==> results   nmaxgl=2    nmax2=1 nvwalue=1    nprg=0   nnpp=9  ";
    // The size check comes first because substr with an unsigned start past the end would throw.
    ASSERT_GE(tr.size(), tail.size());
    EXPECT_EQ(tr.substr(tr.size() - tail.size()), tail);
}

TEST(Trace, OffWritesNothing)
{
    // With nprqq = 0 the same decision writes no trace at all.
    EXPECT_EQ(wrong_inversion_trace(0), "");
}

TEST(Trace, StepLineAndCoder)
{
    kt::capture cap;
    auto g = kt::make_program(1, 1, 4, {{0, 0, {0, 2}}}, {2}, cap);
    g->p.nprqq = 1;
    g->p.infind = 1;
    tilmar::run_start(*g);
    tilmar::run_step(*g);
    tilmar::run_step(*g);
    const std::string tr = cap.transcript();
    std::string zeros;
    // Each register row prints its first value and then 29 zero columns.
    for (int d = 0; d < 29; ++d)
        zeros += "  0";
    const std::string coder2 = "\n  ============  next  new  step=2    ========"
                               "\n\n   QQ  ========================  coder = 2         "
                               "\n i0     1" + zeros + " k=0    mc4[0]=2 - Q-inf"
                               "\n i1     0" + zeros + " k=1    mc4[0]=2 - Q-inf"
                               "\n  v0    1" + zeros + " k=0    mc4[0]=2 - Q-checks"
                               "\n  v1    0" + zeros + " k=1    mc4[0]=2 - Q-checks";
    EXPECT_EQ(kt::count_of(tr, coder2), 1);
    // Each run_step writes one step line and one decision header, so two steps give two of each.
    EXPECT_EQ(kt::count_of(tr, "\n  ============  next  new  step="), 2);
    EXPECT_EQ(kt::count_of(tr, "\n  -=- nmaxgl=1 "), 2);
}

} // namespace
