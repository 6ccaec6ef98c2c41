# Windows rig: GoogleTest for the platform layer, cross-built with mingw-w64 and run under Wine.
# Static linking keeps Wine from looking for the mingw runtime DLLs.
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Not our code: built without our warnings.
foreach(t gtest gtest_main)
    target_compile_options(${t} PRIVATE -w)
endforeach()
add_link_options(-static -static-libgcc -static-libstdc++)

# Every program lands in one folder, so tests find their fixtures beside themselves.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Fixture programs: tests/windows/fixtures/<name>.cpp, with <name>.rc beside it when present.
file(GLOB JOV_WIN_FIXTURES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/fixtures/*.cpp)
set(JOV_WIN_FIXTURE_TARGETS)
foreach(src ${JOV_WIN_FIXTURES})
    get_filename_component(name ${src} NAME_WE)
    get_filename_component(dir ${src} DIRECTORY)
    set(extra)
    if(EXISTS ${dir}/${name}.rc)
        set(extra ${dir}/${name}.rc)
    endif()
    add_executable(fixture_${name} ${src} ${extra})
    target_compile_definitions(fixture_${name} PRIVATE UNICODE _UNICODE)
    target_link_libraries(fixture_${name} PRIVATE jov_platform ole32 uuid shell32 user32)
    set_target_properties(fixture_${name} PROPERTIES OUTPUT_NAME ${name})
    list(APPEND JOV_WIN_FIXTURE_TARGETS fixture_${name})
endforeach()

# The program's own resource script, compiled into a small probe so the version resource
# can be read back with the real Windows API.
add_executable(installer_rc_probe ${CMAKE_SOURCE_DIR}/tests/windows/rc_probe.cpp
    ${CMAKE_SOURCE_DIR}/resources/installer.rc)
list(APPEND JOV_WIN_FIXTURE_TARGETS installer_rc_probe)

file(GLOB JOV_WIN_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/*_test.cpp)
foreach(src ${JOV_WIN_TESTS})
    get_filename_component(name ${src} NAME_WE)
    add_executable(win_${name} ${src})
    target_compile_definitions(win_${name} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
    target_link_libraries(win_${name} PRIVATE jov_platform GTest::gtest GTest::gtest_main
        ole32 uuid shell32 user32 advapi32 version)
    if(JOV_WIN_FIXTURE_TARGETS)
        add_dependencies(win_${name} ${JOV_WIN_FIXTURE_TARGETS})
    endif()
    add_test(NAME windows_${name} COMMAND win_${name})
    set_tests_properties(windows_${name} PROPERTIES TIMEOUT 300)
endforeach()

# What tools/check_release.sh needs to look at the single-file release: a reader of its version
# resource and manifest, a DLL to plant beside it and the control that loads such a DLL by name.
set(JOV_RELEASE_CHECK_DIR ${CMAKE_SOURCE_DIR}/tests/windows/release)
add_executable(release_probe ${JOV_RELEASE_CHECK_DIR}/release_probe.cpp)
target_compile_definitions(release_probe PRIVATE UNICODE _UNICODE)
target_link_libraries(release_probe PRIVATE jov_platform version shell32)
add_executable(load_by_name ${JOV_RELEASE_CHECK_DIR}/load_by_name.cpp)
target_compile_definitions(load_by_name PRIVATE UNICODE _UNICODE)
target_link_libraries(load_by_name PRIVATE shell32)
add_library(planted_dll SHARED ${JOV_RELEASE_CHECK_DIR}/planted_dll.cpp)
target_compile_definitions(planted_dll PRIVATE UNICODE _UNICODE)
set_target_properties(planted_dll PROPERTIES PREFIX "" OUTPUT_NAME planted)
add_custom_target(release_check_tools DEPENDS release_probe load_by_name planted_dll)
