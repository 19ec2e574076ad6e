# Installation. By default for the current user under ~/.local; a system-wide prefix stays
# possible with -DCMAKE_INSTALL_PREFIX. The program folder holds the executables and the help
# document and must stay writable: the settings file and the default recordings live there.
include(GNUInstallDirs)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix" FORCE)
endif()
set(PQX_PROGRAM_DIR "${CMAKE_INSTALL_LIBDIR}/phonoquillatix")

install(TARGETS phonoquillatix RUNTIME DESTINATION ${PQX_PROGRAM_DIR})
install(FILES ${CMAKE_BINARY_DIR}/phonoquillatix.htm DESTINATION ${PQX_PROGRAM_DIR})
set(PQX_LINKS phonoquillatix)
if(TARGET phonoquillatix-remote)
    install(TARGETS phonoquillatix-remote RUNTIME DESTINATION ${PQX_PROGRAM_DIR})
    list(APPEND PQX_LINKS phonoquillatix-remote)
endif()
foreach(link ${PQX_LINKS})
    install(CODE "
        set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(MAKE_DIRECTORY \"\${dir}\")
        file(CREATE_LINK \"\${CMAKE_INSTALL_PREFIX}/${PQX_PROGRAM_DIR}/${link}\" \"\${dir}/${link}\" SYMBOLIC)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${dir}/${link}\")
        message(STATUS \"Linking: \${dir}/${link}\")")
endforeach()

# Icons drawn from the program icon.
add_executable(pqx-render-icon tools/render-icon.cpp)
target_link_libraries(pqx-render-icon PRIVATE Qt6::Gui Qt6::Svg)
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

set(PQX_BIN "${CMAKE_INSTALL_FULL_BINDIR}")
configure_file(resources/phonoquillatix.desktop.in ${CMAKE_BINARY_DIR}/phonoquillatix.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/phonoquillatix.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/phonoquillatix.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME org.phonoquillatix.Phonoquillatix.metainfo.xml)
if(EXISTS ${CMAKE_SOURCE_DIR}/resources/phonoquillatix-remote.1)
    install(FILES resources/phonoquillatix-remote.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Removes what the last install put in place, then the program's own files beside it
# (settings, their temporary file, the recording journal) and the program folder if that
# leaves it empty. Recordings are the user's and stay.
configure_file(cmake/uninstall.cmake.in ${CMAKE_BINARY_DIR}/cmake_uninstall.cmake @ONLY)
add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/cmake_uninstall.cmake)
