# Fails when one source file of a library depends on a header above its layer, judged from the
# headers the compiler itself reads, not from the spelling of #include lines: a relative path,
# angle brackets or a header that includes another all end up in the same list.
#   cmake -DLAYER=<core|platform|recorder|window> -DCXX=<compiler> -DRSP=<flags file> -DSOURCE=<file>
#         -DSTAMP=<file> [-DPROJECT_DIR=<folder>] -P check-boundary.cmake
# RSP holds the library's include folders and definitions (one per line). The compiler writes
# its dependency list beside STAMP (STAMP.d) for the build tool, so a changed header checks the
# file again. STAMP is touched when all is well.
cmake_minimum_required(VERSION 3.25)
foreach(var LAYER CXX RSP SOURCE STAMP PROJECT_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check-boundary.cmake needs -D${var}=...")
    endif()
endforeach()

# The project's folder as a regular expression.
string(REGEX REPLACE "([.+*?()|^$])" "\\\\\\1" root "${PROJECT_DIR}")

# Headers a layer may never depend on, however they are reached.
set(pulse_and_files "^/usr/include/(pulse|alsa|pipewire-[0-9.]+|spa-[0-9.]+)/|/sndfile\\.h")
set(window_layers "^${root}/src/(window|about|app)/")
set(recorder_layer "^${root}/src/recorder/")
# The platform's interfaces have a folder of their own; everything else in the platform's folder
# is an implementation.
set(platform_interfaces "^${root}/src/platform/include/platform/[^/]+\\.h$")
# System headers the project's own code may not include where its layer has no system: the
# standard library and Qt include some of them themselves, which is theirs to do.
set(posix_direct
    "^/usr/include/(x86_64-linux-gnu/|aarch64-linux-gnu/|i386-linux-gnu/)?(unistd|fcntl|dirent|poll|signal|spawn|termios|pwd|grp|pthread|dlfcn|semaphore|syslog|sched)\\.h$"
    "^/usr/include/(x86_64-linux-gnu/|aarch64-linux-gnu/|i386-linux-gnu/)?(sys|arpa|netinet|net|linux|asm|bits)/")

if(LAYER STREQUAL "core")
    set(anywhere "${pulse_and_files}" "${window_layers}" "${recorder_layer}"
                 "^${root}/src/platform/" "/qt6/Qt(Gui|Widgets|DBus|Network|Svg|SvgWidgets)/")
    set(direct ${posix_direct})
elseif(LAYER STREQUAL "platform")
    set(anywhere "${window_layers}" "${recorder_layer}")
    set(direct)
elseif(LAYER STREQUAL "recorder")
    # No widgets: the recorder runs under a core application object.
    set(anywhere "${pulse_and_files}" "${window_layers}" "^${root}/src/platform/"
                 "/qt6/Qt(Gui|Widgets|DBus|Network|Svg|SvgWidgets)/")
    set(allowed "${platform_interfaces}")
    set(direct ${posix_direct})
elseif(LAYER STREQUAL "window")
    set(anywhere "${pulse_and_files}" "^${root}/src/app/"
                 "^${root}/src/platform/")
    set(allowed "${platform_interfaces}")
    set(direct ${posix_direct})
else()
    message(FATAL_ERROR "check-boundary.cmake: unknown layer '${LAYER}'")
endif()

get_filename_component(source_dir "${SOURCE}" DIRECTORY)
string(REGEX REPLACE "([.+*?()|^$])" "\\\\\\1" source_dir "${source_dir}")
get_filename_component(stamp_dir "${STAMP}" DIRECTORY)
file(MAKE_DIRECTORY "${stamp_dir}")
execute_process(
    COMMAND "${CXX}" "@${RSP}" -E -H -MD -MF "${STAMP}.d" -MT "${STAMP}" -o /dev/null "${SOURCE}"
    RESULT_VARIABLE status ERROR_VARIABLE tree OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "check-boundary.cmake: the compiler could not read ${SOURCE}:\n${tree}")
endif()

# -H prints one line per header read, its depth as leading dots: the includer of a header at
# depth n is the last header seen at depth n-1 (depth 0 is the source file).
string(REPLACE ";" "\\;" tree "${tree}")
string(REPLACE "\n" ";" lines "${tree}")
set(parent_0 "${SOURCE}")
set(failures)
set(offenders)
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^(\\.+) (.+)$")
        continue()
    endif()
    string(LENGTH "${CMAKE_MATCH_1}" depth)
    cmake_path(SET header NORMALIZE "${CMAKE_MATCH_2}")
    math(EXPR up "${depth} - 1")
    set(includer "${parent_${up}}")
    set(parent_${depth} "${header}")

    set(broken "")
    foreach(rule IN LISTS anywhere)
        if(header MATCHES "${rule}" AND NOT (allowed AND header MATCHES "${allowed}"))
            set(broken "${rule}")
        endif()
    endforeach()
    # Directly included by a file of the project's own, or one beside the file checked.
    if(NOT broken AND (includer MATCHES "^${root}/" OR includer MATCHES "^${source_dir}/"))
        foreach(rule IN LISTS direct)
            if(header MATCHES "${rule}")
                set(broken "${rule}")
            endif()
        endforeach()
    endif()
    # Only the first header of a forbidden chain is named: what it reads in turn follows.
    if(broken AND NOT includer IN_LIST offenders)
        list(APPEND failures "  ${header}\n      read through ${includer}")
    endif()
    if(broken)
        list(APPEND offenders "${header}")
    endif()
endforeach()

if(failures)
    list(REMOVE_DUPLICATES failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR
        "${SOURCE} (${LAYER}) depends on what its layer may not use:\n${text}\n"
        "core may use Qt Core only; platform may not use the recorder or the window; the "
        "recorder uses Qt Core, core and the platform's interfaces (src/platform/include/"
        "platform/); the window reaches the system only through those interfaces.")
endif()
file(TOUCH "${STAMP}")
