// The options that lead the arguments (`-h`, `-V`, `-q`, `--again`, `--check`, `-n`, `-r`,
// `--key`, `--internal-key` and `--`), parsed before anything is opened.
#pragma once

#include <string>
#include <vector>

// What ParseOptions found besides the options it records in g_run.options.
struct ParsedArguments {
    // The arguments after the options, in order: what the legacy form calls argument 1 on.
    std::vector<std::string> operands;
    // "--help"/"-h" or "--version"/"-V" as typed, when that was the one and only argument;
    // empty otherwise.
    std::string infoOption;
};

// Reads the leading arguments of `arguments` (the process's arguments without the program's
// name) that start with '-' (but are not "-" alone) as options, up to the first that does
// not or up to "--", which is dropped; records them in g_run.options. Short flags may be
// grouped ("-qn"); `--key FILE` or `--key=FILE` (and `--internal-key`) take a value. An
// unknown option, a missing value, an info option beside any other argument, `--quiet`
// without the four operands of a run without questions, `--check` without a file spec or
// with `--dry-run` or `--quiet`, and `--key`/`--internal-key` without `--check` are refused:
// "tolvanex: " and the reason, then the usage text, on standard error, and the process ends
// with status 1 before anything is opened. Arguments that are not options are never looked
// at, so the form without options is taken exactly as before.
ParsedArguments ParseOptions(const std::vector<std::string>& arguments);
