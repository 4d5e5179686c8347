# Writes the Debian copyright file (machine-readable format) from LICENSE, so that the package
# states the licence in the very words of the source tree.
#   cmake -DLICENSE=<LICENSE> -DOUTPUT=<copyright> -P deb_copyright.cmake
# LICENSE holds a title line, a "Copyright (c) <years> <holder>" line and the licence text.
file(READ "${LICENSE}" text)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" notice "${text}")
if(NOT notice)
  message(FATAL_ERROR "${LICENSE}: no \"Copyright (c)\" line")
endif()
set(holder "${CMAKE_MATCH_1}")
string(FIND "${text}" "Permission is hereby granted" start)
if(start LESS 0)
  message(FATAL_ERROR "${LICENSE}: not the MIT (Expat) licence text")
endif()
string(SUBSTRING "${text}" ${start} -1 body)
string(STRIP "${body}" body)
# Continuation lines start with a space; an empty line is written as " .".
string(REPLACE "\n\n" "\n.\n" body "${body}")
string(REPLACE "\n" "\n " body "${body}")

file(WRITE "${OUTPUT}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tolvanex
Comment: The ZOR cipher itself was donated to the public domain;
 this program, its manual and its documents are under the Expat (MIT) licence.

Files: *
Copyright: ${holder}
License: Expat

License: Expat
 ${body}
")
