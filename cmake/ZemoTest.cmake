# Test helpers shared by every directory.
#
# zemo_add_test(NAME name COMMAND cmd... [ISOLATED] [PYTHON] [LABELS l...]
#               [SECONDS s])
#   ISOLATED  runs the command through platform/testenv/nsrun, in a private
#             mount namespace where the fixed run-time paths (/tmp, /run,
#             /etc, /config ...) are private to the case.
#   PYTHON    the command loads our (possibly instrumented) libraries into
#             /usr/bin/python3: under the sanitizers the interpreter needs the
#             ASan runtime preloaded, and its own allocations are not ours to
#             report as leaks.
#   SECONDS   about how long the case takes natively, for a long one: CTest
#             starts the longest first, so that none of them is left to run
#             alone at the end of a fresh tree's run (later runs go by the
#             times CTest measured).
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
    cmake_parse_arguments(T "ISOLATED;PYTHON" "NAME;SECONDS" "COMMAND;LABELS" ${ARGN})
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
    if(T_SECONDS)
        set_tests_properties(${T_NAME} PROPERTIES COST ${T_SECONDS})
    endif()
endfunction()

# zemo_add_gtest(target sources... [ISOLATED] [LIBS l...] [CASES c...])
#   With CASES, one test per named gtest case (<target>_<case>, each with its
#   own time limit) instead of one for the whole binary.
function(zemo_add_gtest target)
    cmake_parse_arguments(T "ISOLATED" "" "SOURCES;LIBS;CASES" ${ARGN})
    add_executable(${target} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
    # Most of a test source's compile time goes to GoogleTest's and Boost's
    # headers and their inline code: a program's sources are compiled as one.
    set(sources ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
    list(FILTER sources INCLUDE REGEX "\\.(cc|cpp)$")
    list(LENGTH sources count)
    if(count GREATER 1)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    endif()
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
#   as a libFuzzer binary <name> that runs RUNS inputs here (test
#   <name>_libfuzzer). Not in a sanitizer or cross build: clang's fuzzer
#   runtime is the host's and brings its own sanitizers.
#   The libFuzzer binary links the static libraries of ours among LIBS and
#   what they link, each compiled once per tree with clang's coverage and
#   sanitizers (zemo_fuzz_library) and shared by every fuzz target; other
#   libraries (shared ones of ours, the system's) go in LINK, with their
#   targets in DEPENDS.  C_SOURCES and CXX_SOURCES are further code under
#   test that is in no library, INCLUDES what the target's own sources need
#   beyond the include directories of LIBS.
#   ISOLATED runs the tests through nsrun.  SEEDS: a directory of inputs
#   that reach the decoders; the driver replays them (test <name>_seeds)
#   and libFuzzer starts from them (its new inputs go to the build tree).
set(ZEMO_FUZZ_FLAGS -g1 -O1 -fsanitize=fuzzer,address,undefined)

# Compiles SOURCE with clang for the libFuzzer builds into OBJECT, with
# the include directories and definitions of TARGET and the further
# include directories given after OBJECT.
function(zemo_fuzz_object target source object)
    list(TRANSFORM ARGN PREPEND -I OUTPUT_VARIABLE extra)
    if(source MATCHES "\\.c$")
        set(compiler ${ZEMO_CLANG})
    else()
        set(compiler ${ZEMO_CLANGXX} -std=c++17)
    endif()
    set(includes $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    set(defines $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    add_custom_command(OUTPUT ${object}
        COMMAND ${compiler} ${ZEMO_FUZZ_FLAGS} "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
                "$<$<BOOL:${defines}>:-D$<JOIN:${defines},;-D>>" ${extra}
                -MD -MF ${object}.d -c ${source} -o ${object}
        DEPENDS ${source}
        DEPFILE ${object}.d
        COMMAND_EXPAND_LISTS
        VERBATIM)
endfunction()

# zemo_fuzz_library(lib out): OUT is set to the archives of the static
# library LIB and of the static libraries of ours it links, compiled for
# the libFuzzer builds (each once per tree, in the build directory of its
# library's first fuzz target).
function(zemo_fuzz_library lib out)
    set(archives)
    get_target_property(type ${lib} TYPE)
    get_target_property(imported ${lib} IMPORTED)
    if(imported OR NOT type STREQUAL "STATIC_LIBRARY")
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    set(archive ${PROJECT_BINARY_DIR}/fuzz/lib${lib}.a)
    get_property(done GLOBAL PROPERTY ZEMO_FUZZ_LIBRARY_${lib})
    if(NOT done)
        set_property(GLOBAL PROPERTY ZEMO_FUZZ_LIBRARY_${lib} TRUE)
        get_target_property(sources ${lib} SOURCES)
        get_target_property(dir ${lib} SOURCE_DIR)
        set(objects)
        foreach(source ${sources})
            if(NOT source MATCHES "\\.(c|cc|cpp)$")
                continue()
            endif()
            get_filename_component(source ${source} ABSOLUTE BASE_DIR ${dir})
            file(RELATIVE_PATH object ${PROJECT_SOURCE_DIR} ${source})
            string(MAKE_C_IDENTIFIER ${object} object)
            set(object ${PROJECT_BINARY_DIR}/fuzz/${lib}/${object}.o)
            zemo_fuzz_object(${lib} ${source} ${object})
            list(APPEND objects ${object})
        endforeach()
        add_custom_command(OUTPUT ${archive}
            COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
            COMMAND ${CMAKE_AR} qcs ${archive} ${objects}
            DEPENDS ${objects}
            VERBATIM)
        add_custom_target(${lib}_fuzzlib DEPENDS ${archive})
    endif()
    list(APPEND archives ${archive})
    get_target_property(links ${lib} LINK_LIBRARIES)
    foreach(dep ${links})
        if(TARGET ${dep})
            zemo_fuzz_library(${dep} more)
            list(APPEND archives ${more})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES archives)
    set(${out} ${archives} PARENT_SCOPE)
endfunction()

function(zemo_add_fuzz name)
    cmake_parse_arguments(F "ISOLATED" "SOURCE;RUNS;MAIN;SEEDS"
                          "LIBS;C_SOURCES;CXX_SOURCES;INCLUDES;LINK;DEPENDS" ${ARGN})
    set(isolated)
    if(F_ISOLATED)
        set(isolated ISOLATED)
    endif()
    # The drivers' main is compiled once per tree, whichever directory
    # names it first.
    get_filename_component(main ${F_MAIN} ABSOLUTE)
    file(RELATIVE_PATH main_target ${PROJECT_SOURCE_DIR} ${main})
    string(MAKE_C_IDENTIFIER "zemo_fuzz_${main_target}" main_target)
    if(NOT TARGET ${main_target})
        add_library(${main_target} OBJECT ${main})
    endif()
    add_executable(${name}_driver ${F_SOURCE})
    target_link_libraries(${name}_driver PRIVATE ${main_target} ${F_LIBS})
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
    set(archives)
    foreach(lib ${F_LIBS})
        if(TARGET ${lib})
            zemo_fuzz_library(${lib} more)
            list(APPEND archives ${more})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES archives)
    set(objects)
    foreach(source ${F_SOURCE} ${F_C_SOURCES} ${F_CXX_SOURCES})
        get_filename_component(source ${source} ABSOLUTE)
        get_filename_component(base ${source} NAME_WE)
        set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}.fuzz/${base}.o)
        zemo_fuzz_object(${name}_driver ${source} ${object} ${F_INCLUDES})
        list(APPEND objects ${object})
    endforeach()
    add_custom_command(OUTPUT ${bin}
        COMMAND ${ZEMO_CLANGXX} ${ZEMO_FUZZ_FLAGS} ${objects}
                -Wl,--start-group ${archives} -Wl,--end-group ${F_LINK} -o ${bin}
        DEPENDS ${objects} ${archives} ${F_DEPENDS}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        COMMENT "Linking the libFuzzer target ${name}"
        VERBATIM)
    add_custom_target(${name}_build ALL DEPENDS ${bin})
    zemo_add_test(NAME ${name}_libfuzzer COMMAND ${bin} -runs=${F_RUNS} -seed=1 -timeout=5 ${corpus}
                  ${isolated})
