// The instruction-set module: names, the widest set, and the requests of
// isa_force and MTD_ISA (never wider than asked, never unusable).
#include "common/gen_fast.h"
#include "common/isa.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using mtd::isa;

namespace {

// The widest usable set at or below s, worked out from isa_usable.
isa expected_at_most(isa s)
{
    isa best = isa::plain;
    for (isa x : mtd::all_isas)
        if (x <= s && mtd::isa_usable(x))
            best = x;
    return best;
}

// isa_probe's answer with MTD_ISA set to value (unset when null).
std::string probe(const char* value)
{
    std::string cmd = value ? std::string("MTD_ISA='") + value + "' " : std::string("env -u MTD_ISA ");
    cmd += "'" ISA_PROBE "' 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return "popen failed";
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f))
        out += buf;
    pclose(f);
    return out;
}

} // namespace

TEST(Isa, NamesAndUsableSets)
{
    for (isa s : mtd::all_isas) {
        isa back = isa::plain;
        ASSERT_TRUE(mtd::isa_from_name(mtd::isa_name(s), back)) << mtd::isa_name(s);
        EXPECT_EQ(back, s);
    }
    isa s = isa::avx2;
    EXPECT_FALSE(mtd::isa_from_name("AVX2", s));
    EXPECT_FALSE(mtd::isa_from_name("", s));
    EXPECT_FALSE(mtd::isa_from_name(nullptr, s));
    EXPECT_EQ(s, isa::avx2);   // left as it was
    EXPECT_TRUE(mtd::isa_usable(isa::plain));
    EXPECT_TRUE(mtd::isa_usable(mtd::isa_widest()));
    EXPECT_EQ(mtd::isa_widest(), expected_at_most(isa::avx512));
#if defined(__x86_64__)
    EXPECT_TRUE(mtd::isa_usable(isa::sse2));
#endif
}

TEST(Isa, ForceNeverWidensNorPicksAnUnusableSet)
{
    for (isa s : mtd::all_isas) {
        SCOPED_TRACE(mtd::isa_name(s));
        mtd::isa_force(s);
        EXPECT_EQ(mtd::isa_best(), expected_at_most(s));
        EXPECT_TRUE(mtd::isa_usable(mtd::isa_best()));
        // The generator's choice follows, with its vectors as the floor.
        const isa g = mtd::gen_fill_set();
        EXPECT_EQ(g, s == isa::plain && mtd::isa_usable(isa::sse2) ? isa::sse2 : mtd::isa_best());
    }
    mtd::isa_unforce();
    EXPECT_TRUE(mtd::isa_usable(mtd::isa_best()));
}

TEST(Isa, EnvironmentVariableAsksForASet)
{
    const std::string widest = std::string(mtd::isa_name(mtd::isa_widest())) + "\n";
    EXPECT_EQ(probe(nullptr), widest);
    EXPECT_EQ(probe("bogus"), widest);   // names no set: ignored, no message
    EXPECT_EQ(probe(""), widest);
    for (isa s : mtd::all_isas)
        EXPECT_EQ(probe(mtd::isa_name(s)), std::string(mtd::isa_name(expected_at_most(s))) + "\n")
            << mtd::isa_name(s);
}
