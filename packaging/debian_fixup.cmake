# Run by CPack after it has built the Debian packages; finishes what its DEB
# generator leaves differently from Debian's own tools:
# - a library package refreshes the loader cache through libc's trigger
#   (its triggers file), so the ldconfig calls CPack writes into its
#   postinst and postrm go;
# - each <package>-dbgsym.ddeb (a Debian package under the name CPack gives
#   it) comes out as Debian's tools make one: md5sums naming its files
#   relative to the root, debug files that are not executable, and a
#   documentation directory that links to the package's.
# Works on CPACK_PACKAGE_FILES in place, before CPack copies them out; uses
# CPACK_ZEMO_LIBRARY_PACKAGES.

function(zemo_repack deb tree)
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${tree} ${deb}
                    OUTPUT_QUIET RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "dpkg-deb --build ${deb}: ${err}")
    endif()
    file(REMOVE_RECURSE ${tree})
endfunction()

function(zemo_unpack deb tree)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree}
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "dpkg-deb --raw-extract ${deb}: ${err}")
    endif()
endfunction()

set(outputs ${CPACK_PACKAGE_FILES})
list(GET outputs 0 first)
get_filename_component(dir ${first} DIRECTORY)
set(work ${dir}/_fixup)

foreach(package ${CPACK_ZEMO_LIBRARY_PACKAGES})
    file(GLOB deb ${dir}/${package}_*.deb)
    if(NOT deb)
        continue()
    endif()
    zemo_unpack(${deb} ${work})
    file(REMOVE ${work}/DEBIAN/postinst ${work}/DEBIAN/postrm)
    zemo_repack(${deb} ${work})
endforeach()

file(GLOB ddebs ${dir}/*-dbgsym_*.ddeb)
foreach(ddeb ${ddebs})
    get_filename_component(name ${ddeb} NAME)
    string(REGEX REPLACE "_.*" "" package ${name})
    string(REGEX REPLACE "-dbgsym$" "" parent ${package})
    zemo_unpack(${ddeb} ${work})

    file(STRINGS ${work}/DEBIAN/control control)
    list(FILTER control EXCLUDE REGEX "^Package-Type:")
    list(JOIN control "\n" control)
    file(WRITE ${work}/DEBIAN/control "${control}\n")

    file(GLOB_RECURSE debug RELATIVE ${work} ${work}/usr/lib/debug/*)
    set(sums "")
    foreach(f ${debug})
        file(CHMOD ${work}/${f} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        file(MD5 ${work}/${f} sum)
        string(APPEND sums "${sum}  ${f}\n")
    endforeach()
    file(WRITE ${work}/DEBIAN/md5sums "${sums}")
    file(MAKE_DIRECTORY ${work}/usr/share/doc)
    file(CREATE_LINK ${parent} ${work}/usr/share/doc/${package} SYMBOLIC)

    zemo_repack(${ddeb} ${work})
endforeach()
