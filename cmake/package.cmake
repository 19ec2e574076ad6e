# The Debian package: a system-wide install under /usr, made by CPack (scripts/build-deb).
# Users may not write the program folder there, so the program keeps each user's settings,
# journal and first recordings in that user's own folders.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME phonoquillatix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Phonoquillatix developers <dev@phonoquillatix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small desktop sound recorder")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Records the default sound input into a PCM WAV file in a chosen format, with\na level meter, replay, deletion and a hand-off to an MP3 encoder program.\nOther programs can start, stop and close it with phonoquillatix-remote.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Help and the About window's link open documents through xdg-open; the libraries found by
# shlibdeps are added to these. The program loads libpulse and libsndfile itself when it first
# needs them, and Qt's SVG image plugin draws the About window's icon: shlibdeps sees none of
# the three.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, libpulse0, libsndfile1, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES ON)

# Debian wants a copyright file and a changelog beside every package's documentation, and
# compressed manual pages.
set(doc ${CMAKE_INSTALL_DATADIR}/doc/phonoquillatix)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/deb/copyright DESTINATION ${doc})
foreach(page changelog:changelog man1/phonoquillatix.1:phonoquillatix.1
        man1/phonoquillatix-remote.1:phonoquillatix-remote.1)
    string(REPLACE ":" ";" parts ${page})
    list(GET parts 0 name)
    list(GET parts 1 from)
    set(gz ${CMAKE_BINARY_DIR}/deb/${name}.gz)
    get_filename_component(gzdir ${gz} DIRECTORY)
    file(MAKE_DIRECTORY ${gzdir})
    execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/docs/${from}
                    OUTPUT_FILE ${gz} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/deb/changelog.gz DESTINATION ${doc})
install(FILES ${CMAKE_BINARY_DIR}/deb/man1/phonoquillatix.1.gz
              ${CMAKE_BINARY_DIR}/deb/man1/phonoquillatix-remote.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
include(CPack)
