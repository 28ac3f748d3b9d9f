// Run control: the error limit, the keyboard and the signals.  On a terminal keys are read one at a time without
// echo or line buffering (the signal keys keep working); on a pipe or a file
// a readable byte is a key and the end of the input is none.  The first
// SIGINT, SIGTERM or SIGHUP asks the run to end like the end key; a second one
// flushes the files and exits at once.
#include "tilmar/kernel/control.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

namespace tilmar {

volatile sig_atomic_t signal_state = 0;

namespace {

constexpr int raw_bit = 1 << 16;

void terminal_back()
{
    if (!(signal_state & raw_bit))
        return;
    termios tio;
    if (tcgetattr(STDIN_FILENO, &tio) == 0) {
        tio.c_lflag |= ICANON | ECHO;
        tcsetattr(STDIN_FILENO, TCSANOW, &tio);
    }
}

void on_signal(int sig)
{
    const int s = signal_state;
    if ((s & 0xFF00) == 0) {
        signal_state = (s & raw_bit) | 0x100 | (sig & 0xFF);
        return;
    }
    terminal_back();
    std::fflush(nullptr);
    _exit(128 + (s & 0xFF));
}

void at_exit_restore()
{
    terminal_back();
}

} // namespace

int signal_exit_status()
{
    return signal_seen() ? 128 + (signal_state & 0xFF) : 0;
}

void keyboard_init(control_state& ctl)
{
    if (ctl.kb_ready)
        return;
    ctl.kb_ready = true;
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGHUP);
    sa.sa_flags = SA_RESTART; // output is never cut short; key reads wait in poll()
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr); // a dropped terminal
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &ctl.kb_saved) == 0) {
        termios raw = ctl.kb_saved;
        raw.c_lflag &= ~(ICANON | ECHO); // ISIG stays: Ctrl-C still signals
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
            ctl.kb_raw = true;
            signal_state = signal_state | raw_bit;
            std::atexit(at_exit_restore);
        }
    }
}

void keyboard_restore(control_state& ctl)
{
    if (!ctl.kb_raw)
        return;
    tcsetattr(STDIN_FILENO, TCSANOW, &ctl.kb_saved);
    ctl.kb_raw = false;
    signal_state = signal_state & ~raw_bit;
}

bool key_waiting(control_state& ctl)
{
    if (ctl.kb_pending >= 0)
        return true;
    if (ctl.kb_eof)
        return false;
    pollfd pf = {STDIN_FILENO, POLLIN, 0};
    if (poll(&pf, 1, 0) <= 0)
        return false;
    if (pf.revents & POLLNVAL) {
        ctl.kb_eof = true; // stdin closed
        return false;
    }
    unsigned char c;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) {
        ctl.kb_pending = c;
        return true;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN))
        ctl.kb_eof = true;
    return false;
}

int read_key(control_state& ctl)
{
    if (signal_seen())
        return 'e';
    if (ctl.kb_pending >= 0) {
        const int c = ctl.kb_pending;
        ctl.kb_pending = -1;
        return c;
    }
    if (ctl.kb_eof)
        return -1;
    for (;;) {
        // poll() returns on a signal whatever SA_RESTART says
        pollfd pf = {STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&pf, 1, -1);
        if (signal_seen())
            return 'e';
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (pf.revents & POLLNVAL))
            break;
        unsigned char c;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1)
            return c;
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    ctl.kb_eof = true; // end of the input, a closed stdin or a read error
    return -1;
}

void control_start(control_state& ctl)
{
    ctl.poll_count = 0;
    ctl.end = run_end::complete;
    ctl.stop = false;
    ctl.end_requested = false;
}

bool check_error_limit(control_state& ctl, const counter_state& cnt, const run_plan& plan)
{
    if (plan.errlim < cnt.last_errors()) {
        ctl.stop = true;
        ctl.end = run_end::error_limit;
        return true;
    }
    return false;
}

namespace {

void end_run(control_state& ctl, mtd::out_pair& o)
{
    out_both(o, "\n I go to end");
    ctl.end_requested = true;
    ctl.stop = true;
    ctl.end = run_end::user_end;
}

} // namespace

bool check_signal(control_state& ctl, mtd::out_pair& o)
{
    if (!signal_seen())
        return false;
    // an interrupt ends the run like the end key of the pause
    end_run(ctl, o);
    return true;
}

void poll_keyboard(control_state& ctl, mtd::out_pair& o)
{
    ctl.poll_count += 1;
    if (ctl.poll_count <= 1000)
        return;
    ctl.poll_count = 0;
    if (!key_waiting(ctl))
        return;
    out_con(o, "\n wait for sign");
    out_flush(o); // the prompt on the screen before the key reads
    read_key(ctl);
    bool end = read_key(ctl) == 'e';
    if (!end) {
        end = read_key(ctl) == '9';
        if (!end)
            out_con(o, "\n I  continue");
    }
    if (end)
        end_run(ctl, o);
}

} // namespace tilmar
