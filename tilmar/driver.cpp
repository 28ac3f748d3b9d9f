#include "tilmar/driver.h"

#include "common/clock.h"
#include "common/params.h"
#include "common/run_lock.h"
#include "tilmar/code.h"
#include "tilmar/params.h"
#include "tilmar/pass.h"
#include "tilmar/program.h"
#include "tilmar/reports.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace tilmar {

using mtd::out_both;
using mtd::out_con;
using mtd::out_tr;

namespace {

// The echoes of both parameter files, recorded while the files are read and
// checked, and written out once the output files are open.
struct echo_record {
    char* con_text = nullptr;
    size_t con_len = 0;
    char* tr_text = nullptr;
    size_t tr_len = 0;
    mtd::out_pair out{};

    echo_record()
    {
        out.con = open_memstream(&con_text, &con_len);
        out.tr = open_memstream(&tr_text, &tr_len);
        if (!out.con || !out.tr)
            throw std::runtime_error("cannot allocate the parameter echo buffers");
    }
    // Closes both buffers; false when one of them could not hold its text.
    bool finish()
    {
        mtd::out_close(out, out.con, "the parameter echo");
        mtd::out_close(out, out.tr, "the parameter echo");
        return !mtd::write_failed(out);
    }
    ~echo_record()
    {
        finish();
        std::free(con_text);
        std::free(tr_text);
    }
    echo_record(const echo_record&) = delete;
    echo_record& operator=(const echo_record&) = delete;
};

void elapsed_stamp_both(program& g)
{
    out_both(g.out, " \n  time is       %d s    ", mtd::elapsed_s(g.clk));
}

// Console " \n  time is ...", transcript "\n  time is ...".
void elapsed_stamp_split(program& g)
{
    const int32_t s = mtd::elapsed_s(g.clk);
    out_con(g.out, " \n  time is       %d s    ", s);
    out_tr(g.out, "\n  time is       %d s    ", s);
}

void clock_stamp(program& g)
{
    char text[20];
    mtd::clock_text(text);
    out_both(g.out, "\n   Current time: %.19s\n", text);
}

// What the parameter files give: read and checked before the program's
// large tables are allocated and before any output file is opened.
struct setup_state {
    tilmar_params p;
    code_desc c;
    dp_state dp;
};

// Reads and checks both parameter files, recording their echoes (with the
// adapted tap counts) in rec.
void read_parameters(setup_state& s, echo_record& rec)
{
    mtd::param_file main_file;
    mtd::param_file dp_file;
    mtd::open_param_file(main_file, "tilmard.c");
    mtd::open_param_file(dp_file, "tilmarpd.c");
    const std::string warning = read_param_files(main_file, dp_file, rec.out, s.p, s.c, s.dp);
    if (!warning.empty())
        std::fprintf(stderr, "tilmar: %s\n", warning.c_str());
    out_tr(rec.out, "\n =====================");
    out_tr(rec.out, "\n =====================");
    if (!rec.finish())
        throw std::bad_alloc(); // the echo could not be kept whole
}

struct output_file {
    const char* name;
    FILE* program::*slot;
};

// The output files in the order they are created.
constexpr output_file created_files[] = {
    {"tilmart.c", nullptr},        {"graft.c", &program::graft}, {"graftt.c", &program::graftt},
    {"xdecvt.c", &program::xdecvt}, {"xcmpg.c", &program::xcmpg}, {"xcmp1.c", &program::xcmp1},
    {"Nkdpt.c", &program::nkdpt},   {"xcmp2.c", &program::xcmp2}, {"xcmp3.c", &program::xcmp3},
    {"xferr.c", &program::xferr},
};

FILE*& file_slot(program& g, const output_file& f)
{
    return f.slot ? g.*(f.slot) : g.out.tr;
}

const char* slot_name(program& g, FILE** slot)
{
    for (const output_file& f : created_files)
        if (&file_slot(g, f) == slot)
            return f.name;
    return "an output file";
}

void close_files(program& g)
{
    // Closing order of the run's files.
    FILE** order[] = {&g.out.tr, &g.nkdpt, &g.xcmp1, &g.xcmp2, &g.xcmp3,
                      &g.xferr,  &g.xdecvt, &g.graft, &g.xcmpg, &g.graftt};
    for (FILE** f : order)
        mtd::out_close(g.out, *f, slot_name(g, f));
}

// Flushes every output: what a pass wrote is on the disk (or its failure
// recorded) before the next pass starts.
void flush_files(program& g)
{
    mtd::out_check(g.out, g.out.con, g.out.con_name);
    for (const output_file& f : created_files)
        mtd::out_check(g.out, file_slot(g, f), f.name);
}

// Opens every output file without truncating any; only once all of them
// are open are they truncated.  So an output that cannot be created leaves
// every earlier run's output as it was.  On a failure closes those already
// open and returns false.
bool open_files(program& g)
{
    constexpr int count = sizeof created_files / sizeof created_files[0];
    int fds[count];
    for (int n = 0; n < count; ++n) {
        fds[n] = open(created_files[n].name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fds[n] < 0) {
            std::fprintf(stderr, "tilmar: cannot create the output file %s: %s\n",
                         created_files[n].name, std::strerror(errno));
            for (int m = 0; m < n; ++m)
                close(fds[m]);
            return false;
        }
    }
    bool ok = true;
    for (int n = 0; n < count; ++n) {
        FILE*& slot = file_slot(g, created_files[n]);
        if (ok && ftruncate(fds[n], 0) != 0) {
            std::fprintf(stderr, "tilmar: cannot truncate the output file %s: %s\n",
                         created_files[n].name, std::strerror(errno));
            ok = false;
        }
        slot = ok ? fdopen(fds[n], "w") : nullptr;
        if (ok && !slot) {
            std::fprintf(stderr, "tilmar: cannot open the output file %s: %s\n",
                         created_files[n].name, std::strerror(errno));
            ok = false;
        }
        if (!slot)
            close(fds[n]);
    }
    if (!ok) {
        close_files(g);
        return false;
    }
    g.out.tr_name = "tilmart.c";
    return true;
}

void start_banners(program& g)
{
    out_con(g.out, "\n ==============  start  tilmar d11 v2 ===========================");
    out_tr(g.out, "\n ===========  start  tilmar  d11 v2 ============================");
    clock_stamp(g);
    out_tr(g.out, "\n convolution MTD soft and hard version vessa4\n  with 2 tipes of DP  last corr -    29 10 18  ");
    out_con(g.out, "\n convolution MTD soft and hard version vessa4\n  with 2 tipes of DP  last corr - 29  10 18  ");
}

void replay_echo(program& g, const echo_record& rec)
{
    mtd::out_bytes(g.out, g.out.con, g.out.con_name, rec.con_text, rec.con_len);
    mtd::out_bytes(g.out, g.out.tr, g.out.tr_name, rec.tr_text, rec.tr_len);
}

// One pass at the current threshold; returns true when another pass follows.
bool run_pass(program& g)
{
    out_tr(g.out, "\n ===repeat=====\n====    limit search=%d   =====\n===", g.p.longv);
    out_tr(g.out, "\n ========repeat=======repeat===============================");
    clear_error_places(g.k.cnt);
    out_tr(g.out, "\n ====repeat========\n==========    curr  nnpp=%d   ============\n========", g.p.nnpp);
    out_tr(g.out, "\n ======================================================");
    elapsed_stamp_both(g);
    out_tr(g.out, " \n  kmsh=%d   ", 0);
    pass_schedule(g.out, g.p, g.c);

    pass_body(g);
    pass_reports(g);

    out_tr(g.out, "\n -------------==============----------");
    elapsed_stamp_split(g);
    clock_stamp(g);
    out_tr(g.out, "\n ================");
    flush_files(g);
    if (mtd::write_failed(g.out))
        return false;

    // Repeat decision.  A threshold that would leave 32 bits ends the run.
    const int32_t err_dec = g.k.cnt.last_errors();
    const int64_t next = static_cast<int64_t>(g.p.nnpp) - g.p.nnppmin;
    if (next < INT32_MIN || next > INT32_MAX)
        return false;
    g.p.nnpp = static_cast<int32_t>(next);
    return !(err_dec == 0 || g.dp.endreq || signal_seen() || g.p.nnpp < g.p.nnppend);
}

void end_of_run(program& g)
{
    out_tr(g.out, " \n -------------------------------------- ");
    out_both(g.out, "\n -------------==============----------");
    elapsed_stamp_split(g);
    char text[20];
    mtd::clock_text(text);
    out_con(g.out, "\n   Current time: %.19s\n", text);
    out_tr(g.out, "\n  Current time: %.19s\n", text);
    out_tr(g.out, "\n =============================================");
    out_con(g.out, "\n ================");
    out_tr(g.out, "\n \xe7\xe0\xef\xe8\xf1\xe0\xed\xee - written -  %ld     %ld ", 0L, 0L);
    out_con(g.out, "\n \xe7\xe0\xef\xe8\xf1\xe0\xed\xee - written -  %ld   %ld  ", 0L, 0L);
}

int run_program(program& g, const echo_record& rec)
{
    if (!open_files(g))
        return 2;
    if (g.channel == channel_kind::symmetric)
        out_both(g.out, " channel: symmetric, every symbol in error with probability nnpp/1000 (p-ch), "
                        "error values uniform over 1..NQ-1");
    start_banners(g);
    replay_echo(g, rec);
    while (!mtd::write_failed(g.out) && run_pass(g)) {
    }
    if (!mtd::write_failed(g.out))
        end_of_run(g);
    close_files(g);
    mtd::out_check(g.out, g.out.con, g.out.con_name);
    return mtd::write_failed(g.out) ? 3 : 0;
}

} // namespace

