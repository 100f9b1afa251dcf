# The layers of the client, from the bottom up:
#
#   app -> md5 -> zip -> core -> transfers -> ui -> programs
#
# Each layer is a library that links only what lies below it. So that an
# include running back up fails at compile time (and not only, perhaps, at
# some later link), a layer does not see the whole source tree: it gets an
# include folder of its own in the build tree holding symbolic links to the
# source folders it may use, and nothing else.

# mirabold_layer_includes(<target> <folder of src/>...)
function(mirabold_layer_includes target)
    set(view ${CMAKE_BINARY_DIR}/layers/${target})
    foreach(folder IN LISTS ARGN)
        get_filename_component(parent ${view}/${folder} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        if(NOT IS_SYMLINK ${view}/${folder})
            file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${view}/${folder} SYMBOLIC)
        endif()
    endforeach()
    target_include_directories(${target} PUBLIC ${view})
endfunction()
