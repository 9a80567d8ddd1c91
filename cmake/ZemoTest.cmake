# Test helpers shared by every directory.
#
# zemo_add_test(NAME name COMMAND cmd... [ISOLATED] [PYTHON] [LABELS l...])
#   ISOLATED  runs the command through platform/testenv/nsrun, in a private
#             mount namespace where the fixed run-time paths (/tmp, /run,
#             /etc, /config ...) are private to the case.
#   PYTHON    the command loads our (possibly instrumented) libraries into
#             /usr/bin/python3: under the sanitizers the interpreter needs the
#             ASan runtime preloaded, and its own allocations are not ours to
#             report as leaks.
#
# In a cross build (cmake/arm-linux-gnueabihf.cmake) the test programs are the
# target's: when a command starts with one of our programs ($<TARGET_FILE:t>
# or a bare target name), the emulator goes right before it, also behind
# nsrun.  Helpers that start other programs of ours (cfgd_testing::Daemon,
# cfgdctl.py, the end-to-end scripts) put the words of ZEMO_TEST_EMULATOR
# in front of them; only the cross build's tests have it set, and shell
# commands written into a test use ${ZEMO_EMULATOR_SH}.

set(ZEMO_NSRUN ${PROJECT_SOURCE_DIR}/platform/testenv/nsrun)
set(ZEMO_PYTHON /usr/bin/python3)

set(ZEMO_EMULATOR "")
if(CMAKE_CROSSCOMPILING)
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
        message(FATAL_ERROR "cross build without CMAKE_CROSSCOMPILING_EMULATOR: its tests cannot run")
    endif()
    if(ZEMO_SANITIZE)
        message(FATAL_ERROR "ZEMO_SANITIZE: the sanitizers do not run under user-mode emulation")
    endif()
    set(ZEMO_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
list(JOIN ZEMO_EMULATOR " " ZEMO_EMULATOR_SH)

if(ZEMO_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE ZEMO_LIBASAN OUTPUT_STRIP_TRAILING_WHITESPACE)
    # The interpreter does not link libstdc++: preloaded after the ASan
    # runtime, its __cxa_throw is there for the runtime's interceptor,
    # otherwise the first C++ exception in a loaded module aborts.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
                    OUTPUT_VARIABLE ZEMO_LIBSTDCXX OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# Puts the emulator before the program that starts the command LIST, when
# that program is one of ours (CMake would do it only for a bare target name
# given straight to add_test).
function(zemo_emulate list)
    set(cmd ${${list}})
    list(GET cmd 0 program)
    if(TARGET "${program}")
        get_target_property(imported ${program} IMPORTED)
        if(NOT imported)
            list(POP_FRONT cmd)
            list(PREPEND cmd ${ZEMO_EMULATOR} $<TARGET_FILE:${program}>)
        endif()
    elseif(program MATCHES "^\\$<TARGET_FILE:")
        list(PREPEND cmd ${ZEMO_EMULATOR})
    endif()
    set(${list} ${cmd} PARENT_SCOPE)
endfunction()

function(zemo_add_test)
    cmake_parse_arguments(T "ISOLATED;PYTHON" "NAME" "COMMAND;LABELS" ${ARGN})
    set(cmd ${T_COMMAND})
    if(ZEMO_EMULATOR)
        zemo_emulate(cmd)
    endif()
    if(T_ISOLATED)
        set(cmd ${ZEMO_NSRUN} --bind ${PROJECT_SOURCE_DIR} --bind ${PROJECT_BINARY_DIR} -- ${cmd})
    endif()
    add_test(NAME ${T_NAME} COMMAND ${cmd})
    set(env "PYTHONDONTWRITEBYTECODE=1")
    if(ZEMO_EMULATOR)
        list(APPEND env "ZEMO_TEST_EMULATOR=${ZEMO_EMULATOR_SH}")
    endif()
    if(T_PYTHON AND ZEMO_SANITIZE)
        list(APPEND env "LD_PRELOAD=${ZEMO_LIBASAN} ${ZEMO_LIBSTDCXX}" "ASAN_OPTIONS=detect_leaks=0")
    endif()
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()

# zemo_add_gtest(target sources... [ISOLATED] [LIBS l...])
function(zemo_add_gtest target)
    cmake_parse_arguments(T "ISOLATED" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
    if(T_ISOLATED)
        zemo_add_test(NAME ${target} COMMAND $<TARGET_FILE:${target}> ISOLATED)
    else()
        zemo_add_test(NAME ${target} COMMAND $<TARGET_FILE:${target}>)
    endif()
endfunction()
