// Coder and decoder speeds: truncating division first, then the factor, in
// 64 bits; "inf" for an interval of 0 ms.
#include "bexlo/timing.h"

#include <gtest/gtest.h>

#include <string>

TEST(BexloSpeed, SpeedTexts)
{
    struct speed_case {
        bool decoder;
        int32_t count;   // inftot, or ndkdd for the decoder
        int64_t ms;
        const char* text;
    };
    const speed_case cases[] = {
        {false, 13950000, 558, "2500000"},      // 13,950,000 / 558 = 25,000, times 100
        {false, 13950000, 559, "2495500"},      // 24,955 after truncation
        {false, 55800000, 1, "5580000000"},     // beyond 32 bits, not wrapped
        {false, 13950000, 0, "inf"},
        {true, 1000000, 2000, "1000000"},       // 2,000,000 symbols in 2000 ms
        {true, 1000000, 3000, "666000"},
        {true, 14300000, 1, "28600000000"},
        {true, 1000, 0, "inf"},
        {true, 0, 5, "0"},
    };
    for (const speed_case& sc : cases) {
        char out[bexlo::speed_text_size];
        if (sc.decoder)
            bexlo::decoder_speed_text(out, sc.count, sc.ms);
        else
            bexlo::coder_speed_text(out, sc.count, sc.ms);
        EXPECT_EQ(std::string(out), sc.text) << sc.count << " in " << sc.ms << " ms";
    }
}
