#pragma once

namespace bexlo {

// Runs the whole program in the working directory; returns the exit status.
int bexlo_main();

} // namespace bexlo
