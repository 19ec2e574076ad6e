# Installation. By default for the current user under ~/.local; a system-wide prefix stays
# possible with -DCMAKE_INSTALL_PREFIX (the Debian package installs under /usr). The program
# folder holds the executables, the help document and the install marker; the marker tells the
# program that it is installed, so it keeps each user's settings and journal in the user's
# configuration folder and starts recording into the music folder, never in its own folder.
# The prefix must be settled before GNUInstallDirs derives its full paths from it.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)
set(PQX_PROGRAM_DIR "lib/phonoquillatix")

# Folders this install creates are noted, so that uninstalling removes them again once empty.
set(PQX_INSTALL_DIRS ${CMAKE_INSTALL_BINDIR} ${PQX_PROGRAM_DIR} ${CMAKE_INSTALL_DATADIR}/applications
    ${CMAKE_INSTALL_DATADIR}/metainfo ${CMAKE_INSTALL_MANDIR}/man1
    ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
    list(APPEND PQX_INSTALL_DIRS ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(CODE "
    set(created_list \"${CMAKE_BINARY_DIR}/install_created_dirs.txt\")
    set(created \"\")
    if(EXISTS \"\${created_list}\")
        file(STRINGS \"\${created_list}\" created)
    endif()
    foreach(rel ${PQX_INSTALL_DIRS})
        set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${rel}\")
        while(NOT EXISTS \"\${dir}\")
            list(APPEND created \"\${dir}\")
            get_filename_component(dir \"\${dir}\" DIRECTORY)
        endwhile()
    endforeach()
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
        list(REMOVE_DUPLICATES created)
        list(JOIN created \"\\n\" text)
        file(WRITE \"\${created_list}\" \"\${text}\\n\")
    endif()")

install(TARGETS phonoquillatix RUNTIME DESTINATION ${PQX_PROGRAM_DIR})
install(FILES ${CMAKE_BINARY_DIR}/phonoquillatix.htm DESTINATION ${PQX_PROGRAM_DIR})
# Made outside the build folder's top, where the built program runs as an unpacked one.
set(PQX_MARKER ${CMAKE_BINARY_DIR}/install/phonoquillatix.installed)
file(WRITE ${PQX_MARKER}
     "Installed: settings in $XDG_CONFIG_HOME/phonoquillatix/, recordings in the music folder.\n")
install(FILES ${PQX_MARKER} DESTINATION ${PQX_PROGRAM_DIR})
install(TARGETS phonoquillatix-remote RUNTIME DESTINATION ${PQX_PROGRAM_DIR})
foreach(link phonoquillatix phonoquillatix-remote)
    install(CODE "
        set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(MAKE_DIRECTORY \"\${dir}\")
        file(CREATE_LINK \"../${PQX_PROGRAM_DIR}/${link}\" \"\${dir}/${link}\" SYMBOLIC)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${dir}/${link}\")
        message(STATUS \"Linking: \${dir}/${link}\")")
endforeach()

# Icons drawn from the program icon (pqx-render-icon is made with the platform).
set(PQX_ICON_PNGS)
foreach(size 16 22 24 32 48 64 128 256)
    set(png ${CMAKE_BINARY_DIR}/icons/${size}/phonoquillatix.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}
        COMMAND pqx-render-icon ${CMAKE_SOURCE_DIR}/resources/phonoquillatix.svg ${size} ${png}
        DEPENDS pqx-render-icon ${CMAKE_SOURCE_DIR}/resources/phonoquillatix.svg)
    list(APPEND PQX_ICON_PNGS ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(icons ALL DEPENDS ${PQX_ICON_PNGS})
install(FILES resources/phonoquillatix.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The launcher names the installed files, wherever `cmake --install --prefix` puts them; a copy
# for the configured prefix is made in the build folder for the validators.
set(PQX_IN ${CMAKE_SOURCE_DIR}/resources/phonoquillatix.desktop.in)
set(PQX_PREFIX ${CMAKE_INSTALL_PREFIX})
set(PQX_OUT ${CMAKE_BINARY_DIR}/phonoquillatix.desktop)
include(${CMAKE_SOURCE_DIR}/cmake/desktop-file.cmake)
pqx_write_desktop_file()
install(CODE "
    set(PQX_IN \"${PQX_IN}\")
    set(PQX_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(PQX_OUT \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/phonoquillatix.desktop\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/desktop-file.cmake\")
    pqx_write_desktop_file()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${PQX_OUT}\")
    message(STATUS \"Writing: \${PQX_OUT}\")")
install(FILES ${CMAKE_BINARY_DIR}/docs/phonoquillatix.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME org.phonoquillatix.Phonoquillatix.metainfo.xml)
if(PQX_PACKAGE)
    include(${CMAKE_SOURCE_DIR}/cmake/package.cmake)
else()
    install(FILES ${CMAKE_BINARY_DIR}/docs/phonoquillatix.1 ${CMAKE_BINARY_DIR}/docs/phonoquillatix-remote.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Removes what the last install put in place, then the program's own files beside it
# (settings, their temporary file, the recording journals, left there by installs that had no
# marker) and the program folder if that leaves it empty, and the folders the install created
# once they are empty. Recordings are the user's and stay: it says where they are.
configure_file(cmake/uninstall.cmake.in ${CMAKE_BINARY_DIR}/cmake_uninstall.cmake @ONLY)
add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/cmake_uninstall.cmake)
