// The interactive dialogue on the terminal: direction, file specifications, key source.
#pragma once

#include <string>
#include <vector>

// Leads the user through help, warning, direction, up to 16 file specifications and the
// key source (typed key with an optional vector and an optional internal key file, an
// external key file, or an internal key file), and returns with g_run complete. A question
// answers only to the keys it names: any other key rings the bell and is passed over. When
// encrypting, a typed key and a typed vector are typed twice and read until both copies
// agree. Saving an internal key file after a typed vector other than the default is
// followed by a note that the vector is not in it and must be given again to decrypt. ESC
// where a question honours it, and the key files' own errors, end the run with status 0.
void RunDialogue();

// With one to three arguments (the dialogue starts all the same), writes one line on
// standard error that names the arguments the dialogue does not use and says that four or
// more run without questions; nothing without any. RunDialogue writes it at the top of the
// first page it asks on, where the screen clears do not take it away; before that, only a
// run that cannot start the dialogue writes it.
void NoteUnusedArguments(const std::vector<std::string>& arguments);
