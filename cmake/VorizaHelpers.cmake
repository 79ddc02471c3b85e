# Compile settings shared by every target of the project. Link voriza_options
# instead of setting flags per target.
add_library(voriza_options INTERFACE)
target_compile_features(voriza_options INTERFACE cxx_std_17)
if(MSVC)
    target_compile_options(voriza_options INTERFACE /W4 /permissive-)
else()
    target_compile_options(voriza_options INTERFACE -Wall -Wextra -Wpedantic)
endif()
# The device protocol is Latin-1 bytes: every conversion between bytes and
# text has to be spelled out, never left to an implicit ASCII cast.
target_compile_definitions(voriza_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_FOREACH
    QT_DISABLE_DEPRECATED_BEFORE=0x050F00)
target_include_directories(voriza_options INTERFACE ${PROJECT_SOURCE_DIR})

# The tests' sanitizer build (scripts/test builds it in build-asan/): memory
# faults, undefined behaviour and leaks end the program with a report.
option(VORIZA_SANITIZE "Build with AddressSanitizer, LeakSanitizer and UBSan" OFF)
if(VORIZA_SANITIZE)
    set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
    target_compile_options(voriza_options INTERFACE ${sanitizers} -fno-omit-frame-pointer)
    target_link_options(voriza_options INTERFACE ${sanitizers})
endif()

# version.h: VORIZA_VERSION, the project's version as a string literal. A
# header of its own, so that a new version rebuilds only what shows it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/generated/version.h
               @ONLY)
add_library(voriza_version INTERFACE)
target_include_directories(voriza_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

# voriza_add_test(<name> SOURCES ... [LIBS ...] [LABELS unit|gui|e2e]
#                 [NETWORK] [NAMESPACE pc|pc2] [TIMEOUT s]
#                 [ENVIRONMENT NAME=VALUE ...] [DEPENDS target ...])
#
# NETWORK marks a test that opens sockets on the fixed ports or talks to the
# simulated plant: it gets network namespaces of its own (a PC, a second PC
# with two interfaces, a plant: tests/support/own-plant), so network tests
# run side by side without sharing a port, and is told where voriza-sim is.
# NAMESPACE pc2 runs the test in the second PC namespace (two interfaces).
# ENVIRONMENT hands the test paths of the build and the tree (programs it
# starts, sample files; tests/support/testpath.h reads them) at run time:
# compiled in, they would make the test's objects differ in every build
# folder, and a fresh clone could take none from the compiler cache. DEPENDS
# builds those programs with the test.
function(voriza_add_test name)
    cmake_parse_arguments(T "NETWORK" "NAMESPACE;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;DEPENDS"
                          ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE voriza_options Qt5::Test ${T_LIBS})
    if(NOT T_NAMESPACE)
        set(T_NAMESPACE pc)
    endif()
    # CTest puts the emulator (Wine) only before a target named first.
    if(T_NETWORK)
        add_test(NAME ${name}
                 COMMAND ${PROJECT_SOURCE_DIR}/tests/support/own-plant ${T_NAMESPACE}
                         ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
    elseif(NOT T_NAMESPACE STREQUAL "pc")
        add_test(NAME ${name}
                 COMMAND ${PROJECT_SOURCE_DIR}/tests/support/in-namespace ${T_NAMESPACE}
                         ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    # The user's data folder of the tests and of the programs they start
    # (the journal of changes): never the real one, and one per test, as
    # tests that run side by side must not read each other's journal. A test
    # in QStandardPaths' test mode writes below HOME (~/.qttest), so each
    # test has a home of its own too.
    set(home "${PROJECT_BINARY_DIR}/tests/home/${name}")
    file(MAKE_DIRECTORY "${home}")
    # Qt for Windows is built without the offscreen platform; minimal is
    # its headless one.
    if(WIN32)
        set(platform minimal)
    else()
        set(platform offscreen)
    endif()
    set(env "QT_QPA_PLATFORM=${platform}" "QT_LOGGING_RULES=default.debug=true"
        "HOME=${home}" "XDG_DATA_HOME=${PROJECT_BINARY_DIR}/tests/data-home/${name}")
    if(T_NETWORK)
        # Evaluated at generation, so the simulator may be defined later or,
        # in a build without it, not at all.
        list(APPEND env "$<$<TARGET_EXISTS:voriza-sim>:VORIZA_SIM=$<TARGET_FILE:voriza-sim>>")
    endif()
    list(APPEND env ${T_ENVIRONMENT})
    if(T_DEPENDS)
        add_dependencies(${name} ${T_DEPENDS})
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${env}" LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()

# voriza_add_service_digest(<name> <digest>)
#
# An object library that gives the executable linking it its service-password
# digest (protocol/servicepassword.h). Configuring refuses anything but 128
# hexadecimal digits.
function(voriza_add_service_digest name digest)
    string(LENGTH "${digest}" length)
    if(NOT length EQUAL 128 OR NOT "${digest}" MATCHES "^[0-9a-fA-F]+$")
        message(FATAL_ERROR "The service digest of ${name} must be 128 hexadecimal digits "
                            "(the SHA-512 digest of the password, e.g. from sha512sum)")
    endif()
    string(TOLOWER "${digest}" digest)
    add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/protocol/servicedigest.cpp)
    target_link_libraries(${name} PUBLIC voriza_servicepassword)
    target_compile_definitions(${name} PRIVATE VORIZA_SERVICE_DIGEST_VALUE="${digest}")
endfunction()

# voriza_add_windows_resource(<target> <file description>)
#
# On Windows: the program's icon and its version information (the file's
# properties in Explorer), from the project's version.
function(voriza_add_windows_resource target description)
    if(NOT WIN32)
        return()
    endif()
    set(VORIZA_RC_NAME ${target})
    set(VORIZA_RC_DESCRIPTION "${description}")
    set(VORIZA_RC_ICON "${PROJECT_SOURCE_DIR}/Logos/nx4.ico")
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-resource.rc.in ${output} @ONLY)
    target_sources(${target} PRIVATE ${output})
endfunction()
