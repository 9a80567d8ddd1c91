# Install helpers shared by every deliverable; packaging/CMakeLists.txt
# calls them, one line per shipped program or library.
#
# Each install rule names a component; a component becomes one Debian
# package (packaging/CMakeLists.txt gives its name and dependencies, and
# zemo_debian_package below adds what Debian asks of every package).

# Debian's places: its own Python 3 module directory (for every Python 3
# version) and the unit directory that its systemd reads packaged units from.
set(ZEMO_INSTALL_PYTHONDIR lib/python3/dist-packages CACHE STRING
    "Python 3 module directory, relative to the install prefix")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(zemo_unitdir /lib/systemd/system)
else()
    set(zemo_unitdir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
set(ZEMO_INSTALL_UNITDIR ${zemo_unitdir} CACHE PATH "systemd system unit directory")

# zemo_install_library(target COMPONENT comp DEV_COMPONENT dev
#                      HEADERS h... DESCRIPTION text)
#   The shared library (versioned file and SONAME link) goes to comp; the
#   link-time name, the headers and lib<OUTPUT_NAME>.pc go to dev.
function(zemo_install_library target)
    cmake_parse_arguments(L "" "COMPONENT;DEV_COMPONENT;DESCRIPTION" "HEADERS" ${ARGN})
    install(TARGETS ${target}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            COMPONENT ${L_COMPONENT} NAMELINK_COMPONENT ${L_DEV_COMPONENT})
    install(FILES ${L_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${L_DEV_COMPONENT})

    get_target_property(PC_LIBNAME ${target} OUTPUT_NAME)
    if(NOT PC_LIBNAME)
        set(PC_LIBNAME ${target})
    endif()
    set(PC_DESCRIPTION ${L_DESCRIPTION})
    set(pc ${PROJECT_BINARY_DIR}/packaging/lib${PC_LIBNAME}.pc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/library.pc.in ${pc} @ONLY)
    install(FILES ${pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${L_DEV_COMPONENT})
    # The loader's cache is refreshed through libc's trigger.
    set_property(GLOBAL APPEND PROPERTY ZEMO_LIBRARY_COMPONENTS ${L_COMPONENT})
    set_property(GLOBAL APPEND PROPERTY ZEMO_SHIPPED_TARGETS ${target})
endfunction()

# zemo_gzip(source output)
#   Compresses source into output at build time the way Debian ships
#   documentation: best compression, no name or time stamp in the header, so
#   a rebuild gives the same bytes.
function(zemo_gzip source output)
    get_filename_component(name ${output} NAME)
    add_custom_command(OUTPUT ${output}
        COMMAND gzip -9n -c ${source} > ${output}
        DEPENDS ${source}
        COMMENT "Compressing ${name}")
    string(MAKE_C_IDENTIFIER "gzip_${name}" target)
    add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

# zemo_install_program(target COMPONENT comp [DAEMON] [UNIT name.service.in]
#                      [PAGE name.section])
#   Daemons go to sbin with their manual page in section 8, other programs to
#   bin with theirs in section 1; the page is packaging/man/<target>.<section>
#   (roff; PAGE names another file there), installed compressed as
#   <target>.<section>. UNIT is a template in packaging/ whose
#   @ZEMO_SBINDIR@ and @ZEMO_BINDIR@ become the install directories; the unit
#   goes to the systemd unit directory, and the component's package enables
#   it.
function(zemo_install_program target)
    cmake_parse_arguments(P "DAEMON" "COMPONENT;UNIT;PAGE" "" ${ARGN})
    if(P_DAEMON)
        set(dir ${CMAKE_INSTALL_SBINDIR})
        set(section 8)
    else()
        set(dir ${CMAKE_INSTALL_BINDIR})
        set(section 1)
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION ${dir} COMPONENT ${P_COMPONENT})
    set_property(GLOBAL APPEND PROPERTY ZEMO_SHIPPED_TARGETS ${target})

    if(NOT P_PAGE)
        set(P_PAGE ${target}.${section})
    endif()
    set(page ${PROJECT_SOURCE_DIR}/packaging/man/${P_PAGE})
    if(NOT EXISTS ${page})
        message(FATAL_ERROR "${target} has no manual page: write ${page}")
    endif()
    set(gz ${PROJECT_BINARY_DIR}/packaging/man/${target}.${section}.gz)
    zemo_gzip(${page} ${gz})
    install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${P_COMPONENT})

    if(P_UNIT)
        set(ZEMO_SBINDIR ${CMAKE_INSTALL_FULL_SBINDIR})
        set(ZEMO_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
        string(REGEX REPLACE "\\.in$" "" unit ${P_UNIT})
        configure_file(${PROJECT_SOURCE_DIR}/packaging/${P_UNIT}
                       ${PROJECT_BINARY_DIR}/packaging/units/${unit} @ONLY)
        install(FILES ${PROJECT_BINARY_DIR}/packaging/units/${unit}
                DESTINATION ${ZEMO_INSTALL_UNITDIR} COMPONENT ${P_COMPONENT})
        # The package enables the unit and stops it on removal, through
        # Debian's helpers, as dh_installsystemd would.
        set(UNIT ${unit})
        foreach(script postinst prerm postrm)
            configure_file(${PROJECT_SOURCE_DIR}/packaging/${script}.in
                           ${PROJECT_BINARY_DIR}/packaging/control/${P_COMPONENT}/${script} @ONLY)
            set_property(GLOBAL APPEND PROPERTY ZEMO_CONTROL_${P_COMPONENT}
                         ${PROJECT_BINARY_DIR}/packaging/control/${P_COMPONENT}/${script})
        endforeach()
    endif()
endfunction()

# zemo_install_config(SOURCE file DESTINATION /abs/path/name COMPONENT comp
#                     [PRIVATE])
#   A configuration file the administrator owns: installed only where none
#   exists yet (an install never overwrites the device's own settings), and
#   listed as a conffile of the component's Debian package. PRIVATE files are
#   readable by their owner (root) alone.
function(zemo_install_config)
    cmake_parse_arguments(C "PRIVATE" "SOURCE;DESTINATION;COMPONENT" "" ${ARGN})
    set(perms OWNER_READ OWNER_WRITE)
    if(NOT C_PRIVATE)
        list(APPEND perms GROUP_READ WORLD_READ)
    endif()
    get_filename_component(dir ${C_DESTINATION} DIRECTORY)
    get_filename_component(name ${C_DESTINATION} NAME)
    get_filename_component(src ${C_SOURCE} ABSOLUTE)
    install(CODE "
        if(EXISTS \"\$ENV{DESTDIR}${C_DESTINATION}\")
            message(STATUS \"Keeping: \$ENV{DESTDIR}${C_DESTINATION}\")
        else()
            file(INSTALL DESTINATION \"${dir}\" TYPE FILE RENAME \"${name}\"
                 PERMISSIONS ${perms} FILES \"${src}\")
        endif()" COMPONENT ${C_COMPONENT})
    set_property(GLOBAL APPEND PROPERTY ZEMO_CONFFILES_${C_COMPONENT} ${C_DESTINATION})
    # lintian expects 0644 of a file in /etc; the package says why not.
    if(C_PRIVATE)
        string(REGEX REPLACE "^/" "" path ${C_DESTINATION})
        set_property(GLOBAL APPEND PROPERTY ZEMO_OVERRIDES_${C_COMPONENT}
            "# ${name} holds a secret: only root may read it.\n@PACKAGE@: non-standard-file-perm 0600 != 0644 [${path}]\n")
    endif()
endfunction()

# zemo_debian_package(comp package)
#   What every Debian package of ours carries besides its files: the
#   copyright and changelog under /usr/share/doc/<package>, the lintian
#   overrides its private configuration files need, and the control files
#   (maintainer scripts, conffiles, the loader trigger). Sets
#   zemo_control_<comp> in the caller to the control files' paths.
function(zemo_debian_package comp package)
    set(gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
    if(NOT TARGET gzip_changelog_gz)
        zemo_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${gz})
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${gz}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${comp})

    set(control_dir ${PROJECT_BINARY_DIR}/packaging/control/${comp})
    get_property(overrides GLOBAL PROPERTY ZEMO_OVERRIDES_${comp})
    if(overrides)
        string(REPLACE ";" "" text "${overrides}")
        string(REPLACE "@PACKAGE@" "${package}" text "${text}")
        file(WRITE ${control_dir}/lintian-overrides "${text}")
        install(FILES ${control_dir}/lintian-overrides
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
                RENAME ${package} COMPONENT ${comp})
    endif()

    get_property(control GLOBAL PROPERTY ZEMO_CONTROL_${comp})
    get_property(conffiles GLOBAL PROPERTY ZEMO_CONFFILES_${comp})
    if(conffiles)
        string(REPLACE ";" "\n" lines "${conffiles}")
        file(WRITE ${control_dir}/conffiles "${lines}\n")
        list(APPEND control ${control_dir}/conffiles)
    endif()
    get_property(libraries GLOBAL PROPERTY ZEMO_LIBRARY_COMPONENTS)
    if(comp IN_LIST libraries)
        list(APPEND control ${PROJECT_SOURCE_DIR}/packaging/triggers)
        set_property(GLOBAL APPEND PROPERTY ZEMO_LIBRARY_PACKAGES ${package})
    endif()
    set(zemo_control_${comp} "${control}" PARENT_SCOPE)
endfunction()
