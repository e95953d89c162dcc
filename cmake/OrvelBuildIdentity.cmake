# Writes the build's identity, which the program and its window module both
# carry, into a source file (cmake -P, at build time):
#   -DOUT=file.cpp -DSALT=<this build folder's random salt> -DTEXT=<compiler and build type>
#   -DINPUTS=<the headers whose types cross between program and module>
# The identity changes with any of those headers, so a module whose objects
# were laid out by other headers is never called with the program's.
set(identity_input "${SALT}\n${TEXT}\n")
foreach(input IN LISTS INPUTS)
  file(SHA256 ${input} digest)
  string(APPEND identity_input "${input} ${digest}\n")
endforeach()
string(SHA256 identity "${identity_input}")
set(content "// Written by the build.\n#include \"app/window_module.hpp\"\n\n"
  "const char* orvel::window_build_identity() {\n    return \"orvel-build:${identity}\";\n}\n")
# Rewritten only when it changes, so an unchanged identity rebuilds nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUT} "${content}")
endif()
