# The test suite's set-up and the helpers that make test programs, included
# by the top CMakeLists.txt before its folders: GoogleTest, the sanitizer
# stage's target, the fonts of the test run, quorvane_add_test and
# quorvane_glob_tests.
if(QUORVANE_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # The programs whose tests the ASan+UBSan stage runs (label "sanitize"):
  # every program without a display but those of QUORVANE_UNSANITIZED_TESTS,
  # and the GUI programs below: the editors as hosts open them through the
  # plug-in entry points (VST2, VST3, AAX), the plug-in without its product
  # folder, and those whose faults a sanitizer is what shows (a use after free
  # while the editor paints, panels that outlive their module, the standalone
  # program's quit). The other programs run in the default stage only.
  add_custom_target(quorvane_sanitize_tests)
  set(QUORVANE_SANITIZE_GUI_TESTS
      rk3_editor_x11_test rk3_no_product_folder_test vst3_view_x11_test vst3_rk3_view_x11_test
      aax_editor_x11_test rk3_editor_inprocess_test patch_info_panel_test standalone_program_test)
  # Programs without a display that the ASan+UBSan stage neither builds nor
  # runs, as the sanitizers find nothing in them that the default stage's run
  # and the sanitized programs do not already show (not the tests of
  # modules/dsp: that folder is headers only, compiled into its callers only
  # as far as they use it, so each header's own test is where both sanitizers
  # see all of it):
  #   adsr, lfo, noise, pulse, macros: per-sample arithmetic whose only
  #     indexing is the block loop over the port buffers; every one of these
  #     modules runs cabled in every_module_type_test, which is sanitized.
  #   lamp_and_tempo_concurrency, level_meter_concurrency: threads that share
  #     lamp floats and atomic integers of modules alive throughout; a fault
  #     there is a data race, which the ThreadSanitizer stage shows.
  set(QUORVANE_UNSANITIZED_TESTS adsr_test lfo_test noise_test pulse_test macros_test
                                 lamp_and_tempo_concurrency_test level_meter_concurrency_test)
  # The programs that run longest. ctest starts them first, so that a run does
  # not end with one of them alone on a core while the others stand idle. The
  # standalone program's test is not among them: it starts JACK servers, which
  # start slowly while every other program of the run starts too.
  set(QUORVANE_LONG_TESTS vst3_rk3_view_x11_test factory_library_test patch_files_product_test
                          rk3_musician_test)

  # Time-outs, for every test of every stage, here and nowhere else: each is
  # at least twice what the test takes in the slowest stage it runs in on two
  # cores busy with other work (scripts/test.sh runs four tests at once there,
  # and CI machines share their cores with neighbours' builds). A time-out
  # only ends a test that hangs; a passing test never waits for it.
  # QUORVANE_TEST_TIMEOUT is every test's, QUORVANE_TEST_TIMEOUT_<test> the
  # few that take longer (quorvane_set_test_timeouts sets them all once every
  # folder has made its tests).
  # Measured with four tests and three busy loops on two cores, the longest
  # take 3.5 minutes (the standalone program's end-to-end test under
  # AddressSanitizer), 2.5 minutes in the default stage and half a minute in
  # the ThreadSanitizer stage: no test needs one of its own now.
  set(QUORVANE_TEST_TIMEOUT 900)
endif()

# The fonts of the test run: links to the font files of the packages that
# scripts/install-deps.sh installs, and no others. JUCE scans the folders in
# JUCE_FONT_PATH, else every folder named in /etc/fonts/fonts.conf (it reads
# that file itself, so FONTCONFIG_FILE does not reach it), and there a
# desktop's own fonts change the default typefaces: the URW fonts of
# Ghostscript make "Nimbus Roman" the serif one, Liberation the sans serif one.
# Every test runs with JUCE_FONT_PATH naming this folder.
set(QUORVANE_TEST_FONT_PACKAGES fonts-dejavu-core fonts-roboto-unhinted)
set(QUORVANE_TEST_FONT_DIR "${CMAKE_BINARY_DIR}/test-fonts")
set(QUORVANE_TEST_FONT_ENV "JUCE_FONT_PATH=set:${QUORVANE_TEST_FONT_DIR}")
if(QUORVANE_BUILD_TESTS)
  # The test programs' private data folders (see quorvane_add_test) start empty.
  file(REMOVE_RECURSE "${CMAKE_BINARY_DIR}/test-data")
  file(REMOVE_RECURSE "${QUORVANE_TEST_FONT_DIR}")
  file(MAKE_DIRECTORY "${QUORVANE_TEST_FONT_DIR}")
  execute_process(COMMAND dpkg-query -L ${QUORVANE_TEST_FONT_PACKAGES}
                  OUTPUT_VARIABLE package_files RESULT_VARIABLE listed ERROR_QUIET)
  string(REPLACE "\n" ";" package_files "${package_files}")
  set(font_count 0)
  foreach(f IN LISTS package_files)
    get_filename_component(name "${f}" NAME)
    if(f MATCHES "\\.(ttf|otf)$" AND EXISTS "${f}" AND NOT EXISTS "${QUORVANE_TEST_FONT_DIR}/${name}")
      file(CREATE_LINK "${f}" "${QUORVANE_TEST_FONT_DIR}/${name}" SYMBOLIC)
      math(EXPR font_count "${font_count} + 1")
    endif()
  endforeach()
  if(NOT listed EQUAL 0 OR font_count EQUAL 0)
    message(WARNING "The test fonts (${QUORVANE_TEST_FONT_PACKAGES}) are not installed: "
                    "run scripts/install-deps.sh; the GUI tests will find no fonts.")
  endif()
endif()

# quorvane_add_test(<name> SOURCES <files...> LIBS <targets...> [GUI])
# GUI: the program runs on a private headless X server (scripts/with-xvfb.sh)
# and carries the label "gui".
# Each program is one test that runs all its cases in one process: a process
# and, for GUI programs, an X server per case cost more than most cases
# themselves. QUORVANE_TEST_EACH_CASE=ON makes every case a test of its own
# (ctest -R <Suite.Case>), as it lists them.
option(QUORVANE_TEST_EACH_CASE "One ctest test per test case instead of per program" OFF)
function(quorvane_add_test name)
  if(NOT QUORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  quorvane_warnings(${name})
  set(command $<TARGET_FILE:${name}>)
  if(T_GUI)
    # A program that needs another server (a larger screen, a window
    # manager) sets QUORVANE_TEST_XVFB_OPTIONS_<name> to with-xvfb.sh's
    # options, e.g. "--wm;--screen;1920x1200x24".
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
                                         ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh
                                         ${QUORVANE_TEST_XVFB_OPTIONS_${name}})
    set(command ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh ${QUORVANE_TEST_XVFB_OPTIONS_${name}}
                ${command})
    list(APPEND T_LABELS gui)
  endif()
  if((NOT T_GUI AND NOT name IN_LIST QUORVANE_UNSANITIZED_TESTS)
     OR name IN_LIST QUORVANE_SANITIZE_GUI_TESTS)
    list(APPEND T_LABELS sanitize)
    add_dependencies(quorvane_sanitize_tests ${name})
  endif()
  if(T_GUI)
    set(display_env "")
  else()
    # Programs without a server of their own must never reach a neighbour's:
    # an empty DISPLAY makes JUCE try ":0.0", which may be another test's Xvfb
    # that goes away mid-test. No server answers this one.
    set(display_env ENVIRONMENT "DISPLAY=:4093")
  endif()
  quorvane_test_timeout(${name} timeout)
  quorvane_test_timeouts_here()
  set(labels ${name} ${T_LABELS})
  # Each program keeps its user data (autosave, its lock, user patches) in a
  # folder of its own: never the user's, never a neighbour test's.
  set(test_env "${QUORVANE_TEST_FONT_ENV}"
               "XDG_DATA_HOME=set:${CMAKE_BINARY_DIR}/test-data/${name}")
  if(NOT QUORVANE_TEST_EACH_CASE)
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" ${display_env}
                                            ENVIRONMENT_MODIFICATION "${test_env}")
    if(name IN_LIST QUORVANE_LONG_TESTS)
      set_tests_properties(${name} PROPERTIES COST 1000)
    endif()
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS
                       PROPERTIES TIMEOUT ${timeout} ${display_env})
  # The discovered tests' properties are written out one word at a time, so a
  # list (two labels, the environment) would split and pair the words after it
  # wrongly. The labels and the environment go on the discovered tests from a
  # script of their own, read by ctest after the discovery.
  set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labels_script}"
       "if(${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\"\n"
       "                      ENVIRONMENT_MODIFICATION \"${test_env}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_script}")
