// The output pair of a program: the console (stdout) and the transcript file.
// Every text is a printf format; most lines go to both, some to one only.
//
// Write failures: every write through these functions is checked.  The
// first failing write (or flush, or close) is recorded in the pair's
// write_failure with the file's name and the system's reason; later writes
// change nothing there.  The drivers test write_failed() at the places where
// a run can stop and end with exit status 3.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace mtd {

struct progress_line;

// The first write failure of a program: which file, and errno.
struct write_failure {
    const char* name = nullptr;   // null while every write succeeded
    int err = 0;
};

struct out_pair {
    out_pair() = default;
    out_pair(FILE* console, FILE* transcript) : con(console), tr(transcript) {}

    FILE* con = stdout;       // console
    FILE* tr = nullptr;       // transcript; writes to it are skipped while null
    const char* con_name = "standard output";
    const char* tr_name = "the transcript";
    write_failure fail;
    // The progress line on stderr, when it shares the console's terminal:
    // it is erased before console text and drawn again at its next update.
    progress_line* progress = nullptr;
};

// printf-style writes: to both outputs, to the transcript only, to the
// console only.  Each output gets the same formatted text.
void out_both(out_pair& o, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void out_tr(out_pair& o, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void out_con(out_pair& o, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// printf-style write to a side file f named `name`, or to one of the pair's
// own (the console's progress line yields first); a failure is recorded in
// o.fail like one of the pair's own.
void out_file(out_pair& o, FILE* f, const char* name, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// out_file with the arguments in a va_list.
void out_vfile(out_pair& o, FILE* f, const char* name, const char* fmt, va_list ap);

// Unformatted bytes to the console or the transcript.
void out_bytes(out_pair& o, FILE* f, const char* name, const char* data, size_t size);

// Flushes both outputs (failures recorded).
void out_flush(out_pair& o);

// Flushes f and tests its error state; records a failure under `name`.
// Returns false on a failure.
bool out_check(out_pair& o, FILE* f, const char* name);

// Closes f (null is skipped) and records a failure of the flush or close.
void out_close(out_pair& o, FILE*& f, const char* name);

// Records a failure of the file `name` with errno value err (the first one
// counts).
void note_write_failure(write_failure& w, const char* name, int err);

inline bool write_failed(const out_pair& o) { return o.fail.name != nullptr; }

// "PROGRAM: cannot write NAME: REASON" on stderr for the recorded failure.
void report_write_failure(const out_pair& o, const char* program);

// Gives closed standard descriptors 0, 1 and 2 to /dev/null, so that no file
// the program opens later takes their place.
void guard_std_descriptors();

} // namespace mtd
