// The run from start to end: start-up, settings from the command line or the dialogue,
// the data pass over every file specification, the summary.
#pragma once

// Runs the program with the process's arguments. Returns only the status of the answer to a
// lone --help or --version; every run leaves the process from inside: after "Done." with
// status 0 when every file specification matched a file (a file spec that matched none
// is named on standard error and gives a failing status), or earlier by a stop, a break or
// the report.
int RunProgram(int argc, char** argv);

// Clears the screen, shows the title box, sets the run's defaults and fills the settings
// from the command line (more than three arguments) or the dialogue.
void StartRun();