endfunction()

# quorvane_test_timeout(<test> <variable>): the time-out of a test (see
# QUORVANE_TEST_TIMEOUT above).
function(quorvane_test_timeout test variable)
  set(timeout ${QUORVANE_TEST_TIMEOUT})
  if(DEFINED QUORVANE_TEST_TIMEOUT_${test})
    set(timeout ${QUORVANE_TEST_TIMEOUT_${test}})
  endif()
  set(${variable} ${timeout} PARENT_SCOPE)
endfunction()

# quorvane_test_timeouts_here(): every test the calling folder makes gets
# its time-out once the folder's CMakeLists.txt has been read.
# quorvane_add_test calls it; a folder that makes other tests (add_test)
# without any program of quorvane_add_test calls it itself.
function(quorvane_test_timeouts_here)
  get_property(deferred DIRECTORY PROPERTY QUORVANE_TEST_TIMEOUTS_DEFERRED)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY QUORVANE_TEST_TIMEOUTS_DEFERRED ON)
    cmake_language(DEFER CALL quorvane_set_test_timeouts)
  endif()
endfunction()
function(quorvane_set_test_timeouts)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    quorvane_test_timeout(${test} timeout)
    set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout})
  endforeach()
endfunction()
# At the end: no folder made tests without their time-outs.
function(quorvane_check_test_timeouts dir)
  get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
  get_property(deferred DIRECTORY ${dir} PROPERTY QUORVANE_TEST_TIMEOUTS_DEFERRED)
  if(tests AND NOT deferred)
    message(FATAL_ERROR "${dir} makes tests (${tests}) without time-outs: "
                        "call quorvane_test_timeouts_here() there")
  endif()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder ${folders})
    quorvane_check_test_timeouts(${folder})
  endforeach()
