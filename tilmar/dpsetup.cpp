#include "tilmar/dpsetup.h"
#include "tilmar/kernel/param_vector.h"

namespace tilmar {

namespace {

// kdpit[n] within the set-up's iteration window; entries beyond the table
// (n = 8000) never are.
bool in_last_iterations(const tilmar_params& p, const dp_state& dp, int n)
{
    if (n < 0 || n >= kdp_layout::iteration_entries)
        return false;
    return in_iteration_window(p, dp.kdpit[n]);
}

} // namespace

bool in_iteration_window(const tilmar_params& p, int32_t it)
{
    // 64 bits: any shirdiap (itert - shirdiap may pass 32 bits); 0 or less
    // makes the window empty, itert or more takes every iteration
    return static_cast<int64_t>(p.itert) - p.shirdiap < it && it <= p.itert;
}

void dp_setup_after_kdp(const tilmar_params& p, dp_state& dp)
{
    dp.kdp[kdp_layout::stat_gap_at] = p.ndkdd / 5;
}

void dp_setup_after_nzp(const tilmar_params& p, dp_state& dp)
{
    if (p.bnd1 > p.nk)
        for (int r = 0; r <= 9; ++r)
            for (int c = 0; c <= 97; ++c)
                dp.nzp[kdp_layout::class_one_mark_at(r, c)] = -5;
    for (int n = 0; n < kdp_layout::iteration_entries; ++n)
        dp.kdpit[n] = kdp_layout::iteration_of(n);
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
        if (n >= kdp_layout::start_search_end)
            break;
    }
    dp.inmst = n > kdp_layout::size - 1 ? kdp_layout::size - 1 : n;

    if (p.bnd1 > p.nk)
        for (int r = 0; r <= 3; ++r)
            for (int col = 0; col <= 97; ++col)
                dp.nzp[kdp_layout::late_class_one_mark_at(r, col)] = -6;
    dp.nzp[kdp_layout::stat_gap_at] = -2;
    if (p.jcheck < 1) {
        for (int k = kdp_layout::tap_first; k <= kdp_layout::tap_last; ++k)
            dp.nzp[k] = -8;
    } else {
        for (int j = 0; j < kdp_layout::tap_rows_set_up; ++j)
            for (int i = 0; i < kdp_layout::tap_row; ++i)
                dp.nzp[kdp_layout::tap_count_at(i, j)] = c.jarr[i][j];
    }
}

void dp_setup_finish(dp_state& dp)
{
    dp.errbefore = 10000000;
    dp.inm = dp.inmst;
}

} // namespace tilmar
