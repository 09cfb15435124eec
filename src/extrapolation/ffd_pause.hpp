// Zero-pivot report of the implicit correction's tridiagonal solver and the
// operator pause.
//
// Zero pivots.  The tridiagonal solver cannot pivot.  When a pivot is exactly
// zero it writes "ctirdag: rewrite equations" (first pivot) or "ctridag
// failed" (a later one) on standard output, then:
//   - standard input a terminal: a line break and the prompt "PAUSE
//     prompt> ", and the calling thread pauses for the operator's reply
//     line; an empty reply or a leading part of "CONTINUE" (any case, blanks
//     at the ends ignored) goes on, anything else or end of input ends the
//     run with exit status 0;
//   - otherwise (a batch job, nobody to answer): a line break and a line
//     saying that the run goes on without a pause.
// A line whose step met a zero pivot is left as it was before that step.
#pragma once

#include <string_view>

namespace mva {

// Where the elimination met an exactly zero pivot, if anywhere.
enum class pivot { none, first, later };

// Reports a zero pivot on standard output and, at a terminal, pauses for the
// operator's reply (one pause at a time over the process).
void zero_pivot_pause(pivot kind);

// Whether an operator's reply at the pause lets the run go on.
bool pause_reply_continues(std::string_view reply);

}  // namespace mva
