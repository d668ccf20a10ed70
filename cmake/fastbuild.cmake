# Build speed: precompiled Qt headers shared by every target, gold, and the
# test programs built unoptimised.
#
# Most of a translation unit's compile time here is spent parsing Qt's module
# headers, and most targets (each test is one) have a single source. So the
# headers are precompiled once, in two sets, and every target reuses one:
# QtCore alone, or QtCore, QtGui and QtWidgets for the targets that link the
# widgets (each set twice where the test programs' options differ). A precompiled header only stands in for its text: if a target's
# flags don't match, GCC says so (-Winvalid-pch) and parses the headers as
# usual. Only for GCC: clang refuses a header built with other macros.

option(TK40M_PRECOMPILE "Precompile the Qt headers once for all targets (GCC)" ON)

# gold links the hundred programs (most of them tests) in half the time of
# the default linker. Set here, before the targets are made.
option(TK40M_GOLD "Link with gold when GCC can" ON)
# gold links ELF only: MinGW takes the flag and silently links with its own.
if(TK40M_GOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32)
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-fuse-ld=gold" TK40M_HAVE_GOLD)
    if(TK40M_HAVE_GOLD)
        add_link_options(-fuse-ld=gold)
    endif()
endif()

# The test programs (targets with the property TK40M_TEST_PROGRAM) are built
# unoptimised with line tables only: what they test, the libraries and the
# programs, is built as usual, and the tests' own code, mostly expanded test
# macros, compiles in about half the time. Their precompiled headers are
# built the same way.
option(TK40M_FAST_TESTS "Build the test programs themselves with -O0 -g1" ON)
# A build that is unoptimised already (the sanitizer build) needs nothing
# more, nor a second set of headers.
set(TK40M_TEST_PROGRAM_OPTIONS "")
string(TOUPPER "${CMAKE_BUILD_TYPE}" _tk40m_build_type)
if(TK40M_FAST_TESTS AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang"
   AND NOT CMAKE_CXX_FLAGS_${_tk40m_build_type} MATCHES "-O0")
    set(TK40M_TEST_PROGRAM_OPTIONS -O0 -g1)
endif()

function(_tk40m_collect_targets dir out)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        _tk40m_collect_targets("${sub}" more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# True when `target` links Qt Widgets, itself or through the project's libraries.
function(_tk40m_links_widgets target out)
    set(seen "")
    set(queue ${target})
    set(found OFF)
    while(queue AND NOT found)
        list(POP_FRONT queue t)
        if(t IN_LIST seen OR NOT TARGET ${t})
            continue()
        endif()
        list(APPEND seen ${t})
        if(t STREQUAL "Qt6::Widgets")
            set(found ON)
            break()
        endif()
        if(t MATCHES "^Qt6::")
            continue()
        endif()
        get_target_property(type ${t} TYPE)
        set(libs "")
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(direct ${t} LINK_LIBRARIES)
            if(direct)
                list(APPEND libs ${direct})
            endif()
        endif()
        get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
        if(iface)
            list(APPEND libs ${iface})
        endif()
        foreach(l IN LISTS libs)
            if(l MATCHES "^\\$<LINK_ONLY:(.*)>$")
                set(l "${CMAKE_MATCH_1}")
            endif()
            list(APPEND queue ${l})
        endforeach()
    endwhile()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# One precompiled header target: `name` with the headers of `qt` (Core or
# Widgets), compiled with `options`.
function(_tk40m_pch_target name qt options)
    add_library(${name} STATIC "${CMAKE_SOURCE_DIR}/cmake/precompiled.cpp")
    target_link_libraries(${name} PRIVATE Qt6::${qt})
    target_compile_options(${name} PRIVATE ${options})
    if(qt STREQUAL "Core")
        target_precompile_headers(${name} PRIVATE <QtCore>)
    else()
        target_precompile_headers(${name} PRIVATE <QtCore> <QtGui> <QtWidgets>)
    endif()
endfunction()

function(tk40m_speed_up_build)
    _tk40m_collect_targets("${CMAKE_SOURCE_DIR}" targets)
    foreach(t IN LISTS targets)
        get_target_property(test ${t} TK40M_TEST_PROGRAM)
        if(test)
            target_compile_options(${t} PRIVATE ${TK40M_TEST_PROGRAM_OPTIONS})
        endif()
    endforeach()
    if(NOT TK40M_PRECOMPILE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        return()
    endif()

    _tk40m_pch_target(tk40m_pch_core Core "")
    _tk40m_pch_target(tk40m_pch_widgets Widgets "")
    if(TK40M_TEST_PROGRAM_OPTIONS)
        _tk40m_pch_target(tk40m_pch_test_core Core "${TK40M_TEST_PROGRAM_OPTIONS}")
        _tk40m_pch_target(tk40m_pch_test_widgets Widgets "${TK40M_TEST_PROGRAM_OPTIONS}")
    endif()

    foreach(t IN LISTS targets)
        get_target_property(type ${t} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
            continue()
        endif()
        get_target_property(sources ${t} SOURCES)
        set(cxx OFF)
        foreach(s IN LISTS sources)
            if(s MATCHES "\\.cpp$")
                set(cxx ON)
            endif()
        endforeach()
        if(NOT cxx)
            continue()
        endif()
        # A Windows window program is built with a define of its own
        # (QT_NEEDS_QMAIN, for Qt's WinMain) that no shared header matches.
        get_target_property(windowProgram ${t} WIN32_EXECUTABLE)
        if(WIN32 AND windowProgram)
            continue()
        endif()
        _tk40m_links_widgets(${t} widgets)
        set(pch tk40m_pch_)
        get_target_property(test ${t} TK40M_TEST_PROGRAM)
        if(test AND TK40M_TEST_PROGRAM_OPTIONS)
            string(APPEND pch test_)
        endif()
        if(widgets)
            string(APPEND pch widgets)
        else()
            string(APPEND pch core)
        endif()
        target_precompile_headers(${t} REUSE_FROM ${pch})
        # A test's own class is moc'ed into its source; the target's moc
        # unit is then empty and needs no Qt headers, unless a header of the
        # target's holds a class of its own.
        set(headers OFF)
        foreach(s IN LISTS sources)
            if(s MATCHES "\\.h$")
                set(headers ON)
            endif()
        endforeach()
        if(test AND NOT headers)
            get_target_property(bindir ${t} BINARY_DIR)
            set_source_files_properties("${bindir}/${t}_autogen/mocs_compilation.cpp"
                TARGET_DIRECTORY ${t} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
    endforeach()
endfunction()
