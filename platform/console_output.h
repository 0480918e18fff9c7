// The console program's standard streams, written as each system needs.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

// Gives each standard stream that is closed a null device, so that nothing else takes its place
// and a report cannot land in a file the program opened; sets up the console for the program's
// text where the system needs that (on Windows its output code page, given back at exit).
void PrepareStandardStreams();

// Writes all of data to standard output, unbuffered, waiting as long as the reader takes. FALSE,
// with the last error set, when it cannot. A reader that has gone away ends the program quietly:
// SIGPIPE on POSIX systems, and on Windows the same, with exit status kExitBrokenPipe.
BOOL WriteStandardOutput(const char* data, std::size_t size);

// 128 + SIGPIPE, as a POSIX shell reports a program that SIGPIPE ended.
inline constexpr unsigned kExitBrokenPipe = 141;

// Whether bytes 0x80-0x9F may be parts of characters in the program's text rather than C1
// controls: when the text is UTF-8, or plain ASCII.
BOOL IsUtf8Text();
