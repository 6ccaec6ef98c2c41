# What Linux players download: a .deb and a .tar.gz made by CPack from the install rules below.
#   cmake --build <build> --target installer && cd <build> && cpack
# Layout (below /usr in the .deb, below the archive's top folder in the .tar.gz):
#   lib/jov-installer/installer and its two images (the program finds them beside itself)
#   bin/jov-installer -> ../lib/jov-installer/installer, bin/jov-cli once that program exists
#   share/applications/jov-installer.desktop, share/pixmaps/jov-installer.png
set(JOV_LINUX_APP_DIR lib/jov-installer)
install(TARGETS installer RUNTIME DESTINATION ${JOV_LINUX_APP_DIR})
install(FILES ${JOV_IMAGES} DESTINATION ${JOV_LINUX_APP_DIR})
if(TARGET jov-cli)
    install(TARGETS jov-cli RUNTIME DESTINATION bin)
endif()
# A relative link, so the unpacked .tar.gz works wherever it lies.
set(JOV_LINUX_LINK ${CMAKE_CURRENT_BINARY_DIR}/package/jov-installer)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package)
file(CREATE_LINK ../lib/jov-installer/installer ${JOV_LINUX_LINK} SYMBOLIC)
install(FILES ${JOV_LINUX_LINK} DESTINATION bin)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/jov-installer.desktop
    DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/JOV_logo_1000x1000.png
    DESTINATION share/pixmaps RENAME jov-installer.png)

set(CPACK_PACKAGE_NAME jov-installer)
set(CPACK_PACKAGE_VENDOR "JOV")
set(CPACK_PACKAGE_CONTACT "JOV developers <jov@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Installs JOV mod builds into the RSI Launcher, also inside Wine prefixes")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Debian's Qt 6 (6.4 in bookworm); the platform plug-ins draw the window.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libqt6network6 (>= 6.4), qt6-qpa-plugins, libssl3, libgcrypt20 (>= 1.10), libc6, libstdc++6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wine")
# The .deb installs below /usr; the .tar.gz keeps bin/, lib/ and share/ under its top folder.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/linux_package_generators.cmake)
include(CPack)
