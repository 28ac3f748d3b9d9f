// Small hand-made programs for the kernel tests: a heap-allocated program
// with a given code, captured console and transcript texts.
#pragma once

#include "../support/out_capture.h"

#include "tilmar/kernel/kernel.h"
#include "tilmar/pass.h"
#include "tilmar/program.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace kt {

// Console and transcript written to memory.
using capture = mtd_test::out_capture;

struct pair_taps {
    int i, j;
    std::vector<int> delays;
};

// A program with nk x nr branches over NQ, the given taps, itert iterations
// at the given delays (weights kdp[k] = 0, margins 0), no channel errors,
// information mode 3, long runs.  Outputs go to cap.
inline std::unique_ptr<tilmar::program> make_program(int nk, int nr, int nq,
                                                     std::initializer_list<pair_taps> taps,
                                                     std::vector<int> delays, capture& cap)
{
    auto g = std::make_unique<tilmar::program>();
    tilmar::tilmar_params& p = g->p;
    p.nk = nk;
    p.nr = nr;
    p.NQ = nq;
    p.itert = static_cast<int32_t>(delays.size());
    p.kst = 1;
    p.kst1 = 1;
    p.vartotssc = 0;
    p.nopt = 1;
    p.nabc = 1;
    p.nnpp = 0;
    p.infind = 3;
    p.ndkdd = 1000;
    p.errlim = 1000000;
    p.md2l = 50;
    p.mbmod = 0;
    p.wcp = 1;
    p.ndlt = 4; // excluded check branches at kdp[20 + k] and kdp[120 + k]
    p.vardist = 1;
    p.wvar2 = 1;
    p.vbdp = 0;
    p.itert = static_cast<int32_t>(delays.size());
    int maxd = 0;
    for (const pair_taps& pt : taps) {
        g->c.kpr[1][pt.i][pt.j] = static_cast<int32_t>(pt.delays.size());
        for (size_t q = 0; q < pt.delays.size(); ++q) {
            g->c.kpr[2 + q][pt.i][pt.j] = pt.delays[q];
            if (pt.delays[q] + 1 > maxd)
                maxd = pt.delays[q] + 1;
        }
    }
    g->c.length = maxd;
    g->c.npdcr[0] = 1;
    for (size_t k = 0; k < delays.size(); ++k)
        g->c.npdcr[k + 1] = delays[k];
    g->c.slide_len = 2 * (119002 - maxd) - (delays.empty() ? 0 : delays.back());
    tilmar::window_layout(g->k.win, nk > nr ? nk : nr);
    g->out = cap.out;
    mtd::start_clock(g->clk);
    return g;
}

// stdin reads the given bytes for the lifetime of the object.
struct scripted_stdin {
    int saved = -1;
    explicit scripted_stdin(const std::string& keys)
    {
        char path[] = "/tmp/tilmar_keys_XXXXXX";
        const int fd = mkstemp(path);
        EXPECT_EQ(write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        lseek(fd, 0, SEEK_SET);
        unlink(path);
        saved = dup(0);
        dup2(fd, 0);
        close(fd);
    }
    ~scripted_stdin()
    {
        dup2(saved, 0);
        close(saved);
    }
};

// The J = 6 self-orthogonal rate 1/2 code with delays 0 1 4 10 18 23.
inline std::unique_ptr<tilmar::program> make_j6(capture& cap, std::vector<int> delays)
{
    return make_program(1, 1, 2, {{0, 0, {0, 1, 4, 10, 18, 23}}}, delays, cap);
}

// The run plan from the program's parameters, code and kdp (as at a run
// start); call again after changing them.
inline void form_plan(tilmar::program& g)
{
    tilmar::form_run_plan(g.k.plan, g.p, g.c, g.dp.kdp);
}

// The stage structs a decision works on.
inline tilmar::decoder_io decoder_of(tilmar::program& g)
{
    return {g.k.dec, g.k.win, g.k.cnt, g.k.ctl, g.k.plan, g.out};
}

// Counts of text occurrences.
inline int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace kt
