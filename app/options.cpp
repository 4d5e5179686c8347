/*
 * Turns the leading arguments into flags and file names in g_run.options and hands the rest back
 * as operands. ParseOptions walks the arguments once; the lookup helpers give it a pointer to the
 * field an option sets, or null for a name they do not know. Rules between options are checked
 * after the walk, so the order in which they were typed does not matter. A refusal does not
 * return: it prints the reason and exits.
 */
#include "app/options.h"

#include <cstdlib>
#include <string_view>

#include "console/plain_output.h"
#include "state/settings.h"
#include "ui/help_text.h"

namespace {

[[noreturn]] void RefuseOptions(const std::string& reason) {
    WritePlainError("tolvanex: " + reason + "\n" + UsageLines());
    std::exit(1);
}

bool IsInfo(std::string_view a) { return a == "--help" || a == "-h" || a == "--version" || a == "-V"; }

bool* LongFlag(std::string_view name) {
    if (name == "--quiet") return &g_run.options.quiet;
    if (name == "--again") return &g_run.options.again;
    if (name == "--check") return &g_run.options.check;
    if (name == "--dry-run") return &g_run.options.dryRun;
    if (name == "--recursive") return &g_run.options.recursive;
    return nullptr;
}

bool* ShortFlag(char c) {
    switch (c) {
        case 'q': return &g_run.options.quiet;
        case 'n': return &g_run.options.dryRun;
        case 'r': return &g_run.options.recursive;
        default: return nullptr;
    }
}

// The option that takes a value named by `name`, if any.
std::string* ValueOption(std::string_view name) {
    if (name == "--key") return &g_run.options.checkKeyFile;
    if (name == "--internal-key") return &g_run.options.checkInternalKeyFile;
    return nullptr;
}

void CheckCombinations(const std::vector<std::string>& operands) {
    const RunOptions& o = g_run.options;
    if (o.check && operands.empty()) RefuseOptions("--check needs at least one file specification");
    if (o.check && o.dryRun) RefuseOptions("--check reads only; --dry-run has nothing to add to it");
    if (o.check && o.quiet) RefuseOptions("--check prints one line per file; --quiet would hide them");
    if (!o.check && (!o.checkKeyFile.empty() || !o.checkInternalKeyFile.empty()))
        RefuseOptions("--key and --internal-key go with --check; a run takes its key files as arguments");
    // Four matches RunProgram, which takes more than three operands as a run without questions;
    // with fewer, the dialogue would have to ask.
    if (o.quiet && !o.check && operands.size() < 4)
        RefuseOptions("--quiet needs the four or more arguments of a run without questions");
}

}  // namespace

ParsedArguments ParseOptions(const std::vector<std::string>& arguments) {
    ParsedArguments parsed;
    std::size_t i = 0;
    // An info option counts only as the first and sole argument; behind other options the loop
    // below refuses it.
    if (!arguments.empty() && IsInfo(arguments[0])) {
        if (arguments.size() > 1) RefuseOptions("\"" + arguments[0] + "\" takes no other argument");
        parsed.infoOption = arguments[0];
        return parsed;
    }
    for (; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--") {
            ++i;
            break;
        }
        // An empty argument and a lone "-" are operands and end the options, as does a name
        // without a dash.
        if (a.size() < 2 || a[0] != '-') break;
        if (IsInfo(a)) RefuseOptions("\"" + a + "\" takes no other argument");
        const std::size_t equals = a.find('=');
        // Without '=' the position is npos and the name is the whole argument. Only the first '='
        // splits: "--key=a=b" gives the name "--key" and the value "a=b".
        const std::string name = a.substr(0, equals);
        if (std::string* value = ValueOption(name)) {
            if (equals != std::string::npos) {
                *value = a.substr(equals + 1);
            } else if (i + 1 < arguments.size()) {
                *value = arguments[++i];
            } else {
                RefuseOptions("\"" + a + "\" needs a file name after it");
            }
            // An empty value has to be refused, since CheckCombinations and LoadCheckKeys read an
            // empty string as "option not given".
            if (value->empty()) RefuseOptions("\"" + name + "\" needs a file name");
            continue;
        }
        if (a[1] == '-') {
            // Looked up with the whole argument, not the part before '=', so "--quiet=1" is
            // unknown.
            bool* flag = LongFlag(a);
            if (flag == nullptr) RefuseOptions("unknown option \"" + a + "\"");
            *flag = true;
            continue;
        }
        // "-qn" sets quiet, then dryRun. "-qh" is refused at 'h', because the info options have no
        // place in a group.
        for (std::size_t j = 1; j < a.size(); ++j) {
            bool* flag = ShortFlag(a[j]);
            if (flag == nullptr && a.size() == 2) RefuseOptions("unknown option \"" + a + "\"");
            if (flag == nullptr)
                RefuseOptions("unknown option \"-" + std::string(1, a[j]) + "\" in \"" + a + "\"");
            *flag = true;
        }
    }
    // Here i is at the first operand, or at the end when only options were given, which leaves the
    // operands empty.
    parsed.operands.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    CheckCombinations(parsed.operands);
    return parsed;
}