int tilmar_main(const run_options& options)
{
    mtd::guard_std_descriptors();
    int status = 0;
    mtd::run_clock clk;
    mtd::start_clock(clk);
    mtd::run_lock lock;
    if (!mtd::lock_folder(lock, "tilmar"))
        return 2;
    std::unique_ptr<program> g;
    try {
        auto s = std::make_unique<setup_state>();
        echo_record rec;
        read_parameters(*s, rec);
        try {
            g = std::make_unique<program>();
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "tilmar: cannot allocate the working memory (%zu MB)\n",
                         sizeof(program) >> 20);
            return 2;
        }
        g->clk = clk;
        g->channel = options.channel;
        g->p = s->p;
        g->c = s->c;
        g->dp = s->dp;
        g->out.con = stdout;
        s.reset();
        char problem[200];
        try {
            if (prepare_runs(*g, problem, sizeof problem) != nullptr) {
                std::fprintf(stderr, "tilmar: tilmard.c: cannot simulate: %s\n", problem);
                return 2;
            }
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "tilmar: cannot allocate the symbol window for this code\n");
            return 2;
        }
        g->out.progress = &g->k.ctl.progress;
        keyboard_init(g->k.ctl); // interrupt handlers and single-key terminal before any file
        status = run_program(*g, rec);
    } catch (const mtd::param_error& e) {
        std::fprintf(stderr, "tilmar: %s\n", e.what());
        status = 2;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tilmar: out of memory\n");
        status = 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tilmar: %s\n", e.what());
        status = 1;
    }
    if (g) {
        close_files(*g);
        keyboard_restore(g->k.ctl);
        if (mtd::write_failed(g->out)) {
            mtd::report_write_failure(g->out, "tilmar");
            // After SIGHUP the terminal is gone: a failed console is expected
            // then, and the signal's status tells what happened.
            const bool console_only = g->out.fail.name == g->out.con_name;
            status = (console_only && signal_exit_status() != 0) ? signal_exit_status() : 3;
        }
    }
    if (status == 0)
        status = signal_exit_status(); // 128 + the signal after an interrupted run
    return status;
}

} // namespace tilmar
