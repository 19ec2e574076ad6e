# Writes the launcher for an install under PQX_PREFIX: PQX_IN (the template) to PQX_OUT.
# The launcher starts the program in its own folder, where it finds its help document.
function(pqx_exec_word path out)
    # Desktop Exec quoting: plain when safe, otherwise in double quotes with \ " ` $ escaped;
    # a percent sign is doubled, and the value's own backslash escape doubles every backslash.
    string(REPLACE "%" "%%" path "${path}")
    if(NOT path MATCHES "^[A-Za-z0-9/._+%-]+$")
        string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\1" path "${path}")
        set(path "\"${path}\"")
        string(REPLACE "\\" "\\\\" path "${path}")
    endif()
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

function(pqx_write_desktop_file)
    pqx_exec_word("${PQX_PREFIX}/bin/phonoquillatix" PQX_EXEC)
    pqx_exec_word("${PQX_PREFIX}/bin/phonoquillatix-remote" PQX_REMOTE)
    string(REPLACE "\\" "\\\\" PQX_PATH "${PQX_PREFIX}/lib/phonoquillatix")
    configure_file("${PQX_IN}" "${PQX_OUT}" @ONLY)
endfunction()
