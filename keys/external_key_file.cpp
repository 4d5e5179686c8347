#include "keys/external_key_file.h"

#include <unistd.h>

#include <cstdlib>

void ReadExternalKeyFile(const std::string&, const std::string&) {
    static const char kMessage[] = "tolvanex: external key files are not available in this build\n";
    ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)ignored;
    std::_Exit(2);
}
