# Fails when a file of a library includes something above its layer.
#   cmake -DLIBRARY=<name> -DDIRS=<folder%%...> -DFORBIDDEN=<regex%%...> -DSTAMP=<file> -P check-includes.cmake
# Every #include line of the .h and .cpp files in DIRS is matched against each regular
# expression of FORBIDDEN; a match is an error that names the file, the line and the rule.
# STAMP is touched when all is well, so that the check runs again only when a file changes.
foreach(var LIBRARY DIRS FORBIDDEN STAMP)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check-includes.cmake needs -D${var}=...")
    endif()
endforeach()
string(REPLACE "%%" ";" DIRS "${DIRS}")
string(REPLACE "%%" ";" FORBIDDEN "${FORBIDDEN}")

set(files)
foreach(dir ${DIRS})
    file(GLOB found ${dir}/*.cpp ${dir}/*.h)
    list(APPEND files ${found})
endforeach()
list(SORT files)

set(failures)
foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
        foreach(rule ${FORBIDDEN})
            if(line MATCHES "${rule}")
                string(STRIP "${line}" shown)
                list(APPEND failures "  ${file}: ${shown}   (matches ${rule})")
            endif()
        endforeach()
    endforeach()
endforeach()

if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR
        "Library '${LIBRARY}' includes what its layer may not use:\n${text}\n"
        "core may use Qt Core only; platform may not use the window; the window reaches "
        "the system only through the platform's interfaces.")
endif()
file(TOUCH ${STAMP})
