// Stop signals of a batch run: the first SIGINT, SIGTERM or SIGHUP is
// recorded and the run ends at its next safe point with its own closing
// line; a second one ends the process at once (status 128 + the first
// signal).
#pragma once

namespace mtd {

// Installs the handlers (once).
void catch_stop_signals();

// The first stop signal received, or 0.
int stop_signal();

// "SIGINT", "SIGTERM", "SIGHUP", or "signal" for any other number.
const char* signal_name(int sig);

} // namespace mtd