endfunction()

# Debug information: the shipped programs and libraries, and everything
# they are built from, keep the build type's full information (their
# -dbgsym packages read a device's core files); tests, stand-ins, fuzz
# drivers and benchmarks keep line tables only (-g1), enough for file and
# line in a backtrace or a sanitizer report, at about a quarter less
# compile time for their Boost- and GoogleTest-heavy sources.  Called once
# the whole tree is read (ZEMO_SHIPPED_TARGETS, cmake/ZemoInstall.cmake).

# Sets OUT to every target defined in DIR and below it.
function(zemo_directory_targets dir out)
    get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub ${subdirs})
        zemo_directory_targets(${sub} below)
        list(APPEND found ${below})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# The targets of ours that TARGET is built from: what it links and whose
# objects it takes, named plainly or inside generator expressions.
function(zemo_target_parts target out)
    set(items)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES SOURCES)
        get_target_property(values ${target} ${property})
        if(values)
            list(APPEND items ${values})
        endif()
    endforeach()
    set(parts)
    foreach(item ${items})
        string(REGEX REPLACE "\\$<[A-Z_]+:" ";" item "${item}")
        string(REPLACE ">" ";" item "${item}")
        string(REPLACE "," ";" item "${item}")
        foreach(name ${item})
            if(name AND TARGET "${name}")
                get_target_property(imported ${name} IMPORTED)
                if(NOT imported)
                    list(APPEND parts ${name})
                endif()
            endif()
        endforeach()
    endforeach()
    set(${out} ${parts} PARENT_SCOPE)
endfunction()

function(zemo_trim_test_debug_info)
    get_property(pending GLOBAL PROPERTY ZEMO_SHIPPED_TARGETS)
    if(NOT pending)
        return()
    endif()
    set(shipped)
    while(pending)
        list(POP_FRONT pending target)
        if(target IN_LIST shipped)
            continue()
        endif()
        list(APPEND shipped ${target})
        zemo_target_parts(${target} parts)
        list(APPEND pending ${parts})
    endwhile()
    zemo_directory_targets(${PROJECT_SOURCE_DIR} all)
    foreach(target ${all})
        get_target_property(type ${target} TYPE)
        if(NOT target IN_LIST shipped AND type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            set_property(TARGET ${target} APPEND PROPERTY COMPILE_OPTIONS -g1)
        endif()
    endforeach()
endfunction()
