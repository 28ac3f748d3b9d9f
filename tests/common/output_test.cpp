/*
 * Tests the output pair and the clock helpers. out_both writes to both streams of an out_pair,
 * out_tr only to the transcript and out_con only to the console, and contents reads each temporary
 * file back for comparison. The clock test checks the shape of the 19-character stamp and that a
 * freshly started clock reports no elapsed whole seconds.
 */
#include "common/clock.h"
#include "common/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace mtd;

namespace {

std::string contents(FILE* f)
{
    // The flush pushes buffered output into the file before rewind moves back to the start for
    // reading.
    std::fflush(f);
    std::rewind(f);
    std::string s;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        s += static_cast<char>(c);
    return s;
}

} // namespace

TEST(OutputPair, BothTranscriptOnlyConsoleOnly)
{
    FILE* con = std::tmpfile();
    FILE* tr = std::tmpfile();
    out_pair o{con, tr};
    out_both(o, "\n  kst=%ld ", 12L);
    out_tr(o, " tr %d", 1);
    out_con(o, " con %5.2f", 0.0);
    // The Windows-1251 bytes of a Cyrillic text pass through unchanged.
    out_both(o, "\n \xe7\xe0\xef\xe8\xf1\xe0\xed\xee - written -  %ld     %ld ", 0L, 0L);
    // The console lacks " tr 1" and the transcript lacks " con  0.00"; %5.2f pads 0.0 to " 0.00".
    EXPECT_EQ(contents(con), "\n  kst=12  con  0.00\n \xe7\xe0\xef\xe8\xf1\xe0\xed\xee - written -  0     0 ");
    EXPECT_EQ(contents(tr), "\n  kst=12  tr 1\n \xe7\xe0\xef\xe8\xf1\xe0\xed\xee - written -  0     0 ");
    std::fclose(con);
    std::fclose(tr);
}

TEST(Clock, StampTextAndElapsed)
{
    // Room for the 19 stamp characters plus the terminating NUL.
    char text[20];
    clock_text(text);
    EXPECT_EQ(std::string(text).size(), 19u);
    EXPECT_EQ(text[3], ' ');
    EXPECT_EQ(text[13], ':');
    run_clock c;
    start_clock(c);
    EXPECT_GE(elapsed_ms(c), 0);
    EXPECT_EQ(elapsed_s(c), 0);
}
