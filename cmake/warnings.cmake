# The compiler checks our own code: every target of this tree is built with these warnings, and
# with JOV_WERROR (the default) a warning fails the build. Code we do not own (GoogleTest in the
# Windows rig) is built without them.
option(JOV_WERROR "Treat compiler warnings in our own code as errors" ON)
set(JOV_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow
    # Implicit conversions that can lose a value (64 to 32 bits, integer to floating point and
    # back). The signed/unsigned family stays off: Qt sizes are signed and the standard library's
    # unsigned, and every index between them would need a cast that hides more than it shows.
    # GCC's C++ -Wconversion leaves it out already; Clang's takes it in, so it is named here.
    -Wconversion -Wno-sign-conversion
    # Aggregates here give every member a default; naming only some of them is the point.
    -Wno-missing-field-initializers)
if(JOV_WERROR)
    list(APPEND JOV_WARNING_FLAGS -Werror)
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${JOV_WARNING_FLAGS}>")
