// Run control: the error limit, the keyboard pause of a run, the stop
// signals and the progress line.  On a terminal keys are read one at a time
// without echo or line buffering; on a pipe or a file a readable byte is a
// key and the end of the input is none.
#pragma once

#include "common/output.h"
#include "common/progress.h"
#include "tilmar/kernel/counters.h"
#include "tilmar/kernel/plan.h"

#include <csignal>
#include <cstdint>
#include <termios.h>

namespace tilmar {

// How the last run ended.
enum class run_end : int32_t {
    complete = 0,      // all ndkdd steps made, finish_run done
    error_limit = 1,   // errlim passed: run ended before a step's information
    user_end = 2,      // the pause was answered with an end key, or a signal came
};

struct control_state {
    int32_t poll_count = 0;      // decoder iterations since the last keyboard poll
    run_end end = run_end::complete;
    bool stop = false;           // the current run ends before its next step
    bool end_requested = false;  // the user asked to end (endreq), in this run

    // ---- keyboard
    bool kb_ready = false;       // handlers installed, terminal prepared
    bool kb_raw = false;         // the terminal is in single-key mode
    bool kb_eof = false;         // stdin has reached its end
    int32_t kb_pending = -1;     // a key seen by the test, not yet read
    termios kb_saved = {};       // terminal settings to restore

    // ---- progress line on a terminal's stderr
    mtd::progress_line progress;
    int32_t pass_count = 0;      // passes started so far
};

// Run start: the keyboard count and the end of the run reset.
void control_start(control_state& ctl);

// The error limit, tested before each step's information: true (and the
// run stopped) once the last iteration's errors pass errlim.
bool check_error_limit(control_state& ctl, const counter_state& cnt, const run_plan& plan);

// A stop signal seen before a step: the run ends like the end key.
bool check_signal(control_state& ctl, mtd::out_pair& o);

// The pause of a run: at the start of every decoder iteration, a key test
// every 1001 iterations; an end answer stops the run and requests the end.
void poll_keyboard(control_state& ctl, mtd::out_pair& o);

// Installs the SIGINT/SIGTERM handlers and puts a terminal on stdin into
// single-key mode (no echo, no line buffering, signal keys kept); once.
void keyboard_init(control_state& ctl);
// Restores the terminal settings changed by keyboard_init.
void keyboard_restore(control_state& ctl);
// True when a key is waiting; never blocks.  On a pipe or file a readable
// byte is a key and the end of the input is none.
bool key_waiting(control_state& ctl);
// Reads one key, blocking; the end of the input counts as a key (-1).
// After a signal it returns 'e' at once.
int read_key(control_state& ctl);
// Signal state (control.cpp): first signal number in the low byte, number
// of signals above it, bit 16 while the terminal is in single-key mode.
extern volatile sig_atomic_t signal_state;

// True once SIGINT or SIGTERM has arrived.
inline bool signal_seen()
{
    return (signal_state & 0xFF00) != 0;
}
// 128 + the first signal's number, or 0 when no signal arrived.
int signal_exit_status();

} // namespace tilmar