endfunction()
if(QUORVANE_BUILD_TESTS)
  quorvane_test_timeouts_here()
  cmake_language(DEFER CALL quorvane_check_test_timeouts ${PROJECT_SOURCE_DIR})
endif()

# quorvane_glob_tests(<dir> LIBS <targets...> [GUI]): one test program per
# <dir>/*_test.cpp, named after the file. Files named *concurrency_test.cpp
# carry the label "concurrency" (they also run under ThreadSanitizer). GUI as
# for quorvane_add_test.
function(quorvane_glob_tests dir)
  cmake_parse_arguments(G "GUI" "" "LIBS" ${ARGN})
  set(gui "")
  if(G_GUI)
    set(gui GUI)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${dir}/support/*.cpp)
  set(programs "")
  foreach(t ${tests})
    get_filename_component(stem ${t} NAME_WE)
    set(labels "")
    if(stem MATCHES "concurrency_test$")
      set(labels concurrency)
    endif()
    quorvane_add_test(${stem} SOURCES ${t} LIBS ${G_LIBS} LABELS ${labels} ${gui})
    if(TARGET ${stem})
      list(APPEND programs ${stem})
    endif()
  endforeach()
  # The support sources join the programs at the end of the calling
  # CMakeLists.txt (quorvane_share_test_support in cmake/BuildSpeed.cmake).
  if(support AND programs)
    set_property(GLOBAL PROPERTY QUORVANE_TEST_SUPPORT_SOURCES_${dir} ${support})
    set_property(GLOBAL PROPERTY QUORVANE_TEST_SUPPORT_PROGRAMS_${dir} ${programs})
    cmake_language(EVAL CODE "cmake_language(DEFER CALL quorvane_share_test_support [[${dir}]])")
  endif()
endfunction()

# quorvane_use_test_support(<dir> <programs...>): programs of other folders
# that use the support sources of the test folder <dir> (<dir>/support/*.cpp)
# share that folder's compiled support instead of compiling the sources again:
# they join its programs while the folder's CMakeLists.txt is still being read,
# and link its object library afterwards.
function(quorvane_use_test_support dir)
  file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${dir})
  string(MAKE_C_IDENTIFIER "quorvane_test_support_${name}" library)
  get_property(pending GLOBAL PROPERTY QUORVANE_TEST_SUPPORT_PROGRAMS_${dir} SET)
  foreach(program ${ARGN})
    if(NOT TARGET ${program})
      continue()
    endif()
    if(TARGET ${library})
      target_link_libraries(${program} PRIVATE ${library})
    elseif(pending AND QUORVANE_SHARE_TEST_SUPPORT)
      set_property(GLOBAL APPEND PROPERTY QUORVANE_TEST_SUPPORT_PROGRAMS_${dir} ${program})
    else()
      file(GLOB support CONFIGURE_DEPENDS ${dir}/support/*.cpp)
      target_sources(${program} PRIVATE ${support})
    endif()
  endforeach()
endfunction()
