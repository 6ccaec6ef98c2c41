# The single-file Windows release: JOV Installer.exe and jov-cli.exe linked against the static
# Qt for Windows (tools/qt_windows.sh --static), each one file that runs from an empty folder.
# Included by windows_qt.cmake when the Qt it found is static; tools/windows_build.sh --release
# configures it and lays out the release folder.
#
# Nothing in the programs may depend on where or when they were built: two builds of one commit
# in different folders give the same bytes (tools/check_release.sh compares them).
if(JOV_BUILD_TESTS)
    message(FATAL_ERROR "The static Qt build makes the release only: configure it with "
        "-DJOV_BUILD_TESTS=OFF (the QtTest programs run from the shared Qt build)")
endif()

# The mingw runtime (libstdc++, libgcc, winpthread) goes into the programs too.
add_link_options(-static)
# No link time in the PE header.
add_link_options(LINKER:--no-insert-timestamp)
# Debug information, kept apart from the shipped programs (tools/windows_build.sh splits it
# off into <name>.debug), with the build's folders written as "." and "build" and Qt's (a
# cache under the builder's home) as "qt": the source mapping first, so the build folder,
# which may lie inside the source, wins for its files. Through the CRC of the debug link the
# symbols' bytes are part of the programs', so no builder's folder may show in them.
get_filename_component(JOV_QT_PREFIX "${Qt6_DIR}/../../.." ABSOLUTE)
set(JOV_RELEASE_COMPILE_OPTIONS -g -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
    -ffile-prefix-map=${CMAKE_BINARY_DIR}=build -ffile-prefix-map=${JOV_QT_PREFIX}=qt)
add_compile_options(${JOV_RELEASE_COMPILE_OPTIONS})

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The load configuration that keeps Windows from taking the programs' DLLs from their own
# folder (platform/system/load_config_win.cpp): linked in, then pointed at from the PE header.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(jov_windows_release_load_config target)
    target_link_options(${target} PRIVATE "LINKER:--undefined=_load_config_used")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/pe_load_config.py ${CMAKE_NM}
            $<TARGET_FILE:${target}>
        VERBATIM)
endfunction()

# Qt's static build would link every default plug-in of each module. The programs get exactly
# what they use: the windows platform, the schannel TLS back-end and the .ico reader (.png is
# built into Qt Gui); the look is Fusion, built into Qt Widgets, so no style plug-in.
function(jov_windows_release_programs)
    qt_import_plugins(installer NO_DEFAULT INCLUDE Qt6::QWindowsIntegrationPlugin
        Qt6::QSchannelBackendPlugin Qt6::QICOPlugin)
    qt_import_plugins(jov-cli NO_DEFAULT INCLUDE Qt6::QSchannelBackendPlugin)
    jov_windows_release_load_config(installer)
    jov_windows_release_load_config(jov-cli)
    # The platform layer is defined before Qt is found and this file is read.
    target_compile_options(jov_platform PRIVATE ${JOV_RELEASE_COMPILE_OPTIONS})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL jov_windows_release_programs)
