#include "bexlo/planes.h"

#include <initializer_list>

namespace bexlo {

namespace {

int16_t* alloc_plane(int32_t rows, int32_t columns)
{
    // calloc: zero-filled, and pages the run never touches cost no memory.
    return static_cast<int16_t*>(
        std::calloc(static_cast<size_t>(rows) * static_cast<size_t>(columns), sizeof(int16_t)));
}

} // namespace

bool alloc_planes(sim_planes& s, int32_t rows, int32_t nk, int32_t nr)
{
    free_planes(s);
    s.rows = rows;
    s.nk = nk;
    s.nr = nr;
    s.info_sym = alloc_plane(rows, nk);
    s.recv_sym = alloc_plane(rows, nk);
    s.diff_reg = alloc_plane(rows, nk);
    s.soft_info = alloc_plane(rows, nk);
    s.par_sum = alloc_plane(rows, nr);
    s.synd = alloc_plane(rows, nr);
    s.soft_check = alloc_plane(rows, nr);
    if (!s.info_sym || !s.recv_sym || !s.diff_reg || !s.soft_info || !s.par_sum || !s.synd ||
        !s.soft_check) {
        free_planes(s);
        return false;
    }
    const int64_t n = static_cast<int64_t>(rows) * nk;
    for (int64_t x = 0; x < n; ++x)
        s.soft_info[x] = soft_info_fill;
    // The difference register is first written by the decoder; its pages
    // are brought in here (one zero a page), outside the decoder's time.
    volatile int16_t* const dr = s.diff_reg;
    for (int64_t x = 0; x < n; x += 2048)
        dr[x] = 0;
    return true;
}

void free_planes(sim_planes& s)
{
    for (int16_t** p : {&s.info_sym, &s.recv_sym, &s.diff_reg, &s.soft_info, &s.par_sum, &s.synd,
                        &s.soft_check}) {
        std::free(*p);
        *p = nullptr;
    }
    s.rows = 0;
}

void dump_column(mtd::out_pair& out, const char* con_label, const char* tr_label,
                 const sim_planes& s, const int16_t* plane, int32_t columns)
{
    mtd::out_con(out, "%s", con_label);
    mtd::out_tr(out, "%s", tr_label);
    for (int32_t T = nbeg + dump_first; T < nbeg + dump_first + dump_rows && T < s.rows; ++T)
        mtd::out_both(out, " %d", static_cast<int>(plane[static_cast<int64_t>(T) * columns]));
}

sim_planes::~sim_planes()
{
    free_planes(*this);
}

void show_phase(const sim_planes& s, const char* phase, int64_t done, int64_t total)
{
    if (!s.progress || !s.clk || !mtd::progress_due(*s.progress, *s.clk))
        return;
    mtd::progress_show(*s.progress, *s.clk, "bexlo: %s  %5.1f%%", phase,
                       total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0);
}

} // namespace bexlo
