# The command that runs a test on a desktop of its own: scripts/with-test-env gives it an
# X server with its window manager, a session bus, a sound server and XDG folders that no
# other test shares (put before the test's command line in add_test).
set(QJ_OWN_DESKTOP ${CMAKE_SOURCE_DIR}/scripts/with-test-env)

# qj_add_gtest(NAME name SOURCES ... LIBS ... LABELS unit|x11|audio|e2e|netns [TIMEOUT s]
#              [DESKTOP] [PROCESSORS n] [SERIAL])
# One GoogleTest executable registered as one ctest test carrying the given labels.
# Tests get QJ_LOOPBACK_ONLY=1 and know the program folder through QJ_PROGRAM_DIR.
# How it shares the machine with the tests that run beside it:
#   DESKTOP     on a desktop of its own (QJ_OWN_DESKTOP): its screen, pointer, keyboard,
#               sound server and runtime folder are nobody else's;
#   PROCESSORS  the cores it keeps busy (ctest reserves as many of its jobs);
#   SERIAL      nothing runs beside it: for tests whose load or timing is the machine's whole.
function(qj_add_gtest)
  cmake_parse_arguments(T "SERIAL;DESKTOP" "NAME;TIMEOUT;PROCESSORS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT QJ_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    QJ_PROGRAM_DIR="${QJ_PROGRAM_DIR}"
    QJ_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QJ_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(T_DESKTOP)
    add_test(NAME ${T_NAME} COMMAND ${QJ_OWN_DESKTOP} $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Instrumented code runs several times slower: the whole program gets as much longer
  # as each of its waits does.
  if(QJ_SANITIZER_TIME_SCALE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${QJ_SANITIZER_TIME_SCALE}")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QJ_LOOPBACK_ONLY=1;QJ_PROGRAM_DIR=${QJ_PROGRAM_DIR};QJ_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_PROCESSORS)
    set_tests_properties(${T_NAME} PROPERTIES PROCESSORS ${T_PROCESSORS})
  endif()
  if(T_SERIAL)
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# qj_add_lan_test(NAME name SOURCES ... LIBS ... LABELS ... [TIMEOUT s] [PROCESSORS n] [SERIAL]
#                 [INCLUDES dir...] [DEPENDS target...])
# A test that runs the real host and viewer probes, and the helper programs they start,
# inside network namespaces it makes itself (tests/support/LanLab.h and the like, named
# after its process). It runs on a desktop of its own, so the screen part it shares and
# the sound it plays meet no other test's windows or sound; it is built after the
# programs it starts, and sees the end-to-end tests' fixtures (tests/e2e).
function(qj_add_lan_test)
  cmake_parse_arguments(L "SERIAL" "NAME;TIMEOUT;PROCESSORS" "SOURCES;LIBS;LABELS;INCLUDES;DEPENDS" ${ARGN})
  set(more)
  if(L_SERIAL)
    list(APPEND more SERIAL)
  endif()
  foreach(value TIMEOUT PROCESSORS)
    if(L_${value})
      list(APPEND more ${value} ${L_${value}})
    endif()
  endforeach()
  qj_add_gtest(NAME ${L_NAME} SOURCES ${L_SOURCES} LIBS ${L_LIBS} LABELS ${L_LABELS} ${more} DESKTOP)
  if(NOT TARGET ${L_NAME})
    return()
  endif()
  target_include_directories(${L_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e ${L_INCLUDES})
  qj_depends_on_present(${L_NAME} qj-viewer-probe qj-host-probe relaycast_win filehost_win)
  if(L_DEPENDS)
    add_dependencies(${L_NAME} ${L_DEPENDS})
  endif()
endfunction()

# qj_add_benchmark(NAME name SOURCES ... LIBS ...): a Google Benchmark program in build/bench-bin.
# Benchmarks are built with the tree but never run as tests.
function(qj_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT QJ_BUILD_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${B_NAME} PRIVATE QJ_PROGRAM_DIR="${QJ_PROGRAM_DIR}" QJ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# qj_add_subdirs(): add every direct subfolder that has a CMakeLists.txt.
macro(qj_add_subdirs)
  file(GLOB _qj_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _qj_children)
  foreach(_qj_child ${_qj_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_qj_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_qj_child}/CMakeLists.txt)
      add_subdirectory(${_qj_child})
    endif()
  endforeach()
endmacro()

# qj_add_svg_resources(OUT_VAR NAME name ART_ROOT dir [SHEETS_ROOT dir])
# Pictures drawn as SVG under ART_ROOT (image/<folder>/<name>.svg) are rendered
# to PNG at twice their declared size at build time (qj-svg2png), so windows
# stay sharp when the program scales them; the generated resource file <NAME>
# holds them as ":/image/<folder>/<name>.png", plus every qss/**/*.css under
# SHEETS_ROOT as ":/qss/...". OUT_VAR receives the sources to add to a target;
# register the bundle with Q_INIT_RESOURCE(<NAME>).
function(qj_add_svg_resources OUT_VAR)
  cmake_parse_arguments(R "" "NAME;ART_ROOT;SHEETS_ROOT" "" ${ARGN})
  set(_png_root ${CMAKE_CURRENT_BINARY_DIR}/${R_NAME}_res)
  file(GLOB_RECURSE _svgs CONFIGURE_DEPENDS RELATIVE ${R_ART_ROOT} ${R_ART_ROOT}/image/*.svg)
  set(_qrc "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n")
  if(R_SHEETS_ROOT)
    file(GLOB_RECURSE _sheets CONFIGURE_DEPENDS RELATIVE ${R_SHEETS_ROOT} ${R_SHEETS_ROOT}/qss/*.css)
    foreach(_sheet ${_sheets})
      string(APPEND _qrc "  <file alias=\"${_sheet}\">${R_SHEETS_ROOT}/${_sheet}</file>\n")
    endforeach()
  endif()
  foreach(_svg ${_svgs})
    string(REGEX REPLACE "\\.svg$" ".png" _png ${_svg})
    add_custom_command(OUTPUT ${_png_root}/${_png}
      COMMAND qj-svg2png 2 ${R_ART_ROOT} ${_png_root} ${_svg}
      DEPENDS qj-svg2png ${R_ART_ROOT}/${_svg}
      COMMENT "Rendering ${_png}" VERBATIM)
    string(APPEND _qrc "  <file alias=\"${_png}\">${_png_root}/${_png}</file>\n")
  endforeach()
  string(APPEND _qrc "</qresource>\n</RCC>\n")
  set(_qrc_file ${CMAKE_CURRENT_BINARY_DIR}/${R_NAME}.qrc)
  file(CONFIGURE OUTPUT ${_qrc_file} CONTENT "${_qrc}")
  qt5_add_resources(_rcc ${_qrc_file} OPTIONS -name ${R_NAME})
  # Compiled pictures need no moc; scanning them would make the target's moc step wait
  # for the pictures, whose rendering waits for that step.
  set_source_files_properties(${_rcc} PROPERTIES SKIP_AUTOGEN ON)
  set(${OUT_VAR} ${_rcc} PARENT_SCOPE)
endfunction()

# qj_depends_on_present(TARGET dep...): TARGET is built after each dep this tree builds;
# one it does not build (a helper program or module left out) is passed over.
function(qj_depends_on_present target)
  foreach(_dep ${ARGN})
    if(TARGET ${_dep})
      add_dependencies(${target} ${_dep})
    endif()
  endforeach()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/QjSanitizers.cmake)
