# Precompiled headers: most of a file's compile time here is spent reading the Qt, chart-library
# and test-framework headers. Each kind of target (Qt Core only, with widgets, tests of either)
# has one small target that precompiles its headers once per build folder; every target of that
# kind reuses them. -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them.
#
# A reused header must be compiled with its consumers' flags. Every target links dielo_warnings,
# and the sanitizer and position-independent flags apply to all. Macros are what differ: gcc
# refuses a precompiled header built with a macro that the consumer lacks, or without one that
# the consumer defines and the headers test. So each kind is built with the fewest Qt modules'
# macros (QT_<MODULE>_LIB) that all its consumers have, and Qt Test's header, which tests those
# of the network and widget modules, is only in the kind whose consumers all link both. A header
# refused this way is reported by -Winvalid-pch, which -Werror makes an error.

# Only gcc builds with them. A clang precompiled header holds the absolute paths and times of its
# headers, so no build in another folder could take it, or any file compiled with it, from the
# compiler cache; the few files that clang compiles here (the fuzzing harnesses and what they
# link) are quicker to compile plainly once than to miss the cache every time.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(CMAKE_DISABLE_PRECOMPILE_HEADERS ON)
endif()

set(dielo_pch_core
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <deque> <functional> <map> <memory>
    <mutex> <optional> <stdexcept> <string> <thread> <utility> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo>
    <QObject> <QString> <QStringList> <QTimer>)
set(dielo_pch_widgets ${dielo_pch_core} <QtWidgets> <qcustomplot.h>)
set(dielo_pch_test <gmock/gmock.h> <gtest/gtest.h> <QTemporaryDir>)
set(dielo_pch_qtest <QSignalSpy> <QTest>)

file(WRITE ${CMAKE_BINARY_DIR}/pch/Empty.cpp "// Only the precompiled headers are compiled here.\n")

# dielo_pch_target(KIND HEADERS headers... LIBS targets... INCLUDES targets...): the target that
# precompiles the headers of one kind, dielo_pch_KIND, with the macros of the LIBS and only the
# include folders of the INCLUDES (the chart library needs Qt's print support's headers, not its
# macro).
function(dielo_pch_target kind)
    cmake_parse_arguments(P "" "" "HEADERS;LIBS;INCLUDES" ${ARGN})
    add_library(dielo_pch_${kind} STATIC ${CMAKE_BINARY_DIR}/pch/Empty.cpp)
    # Nothing here for moc: without this it would run and compile an empty file for each kind.
    set_target_properties(dielo_pch_${kind} PROPERTIES AUTOMOC OFF)
    target_link_libraries(dielo_pch_${kind} PRIVATE ${P_LIBS} dielo_warnings)
    foreach(lib ${P_INCLUDES})
        target_include_directories(dielo_pch_${kind} SYSTEM PRIVATE
                                   $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    target_precompile_headers(dielo_pch_${kind} PRIVATE ${P_HEADERS})
    # Through the compiler cache, the header's checksum goes beside it (see the launcher).
    if(CMAKE_CXX_COMPILER_LAUNCHER)
        set_target_properties(dielo_pch_${kind} PROPERTIES CXX_COMPILER_LAUNCHER
            "${PROJECT_SOURCE_DIR}/cmake/pch-checksum-launcher.sh;${CMAKE_CXX_COMPILER_LAUNCHER}")
    endif()
endfunction()

# dielo_use_pch(KIND targets...): the targets reuse the precompiled headers of that kind.
function(dielo_use_pch kind)
    foreach(target ${ARGN})
        target_precompile_headers(${target} REUSE_FROM dielo_pch_${kind})
    endforeach()
endfunction()
