/*
 * Allocates the zeroed symbol planes, releases them (the destructor does this too), and reports
 * phase progress on the optional progress line.
 */
#include "bexlo/planes.h"

namespace bexlo {

namespace {

template <typename E>
E* alloc_plane(int32_t rows, int32_t columns)
{
    // calloc: zero-filled, and pages the run never touches cost no memory.
    return static_cast<E*>(
        std::calloc(static_cast<size_t>(rows) * static_cast<size_t>(columns), sizeof(E)));
}

} // namespace

bool alloc_planes(sim_planes& s, int32_t rows, int32_t nk, int32_t nr)
{
    // Freeing first lets a second allocation reuse the object; free of a null pointer does
    // nothing.
    free_planes(s);
    s.rows = rows;
    s.nk = nk;
    s.nr = nr;
    s.info_sym = alloc_plane<uint8_t>(rows, nk);
    s.recv_info = alloc_plane<int8_t>(rows, nk);
    s.recv_check = alloc_plane<int8_t>(rows, nr);
    s.window = decoder_window{};
    // A single failed plane releases all three.
    if (!s.info_sym || !s.recv_info || !s.recv_check) {
        free_planes(s);
        return false;
    }
    return true;
}

void free_planes(sim_planes& s)
{
    std::free(s.info_sym);
    std::free(s.recv_info);
    std::free(s.recv_check);
    s.info_sym = nullptr;
    s.recv_info = nullptr;
    s.recv_check = nullptr;
    // nk and nr keep their values; only rows is reset.
    s.rows = 0;
}

sim_planes::~sim_planes()
{
    free_planes(*this);
}

void show_phase(const sim_planes& s, const char* phase, int64_t done, int64_t total)
{
    // Returns quietly when no progress line or clock is set, or when no rewrite is due yet.
    if (!s.progress || !s.clk || !mtd::progress_due(*s.progress, *s.clk))
        return;
    mtd::progress_show(*s.progress, *s.clk, "bexlo: %s  %5.1f%%", phase,
                       total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0);
}

} // namespace bexlo
