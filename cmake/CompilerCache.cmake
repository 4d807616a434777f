# Every build of the project on this machine compiles through one ccache, whatever folder its
# clone is in: a fresh clone, a sanitizer pass or a second working copy finds what another build
# already compiled. -DDIELO_CCACHE=OFF compiles without it (when a compiler fault is suspected).
option(DIELO_CCACHE "Compile through ccache when it is installed" ON)
if(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
    set(dielo_user_cache "$ENV{XDG_CACHE_HOME}")
elseif(IS_ABSOLUTE "$ENV{HOME}")
    set(dielo_user_cache "$ENV{HOME}/.cache")
else() # no home: the cache serves this build folder only
    set(dielo_user_cache "${CMAKE_BINARY_DIR}/.cache")
endif()
set(DIELO_CCACHE_DIR "${dielo_user_cache}/dielometer/ccache" CACHE PATH
    "Where the compiler cache keeps its files")
set(DIELO_CCACHE_MAX_SIZE "4G" CACHE STRING "Size bound of the compiler cache")

# The file tells scripts/build.sh that this build folder compiles through the cache.
set(DIELO_CCACHE_CONFIG ${CMAKE_BINARY_DIR}/ccache.conf)
file(REMOVE ${DIELO_CCACHE_CONFIG})
if(DIELO_CCACHE)
    find_program(DIELO_CCACHE_PROGRAM ccache)
    if(NOT DIELO_CCACHE_PROGRAM)
        message(STATUS "ccache not found: compiling without a compiler cache")
    else()
        # The cache's settings travel in a file of the build folder, so that the scripts read
        # the same cache's statistics and a user's own ccache settings stay untouched.
        # base_dir: paths under the source root become relative on the compiler's command line,
        # so that a clone elsewhere hashes alike (its build folders must have the same names).
        # Sloppiness: what precompiled headers need, and trust in headers whose times are new
        # (moc's, generated during the build; every file of a fresh clone): their contents are
        # hashed all the same. pch_external_checksum: a precompiled header is hashed through the
        # checksum written beside it (cmake/pch-checksum-launcher.sh), not read whole.
        file(WRITE ${DIELO_CCACHE_CONFIG}
             "cache_dir = ${DIELO_CCACHE_DIR}\n"
             "max_size = ${DIELO_CCACHE_MAX_SIZE}\n"
             "base_dir = ${PROJECT_SOURCE_DIR}\n"
             "sloppiness = pch_defines,time_macros,include_file_mtime,include_file_ctime\n"
             "pch_external_checksum = true\n")
        set(launcher env CCACHE_CONFIGPATH=${DIELO_CCACHE_CONFIG} ${DIELO_CCACHE_PROGRAM})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
        # The debug information names the sources relative to the source root, so that objects
        # compiled in one clone serve another; gdb finds them from the source root.
        add_compile_options(-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)
    endif()
endif()

# dielo_program_relative_path(TARGET MACRO PATH), for test programs and benches: MACRO names PATH
# relative to the program's folder (tests/support/ProgramRelativePath.h resolves it). An absolute
# path in a file's macros would keep a clone in another folder from sharing the compiler cache.
function(dielo_program_relative_path target macro path)
    target_compile_definitions(${target} PRIVATE
        ${macro}="$<PATH:RELATIVE_PATH,${path},$<TARGET_FILE_DIR:${target}>>")
endfunction()
