# Removes the files that the manifest MANIFEST lists, as `cmake --install` wrote them into a
# prefix; run by the uninstall target.
if(NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "uninstall: no install to undo: ${MANIFEST} does not exist")
endif()
file(STRINGS "${MANIFEST}" files)
foreach(file IN LISTS files)
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
        message(STATUS "Removing ${file}")
        file(REMOVE "${file}")
    endif()
endforeach()
file(REMOVE "${MANIFEST}")
