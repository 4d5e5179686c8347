// Standard error as the console's second voice: every line the program writes there goes
// through here, so that it never lands inside a prompt or a running row of the console.
#pragma once

#include <string_view>

// Writes `line` and a line end on standard error. First the console's pending output goes
// out and, where standard error shows on the console's own terminal, file or pipe, a row the
// console left open is ended (a running row blanked), so that the line starts at column 0 on
// a row of its own (ScreenYieldRow). Where standard error is a terminal the line ends in
// CR LF (the dialogue's terminal is raw and turns no LF into CR LF) and its control
// characters are shown escaped (AppendShownText), so that a file name cannot drive the
// terminal; elsewhere it goes out as given, ended by LF. A failure to write to standard
// error has nowhere to be told and is ignored; one of the console stays with it
// (ScreenFailure) and is reported where the run next checks it.
void WriteErrorLine(std::string_view line);
