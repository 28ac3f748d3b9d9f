/*
 * Records the first SIGINT, SIGTERM or SIGHUP for the run to poll through stop_signal; a second
 * one ends the process at once.
 */
#include "common/signals.h"

#include <csignal>
#include <initializer_list>
#include <unistd.h>

namespace mtd {

namespace {

volatile sig_atomic_t first_signal = 0;

void on_stop_signal(int sig)
{
    if (first_signal == 0) {
        first_signal = sig;
        return;
    }
    // _exit is async-signal-safe and skips exit handlers and stdio flushing.
    _exit(128 + first_signal);
}

} // namespace

void catch_stop_signals()
{
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // Each handler blocks all three signals while it runs, so two of them cannot both see
    // first_signal as 0.
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

int stop_signal()
{
    return first_signal;
}

const char* signal_name(int sig)
{
    switch (sig) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal";
    }
}

} // namespace mtd
