#include "tilmar/dpsetup.h"

namespace tilmar {

namespace {

// kdpit[n] within the set-up's iteration window; entries beyond the table
// (n = 8000) never are.
bool in_last_iterations(const tilmar_params& p, const dp_state& dp, int n)
{
    if (n < 0 || n >= 8000)
        return false;
    return p.itert - p.shirdiap < dp.kdpit[n] && dp.kdpit[n] <= p.itert;
}

} // namespace

void dp_setup_after_kdp(const tilmar_params& p, dp_state& dp)
{
    dp.kdp[98] = p.ndkdd / 5;
}

void dp_setup_after_nzp(const tilmar_params& p, dp_state& dp)
{
    if (p.bnd1 > p.nk)
        for (int r = 0; r <= 9; ++r)
            for (int c = 0; c <= 97; ++c)
                dp.nzp[100 + 200 * r + c] = -5;
    for (int r = 0; r < 80; ++r) {
        for (int c = 0; c <= 98; ++c)
            dp.kdpit[100 * r + c] = c + 1;
        dp.kdpit[100 * r + 99] = 100 * (r + 1);
    }
}

void dp_setup_marks(const tilmar_params& p, const code_desc& c, dp_state& dp)
{
    // Move the start index forward; a start below 7899 without a match ends
    // at 7899, and the index never leaves the vector (at most 8000).
    int n = dp.inmst;
    for (;;) {
        if (dp.nzp[n] >= 0 && in_last_iterations(p, dp, n))
            break;
        ++n;
        if (n >= 7899)
            break;
    }
    dp.inmst = n > 8000 ? 8000 : n;

    if (p.bnd1 > p.nk)
        for (int r = 0; r <= 3; ++r)
            for (int col = 0; col <= 97; ++col)
                dp.nzp[2300 + 200 * r + col] = -6;
    dp.nzp[98] = -2;
    if (p.jcheck < 1) {
        for (int k = 3000; k <= 3995; ++k)
            dp.nzp[k] = -8;
    } else {
        for (int j = 0; j < 20; ++j)
            for (int i = 0; i < 40; ++i)
                dp.nzp[3000 + 40 * j + i] = c.jarr[i][j];
    }
}

void dp_setup_finish(dp_state& dp)
{
    dp.errbefore = 10000000;
    dp.inm = dp.inmst;
}

} // namespace tilmar
