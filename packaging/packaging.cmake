# Installation as a desktop program and the Debian packages made from it:
#
#   voriza      the window, the command-line tool (once it exists), the menu
#               entry, icons, AppStream metadata, manual pages
#   voriza-sim  the plant simulator, its manual page and the demo plant
#
# scripts/package builds both; the install components carry the same names
# ("voriza", "sim"). The top-level CMakeLists.txt includes this file once the
# whole project is read, so that every executable is known here, wherever it
# is added.

set(packaging_source ${CMAKE_CURRENT_LIST_DIR})
set(packaging_binary ${PROJECT_BINARY_DIR}/packaging)

set(VORIZA_MAINTAINER "Korva Automation GmbH <support@example.com>")
set(VORIZA_APP_ID com.example.voriza)
set(VORIZA_DEBIAN_REVISION 1)
set(VORIZA_PACKAGE_VERSION ${PROJECT_VERSION}-${VORIZA_DEBIAN_REVISION})

# Dates in the generated files are the release's, so that a rebuild of the
# same version gives the same files.
execute_process(COMMAND date -u -d "${VORIZA_RELEASE_DATE} 12:00" +%s
                OUTPUT_VARIABLE release_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND date -u -d "@${release_epoch}" -R
                OUTPUT_VARIABLE VORIZA_RELEASE_TIME OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

set(has_cli FALSE)
if(TARGET voriza-cli)
    set(has_cli TRUE)
endif()

# --- The window ---------------------------------------------------------------

install(TARGETS voriza RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT voriza)
install(FILES ${packaging_source}/${VORIZA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT voriza)
foreach(size IN ITEMS 16 22 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/Logos/hicolor/${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${VORIZA_APP_ID}.png COMPONENT voriza)
endforeach()

if(has_cli)
    set(VORIZA_CLI_BINARY "\n    <binary>voriza-cli</binary>")
    set(VORIZA_MAN_SEE_ALSO ".BR voriza\\-cli (1),\n.BR voriza\\-sim (1)")
else()
    set(VORIZA_CLI_BINARY "")
    set(VORIZA_MAN_SEE_ALSO ".BR voriza\\-sim (1)")
endif()
configure_file(${packaging_source}/${VORIZA_APP_ID}.metainfo.xml.in
               ${packaging_binary}/${VORIZA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${packaging_binary}/${VORIZA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT voriza)

# --- Manual pages and Debian documentation ------------------------------------

# Everything installed here is compressed as Debian wants it: gzip -9, no
# name or time stamp in the header.
find_program(GZIP gzip REQUIRED)
find_program(HELP2MAN help2man)
set(packaging_outputs "")

# voriza_install_compressed(<file> <component> <destination>)
function(voriza_install_compressed file component destination)
    get_filename_component(name ${file} NAME)
    set(copy ${packaging_binary}/${component}/${name})
    set(output ${copy}.gz)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E copy ${file} ${copy}
        COMMAND ${GZIP} -9nf ${copy}
        DEPENDS ${file} VERBATIM)
    install(FILES ${output} DESTINATION ${destination} COMPONENT ${component})
    set(packaging_outputs ${packaging_outputs} ${output} PARENT_SCOPE)
endfunction()

configure_file(${packaging_source}/voriza.1.in ${packaging_binary}/voriza.1 @ONLY)
voriza_install_compressed(${packaging_binary}/voriza.1 voriza ${CMAKE_INSTALL_MANDIR}/man1)

# The manual pages of the command-line programs are made from their --help.
# That runs them, so it runs them without any network.
# voriza_help2man(<target> <component> <one-line description>)
function(voriza_help2man target component description)
    add_custom_command(OUTPUT ${packaging_binary}/${target}.1
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${release_epoch}
                ${packaging_source}/without-network
                ${HELP2MAN} --no-info --section=1 --name=${description}
                --include=${packaging_source}/${target}.h2m
                --output=${packaging_binary}/${target}.1 $<TARGET_FILE:${target}>
        DEPENDS ${target} ${packaging_source}/${target}.h2m
                ${packaging_source}/without-network
        VERBATIM)
    voriza_install_compressed(${packaging_binary}/${target}.1 ${component}
                              ${CMAKE_INSTALL_MANDIR}/man1)
    set(packaging_outputs ${packaging_outputs} PARENT_SCOPE)
endfunction()

# cli/CMakeLists.txt installs voriza-cli itself, into the default
# component "voriza".
if(has_cli)
    if(HELP2MAN)
        voriza_help2man(voriza-cli voriza "find and configure NX4+ CPU modules from the command line")
    else()
        message(STATUS "help2man not found: no manual page for voriza-cli")
    endif()
endif()

configure_file(${packaging_source}/changelog.Debian.in ${packaging_binary}/changelog.Debian @ONLY)
foreach(package IN ITEMS voriza voriza-sim)
    if(package STREQUAL voriza)
        set(component voriza)
    elseif(TARGET voriza-sim)
        set(component sim)
    else()
        continue()
    endif()
    install(FILES ${packaging_source}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
            COMPONENT ${component})
    voriza_install_compressed(${packaging_binary}/changelog.Debian ${component}
                              ${CMAKE_INSTALL_DATADIR}/doc/${package})
endforeach()

# --- The simulator ------------------------------------------------------------

if(TARGET voriza-sim)
    install(TARGETS voriza-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
    install(FILES ${PROJECT_SOURCE_DIR}/sim/fleets/demo.json
            DESTINATION ${CMAKE_INSTALL_DATADIR}/voriza-sim/fleets COMPONENT sim)
    # Its --help is a reference of tables, which help2man would reflow: the
    # page keeps the text as printed.
    add_custom_command(OUTPUT ${packaging_binary}/voriza-sim.1
        COMMAND ${packaging_source}/without-network
                ${packaging_source}/help-to-man $<TARGET_FILE:voriza-sim> voriza-sim
                "a simulated plant of NX4+ CPU modules" ${PROJECT_VERSION}
                ${VORIZA_RELEASE_DATE} ${packaging_source}/voriza-sim.see-also
                ${packaging_binary}/voriza-sim.1
        DEPENDS voriza-sim ${packaging_source}/help-to-man
                ${packaging_source}/voriza-sim.see-also
                ${packaging_source}/without-network
        VERBATIM)
    voriza_install_compressed(${packaging_binary}/voriza-sim.1 sim
                              ${CMAKE_INSTALL_MANDIR}/man1)
endif()

add_custom_target(voriza_docs ALL DEPENDS ${packaging_outputs})

# --- Debian packages ----------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voriza)
set(CPACK_PACKAGE_VENDOR "Korva Automation GmbH")
set(CPACK_PACKAGE_CONTACT "${VORIZA_MAINTAINER}")
# Each package's description brings its own synopsis line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL voriza)
if(TARGET voriza-sim)
    list(APPEND CPACK_COMPONENTS_ALL sim)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VORIZA_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORIZA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_SOURCE voriza)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_VORIZA_PACKAGE_NAME voriza)
set(CPACK_DEBIAN_VORIZA_DESCRIPTION
    "Ethernet search and IP configuration for NX4+ Remote I/O Systems
NX4+ Voriza is the commissioning tool for the CPU modules of NX4+ Remote
I/O Systems. Run on a PC on the same Ethernet segment as the I/O stations,
it finds every CPU module by UDP broadcast, also those outside the PC's
subnets, and lists them with their addresses, protocol, versions and
diagnostics.

It changes a module's service-bus address, subnet mask, gateway and DHCP
mode and its protocol IP address, makes its LED blink, renames it, stops a
software update, downloads its service file, and exports the list as CSV.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME voriza-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION net)
# --assign-addresses puts the modules' addresses on a namespace's loopback.
set(CPACK_DEBIAN_SIM_PACKAGE_RECOMMENDS iproute2)
set(CPACK_DEBIAN_SIM_DESCRIPTION
    "simulated plant of NX4+ CPU modules for NX4+ Voriza
voriza-sim behaves as a plant full of NX4+ CPU modules described in a JSON
fleet file: it answers discovery and commands on UDP, keeps what the
commands change, serves service files on TCP and logs every request. It is
meant for demonstrations, training and tests, and runs only inside a
network namespace of its own, never on a real network.

The demo plant, with every diagnostic case, is in
/usr/share/voriza-sim/fleets/demo.json.")

include(CPack)
