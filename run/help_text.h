// The usage text: the dialogue's help screen and `tolvanex --help` share it.
#pragma once

extern const char* const kHelpLines[11];
