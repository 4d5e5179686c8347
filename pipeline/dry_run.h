// A dry run's look at one match: everything a pass over it would say, and nothing written.
#pragma once

#include <string>

#include "files/search.h"

// Takes `name`, a match of `search` shown as `path`, as ProcessFile would, opening it for
// reading only (files/dry_open.h): the same skips (a key file of the run, the run's own
// output, a file another program holds a lock on), the same lines for what an interrupted
// run left of it (resumed, finished first, skipped or left alone: read, judged and said,
// not acted on), then the announcing line of each pass it would make and, in place of the
// count row, ShowDryRunRow with the file's length. A file that the real run could not open
// ends the run with the same report. Nothing is locked, reserved, written or recorded.
void DryRunFile(const DirectorySearch& search, const std::string& path, const std::string& name);
