// The command line of both programs: -h/--help prints the usage, --version
// the version and the build's compiler flags; a program's own run options
// are taken out before (tilmar's --channel), so a run takes no arguments here.
#pragma once

// Where the README lives, for the usage texts (set by the build).
#ifndef MTD_README
#define MTD_README "README.md in the source folder"
#endif

namespace mtd {

// Handles the arguments before anything else happens (no file is opened).
// Returns -1 when the program should run (no arguments), otherwise the exit
// status: 0 after --help or --version (3 when standard output cannot take
// the text), 2 after any other argument (the usage then goes to stderr,
// after the reason and `run_args`, what a run takes).
int handle_args(int argc, char** argv, const char* program, const char* usage,
                const char* run_args = "a run takes no arguments");

// "<program> <version>" and the compiler with its flags.
void print_version(const char* program);

} // namespace mtd
