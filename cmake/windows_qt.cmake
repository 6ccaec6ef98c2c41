# The whole program cross-built for Windows with mingw-w64 against a Qt for Windows
# (tools/qt_windows.sh gives one): JOV Installer.exe, jov-cli.exe when it exists, and the
# QtTest programs, which ctest runs under Wine (the toolchain's emulator).
#
# Configure with cmake/mingw-w64.cmake as the toolchain and
#   -DCMAKE_PREFIX_PATH=<qt> -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
# Target `windows_deploy` lays out ${JOV_WINDOWS_DEPLOY_DIR} the way windeployqt would. Against
# the static Qt (tools/qt_windows.sh --static) it gives the release instead: windows_release.cmake.

# Debian's nlohmann_json package config puts the host's /usr/include on every compile, where
# mingw's C++ headers then pick up glibc's <stdint.h>. The library is header-only: a copy of
# just its headers in the build folder serves the cross build.
find_path(JOV_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(JOV_NLOHMANN_COPY ${CMAKE_BINARY_DIR}/third_party/include)
file(COPY ${JOV_NLOHMANN_INCLUDE}/nlohmann DESTINATION ${JOV_NLOHMANN_COPY})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${JOV_NLOHMANN_COPY}
    INTERFACE_INCLUDE_DIRECTORIES ${JOV_NLOHMANN_COPY})

# A static Qt makes the single-file release instead (see the file); no DLLs, no tests.
get_target_property(_jov_qt_core_type Qt6::Core TYPE)
if(_jov_qt_core_type STREQUAL "STATIC_LIBRARY")
    include(${CMAKE_CURRENT_LIST_DIR}/windows_release.cmake)
    return()
endif()

# Every program in one folder with the Qt and runtime DLLs and plug-ins it needs, so Wine
# finds them beside the executable as Windows would.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(JOV_WINDOWS_DEPLOY_DIR ${CMAKE_BINARY_DIR}/deploy CACHE PATH
    "Folder that windows_deploy fills with the program and what it needs to run")

# Tests run under Wine through a wrapper that shows their log (see the script).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/windows_app/wine_qtest.sh)

# Windows sees the build's Unix paths through Wine's Z: drive.
set(JOV_TEST_PATH_PREFIX "Z:")

# The mingw runtime DLLs the programs link against.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE _jov_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
    OUTPUT_VARIABLE _jov_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
