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

# zemo_add_gtest(target sources... [ISOLATED] [LIBS l...] [CASES c...])
#   With CASES, one test per named gtest case (<target>_<case>, each with its
#   own time limit) instead of one for the whole binary.
function(zemo_add_gtest target)
    cmake_parse_arguments(T "ISOLATED" "" "SOURCES;LIBS;CASES" ${ARGN})
    add_executable(${target} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
    set(isolated)
    if(T_ISOLATED)
        set(isolated ISOLATED)
    endif()
    if(NOT T_CASES)
        zemo_add_test(NAME ${target} COMMAND $<TARGET_FILE:${target}> ${isolated})
        return()
    endif()
    foreach(case ${T_CASES})
        zemo_add_test(NAME ${target}_${case} COMMAND $<TARGET_FILE:${target}> --gtest_filter=*.${case} ${isolated})
    endforeach()
endfunction()

# The host's clang, for the libFuzzer builds and the 32-bit ARM layout checks
# (compiled for armv7a-none-eabihf, syntax only).
find_program(ZEMO_CLANGXX clang++)
find_program(ZEMO_CLANG clang)

# zemo_add_fuzz(name SOURCE src RUNS n MAIN driver_main LIBS l...
#               [ISOLATED] [SEEDS dir]
#               [C_SOURCES c...] [CXX_SOURCES cxx...] [INCLUDES dir...]
#               [LINK args...] [DEPENDS d...])
#   A fuzz target built twice: as <name>_driver, linked with LIBS and a
#   main that runs a fixed set of inputs with any compiler (test
#   <name>_smoke, also in the sanitizer pass); and, where clang is present,
#   as a libFuzzer binary <name> from the given sources that runs RUNS
#   inputs here (test <name>_libfuzzer). Not in a sanitizer or cross build:
#   clang's fuzzer runtime is the host's and brings its own sanitizers.
#   ISOLATED runs the tests through nsrun.  SEEDS: a directory of inputs
#   that reach the decoders; the driver replays them (test <name>_seeds)
#   and libFuzzer starts from them (its new inputs go to the build tree).
function(zemo_add_fuzz name)
    cmake_parse_arguments(F "ISOLATED" "SOURCE;RUNS;MAIN;SEEDS"
                          "LIBS;C_SOURCES;CXX_SOURCES;INCLUDES;LINK;DEPENDS" ${ARGN})
    set(isolated)
    if(F_ISOLATED)
        set(isolated ISOLATED)
    endif()
    add_executable(${name}_driver ${F_SOURCE} ${F_MAIN})
    target_link_libraries(${name}_driver PRIVATE ${F_LIBS})
    zemo_add_test(NAME ${name}_smoke COMMAND $<TARGET_FILE:${name}_driver> -n 3000 ${isolated})
    set(corpus)
    if(F_SEEDS)
        file(GLOB seeds ${F_SEEDS}/*)
        zemo_add_test(NAME ${name}_seeds COMMAND $<TARGET_FILE:${name}_driver> ${seeds} ${isolated})
        set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus ${F_SEEDS})
        file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    endif()
    if(NOT ZEMO_CLANGXX OR NOT ZEMO_CLANG OR ZEMO_SANITIZE OR CMAKE_CROSSCOMPILING)
        return()
    endif()
    set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name})
    set(flags -g -O1 -fsanitize=fuzzer,address,undefined)
    foreach(dir ${F_INCLUDES})
        list(APPEND flags -I${dir})
    endforeach()
    set(compile_c)
    set(objects)
    foreach(c ${F_C_SOURCES})
        get_filename_component(base ${c} NAME_WE)
        list(APPEND compile_c COMMAND ${ZEMO_CLANG} ${flags} -c ${c} -o ${name}_${base}.o)
        list(APPEND objects ${name}_${base}.o)
    endforeach()
    add_custom_command(OUTPUT ${bin}
        ${compile_c}
        COMMAND ${ZEMO_CLANGXX} -std=c++17 ${flags} ${F_CXX_SOURCES}
                ${CMAKE_CURRENT_SOURCE_DIR}/${F_SOURCE} ${objects} ${F_LINK} -o ${bin}
        DEPENDS ${F_C_SOURCES} ${F_CXX_SOURCES} ${F_SOURCE} ${F_DEPENDS}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        COMMENT "Building the libFuzzer target ${name}")
    add_custom_target(${name}_build ALL DEPENDS ${bin})
    zemo_add_test(NAME ${name}_libfuzzer COMMAND ${bin} -runs=${F_RUNS} -seed=1 -timeout=5 ${corpus}
                  ${isolated})
endfunction()
