# What Linux players download: a .deb and a .tar.gz made by CPack from the install rules below.
#   cmake --build <build> --target installer jov-cli && cd <build> && cpack
# Layout (below /usr in the .deb, below the archive's top folder in the .tar.gz):
#   lib/jov-installer/installer, with links to its two images (the program finds them beside
#   itself; the images themselves live in share/jov-installer)
#   bin/jov-installer -> ../lib/jov-installer/installer, bin/jov-cli
#   share/applications/jov-installer.desktop, share/pixmaps/jov-installer.png
#   share/doc/jov-installer/{copyright,changelog.gz}, share/man/man1/{jov-installer,jov-cli}.1.gz
set(JOV_LINUX_APP_DIR lib/jov-installer)
set(JOV_LINUX_DATA_DIR share/jov-installer)
set(JOV_LINUX_DOC_DIR share/doc/jov-installer)
set(JOV_PACKAGE_STAGE ${CMAKE_CURRENT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${JOV_PACKAGE_STAGE})

install(TARGETS installer RUNTIME DESTINATION ${JOV_LINUX_APP_DIR})
install(FILES ${JOV_IMAGES} DESTINATION ${JOV_LINUX_DATA_DIR})
# Relative links, so the unpacked .tar.gz works wherever it lies; images are data, not libraries.
foreach(image ${JOV_IMAGES})
    get_filename_component(name ${image} NAME)
    file(CREATE_LINK ../../${JOV_LINUX_DATA_DIR}/${name} ${JOV_PACKAGE_STAGE}/${name} SYMBOLIC)
    install(FILES ${JOV_PACKAGE_STAGE}/${name} DESTINATION ${JOV_LINUX_APP_DIR})
endforeach()
if(TARGET jov-cli)
    install(TARGETS jov-cli RUNTIME DESTINATION bin)
endif()
file(CREATE_LINK ../lib/jov-installer/installer ${JOV_PACKAGE_STAGE}/jov-installer SYMBOLIC)
install(FILES ${JOV_PACKAGE_STAGE}/jov-installer DESTINATION bin)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/jov-installer.desktop
    DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/JOV_logo_1000x1000.png
    DESTINATION share/pixmaps RENAME jov-installer.png)

# The documents Debian asks for: the copyright file, the changelog and a manual page for each
# program, compressed the way Debian wants (gzip -9n: best, and no time stamp inside).
find_program(JOV_GZIP gzip REQUIRED)
find_program(JOV_HELP2MAN help2man)
set(JOV_PACKAGE_DOCS)
function(jov_gzip_doc source target)
    add_custom_command(OUTPUT ${target}
        COMMAND ${JOV_GZIP} -9n -c ${source} > ${target}
        DEPENDS ${source} VERBATIM)
    set(JOV_PACKAGE_DOCS ${JOV_PACKAGE_DOCS} ${target} PARENT_SCOPE)
endfunction()
jov_gzip_doc(${CMAKE_CURRENT_SOURCE_DIR}/resources/debian/changelog
    ${JOV_PACKAGE_STAGE}/changelog.gz)
jov_gzip_doc(${CMAKE_CURRENT_SOURCE_DIR}/resources/man/jov-installer.1
    ${JOV_PACKAGE_STAGE}/jov-installer.1.gz)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/debian/copyright
    ${JOV_PACKAGE_STAGE}/changelog.gz DESTINATION ${JOV_LINUX_DOC_DIR})
install(FILES ${JOV_PACKAGE_STAGE}/jov-installer.1.gz DESTINATION share/man/man1)
if(TARGET jov-cli AND JOV_HELP2MAN)
    # jov-cli's manual page is its own --help, so the two never drift apart.
    add_custom_command(OUTPUT ${JOV_PACKAGE_STAGE}/jov-cli.1
        COMMAND ${JOV_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
            "--name=install JOV mod builds into the RSI Launcher from a terminal"
            --output=${JOV_PACKAGE_STAGE}/jov-cli.1 $<TARGET_FILE:jov-cli>
        DEPENDS jov-cli VERBATIM)
    jov_gzip_doc(${JOV_PACKAGE_STAGE}/jov-cli.1 ${JOV_PACKAGE_STAGE}/jov-cli.1.gz)
    install(FILES ${JOV_PACKAGE_STAGE}/jov-cli.1.gz DESTINATION share/man/man1)
endif()
add_custom_target(jov_package_docs ALL DEPENDS ${JOV_PACKAGE_DOCS})

set(CPACK_PACKAGE_NAME jov-installer)
set(CPACK_PACKAGE_VENDOR "JOV")
set(CPACK_PACKAGE_CONTACT "JOV developers <jov@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "installs JOV mod builds into the RSI Launcher")
# CPack puts the summary in front as the synopsis; this is the long description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "JOV Installer is a setup wizard, with a command line twin (jov-cli), that
installs a mod build of the JOV catalogue into an existing installation of
the RSI Launcher. On Linux it finds the launcher inside the Wine prefixes of
plain Wine, the community helper script, Lutris, Bottles and Steam's Proton,
keeps one backup of the launcher's own files, and starts the launcher
afterwards the way the player starts it.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries as dpkg-shlibdeps names them on the building system (Qt and OpenSSL packages
# are named differently from one release to the next); what it cannot see by linking: the
# platform plug-ins that draw the window, and the certificates the HTTPS catalogue needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wine")
# The .deb installs below /usr; the .tar.gz keeps bin/, lib/ and share/ under its top folder.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/linux_package_generators.cmake)
include(CPack)