find_file(JOV_LIBWINPTHREAD libwinpthread-1.dll
    PATHS /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(JOV_MINGW_RUNTIME ${_jov_libstdcxx} ${_jov_libgcc} ${JOV_LIBWINPTHREAD})
foreach(dll ${JOV_MINGW_RUNTIME})
    if(NOT EXISTS ${dll})
        message(FATAL_ERROR "mingw runtime DLL not found: ${dll}")
    endif()
endforeach()

# Called by tests/CMakeLists.txt once its tests exist: what the Windows runs of them need.
function(jov_windows_tests)
    # Fixture programs of the Windows-only tests, linked statically so a copy runs anywhere.
    set(fixture_dir ${CMAKE_SOURCE_DIR}/tests/windows/fixtures)
    set(fixtures)
    foreach(name versioned_rsi_launcher make_shortcut)
        set(extra)
        if(EXISTS ${fixture_dir}/${name}.rc)
            set(extra ${fixture_dir}/${name}.rc)
        endif()
        add_executable(qt_fixture_${name} ${fixture_dir}/${name}.cpp ${extra})
        target_compile_definitions(qt_fixture_${name} PRIVATE UNICODE _UNICODE)
        target_link_libraries(qt_fixture_${name} PRIVATE ole32 uuid shell32 user32)
        target_link_options(qt_fixture_${name} PRIVATE -static)
        set_target_properties(qt_fixture_${name} PROPERTIES OUTPUT_NAME ${name})
        list(APPEND fixtures qt_fixture_${name})
    endforeach()
    foreach(test tst_core_launcher_process_check tst_windows_app_full_install)
        if(TARGET ${test})
            add_dependencies(${test} ${fixtures} windows_runtime)
        endif()
    endforeach()
    # The process check starts a real "RSI Launcher.exe" and keeps it running for a while. On
    # Windows the running check looks for that image name system-wide, so any test running
    # beside it would see a running launcher: it runs alone.
    if(TEST core_launcher_process_check)
        set_tests_properties(core_launcher_process_check PROPERTIES RUN_SERIAL TRUE)
    endif()
    # The full installation shows real windows: the windows plug-in on the X display that the
    # test command gives (xvfb-run), one at a time with the rest of the suite.
    if(TEST windows_app_full_install)
        set_tests_properties(windows_app_full_install PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=windows:dpiawareness=1;JOV_TEST_SOURCE_DIR=Z:${PROJECT_SOURCE_DIR};JOV_TEST_BINARY_DIR=Z:${PROJECT_BINARY_DIR}"
            RUN_SERIAL TRUE)
    endif()

endfunction()

# Called once every target is defined (deferred to the end of the top directory).
function(jov_windows_finish)
    find_package(Qt6 REQUIRED COMPONENTS Core)
    get_target_property(_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
    if(NOT _qt_core_dll)
        get_target_property(_qt_core_dll Qt6::Core IMPORTED_LOCATION)
    endif()
    get_filename_component(qt_bin ${_qt_core_dll} DIRECTORY)
    get_filename_component(qt_root ${qt_bin} DIRECTORY)
    set(qt_plugins ${qt_root}/plugins)

    # What windeployqt would put beside the program: the Qt DLLs it links, the platform
    # plug-in, the style, the image formats (the icon is an .ico) and the TLS back-end.
    set(qt_dlls ${qt_bin}/Qt6Core.dll ${qt_bin}/Qt6Gui.dll ${qt_bin}/Qt6Widgets.dll
        ${qt_bin}/Qt6Network.dll)
    set(plugin_dirs platforms styles imageformats tls)

    # The shared run folder of the build: the program and the tests run from here, the tests
    # with the offscreen plug-in and Qt Test as well.
    set(run_dir ${CMAKE_BINARY_DIR}/bin)
    set(stamp ${CMAKE_BINARY_DIR}/windows_runtime.stamp)
    set(copy_cmds)
    foreach(d ${plugin_dirs})
        list(APPEND copy_cmds COMMAND ${CMAKE_COMMAND} -E copy_directory ${qt_plugins}/${d}
            ${run_dir}/${d})
    endforeach()
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${run_dir}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${qt_dlls} ${qt_bin}/Qt6Test.dll
            ${JOV_MINGW_RUNTIME} ${run_dir}
        ${copy_cmds}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        COMMENT "Qt and mingw runtime DLLs beside the Windows programs")
    add_custom_target(windows_runtime ALL DEPENDS ${stamp})

    # The folder to ship: no tests, no offscreen or minimal plug-ins.
    set(deploy ${JOV_WINDOWS_DEPLOY_DIR})
    set(programs $<TARGET_FILE:installer>)
    set(deps installer)
    # The console program.
    if(TARGET jov-cli)
        list(APPEND programs $<TARGET_FILE:jov-cli>)
        list(APPEND deps jov-cli)
    endif()
    add_custom_target(windows_deploy
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${deploy}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${deploy}/platforms ${deploy}/styles
            ${deploy}/imageformats ${deploy}/tls
        COMMAND ${CMAKE_COMMAND} -E copy ${programs} ${qt_dlls}
            ${JOV_MINGW_RUNTIME} ${deploy}
        COMMAND ${CMAKE_COMMAND} -E copy ${qt_plugins}/platforms/qwindows.dll ${deploy}/platforms
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${qt_plugins}/styles ${deploy}/styles
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${qt_plugins}/imageformats
            ${deploy}/imageformats
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${qt_plugins}/tls ${deploy}/tls
        DEPENDS ${deps}
        COMMENT "Deploy folder ${deploy}"
        VERBATIM)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL jov_windows_finish)
