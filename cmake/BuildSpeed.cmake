# Build time: debug information, optimisation, the linker and the test
# programs' shared precompiled header. CI sets the first two (scripts/test.sh);
# the defaults keep a developer's build as the build type makes it.

# QUORVANE_DEBUG_INFO: empty keeps the build type's debug information, 0 builds
# none, 1 line tables only (enough for file and line in sanitizer reports).
set(QUORVANE_DEBUG_INFO "" CACHE STRING "Debug information: empty (build type's), 0 or 1")
if(NOT QUORVANE_DEBUG_INFO STREQUAL "")
  if(NOT QUORVANE_DEBUG_INFO MATCHES "^[01]$")
    message(FATAL_ERROR "QUORVANE_DEBUG_INFO must be empty, 0 or 1")
  endif()
  # Comes after the build type's -g, so it wins.
  add_compile_options(-g${QUORVANE_DEBUG_INFO})
endif()

# QUORVANE_OPTIMIZATION: empty keeps the build type's optimisation; else an
# option such as -O1 that replaces it (it comes after the build type's flags,
# so it wins) and leaves the build type's other flags as they are (NDEBUG, and
# with it whether JUCE asserts). QUORVANE_TEST_OPTIMIZATION below still sets
# the test programs' own code.
set(QUORVANE_OPTIMIZATION "" CACHE STRING "Optimisation of every target (empty: the build type's)")
if(NOT QUORVANE_OPTIMIZATION STREQUAL "")
  if(NOT QUORVANE_OPTIMIZATION MATCHES "^-O[0-3gs]$")
    message(FATAL_ERROR "QUORVANE_OPTIMIZATION must be empty or one of -O0 -O1 -O2 -O3 -Og -Os")
  endif()
  add_compile_options(${QUORVANE_OPTIMIZATION})
endif()

# lld links several times faster than the default linker; it is used when it
# is installed (scripts/install-deps.sh installs it).
option(QUORVANE_USE_LLD "Link with lld when it is installed" ON)
if(QUORVANE_USE_LLD)
  find_program(QUORVANE_LLD NAMES ld.lld)
  if(QUORVANE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Precompiled headers. Every test program includes GoogleTest and GoogleMock,
# and every GUI source JUCE: their headers cost more to compile than most of
# our sources themselves. They are compiled once per kind of target into a
# precompiled header that the targets reuse (quorvane_precompile_headers, at the
# end of the root CMakeLists.txt, picks the header for every target):
#   quorvane_pch_test       test programs without JUCE: GoogleTest, GoogleMock
#   quorvane_pch_juce_test  programs linking JUCE: the same and JUCE's GUI modules
#   quorvane_pch_juce       libraries linking JUCE: JUCE's GUI modules
# A header that does not fit a target (its compile definitions change JUCE) is
# ignored by the compiler, which then reads the headers themselves.
option(QUORVANE_PCH "Share precompiled GoogleTest and JUCE headers between targets" ON)

set(QUORVANE_PCH_STD <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <functional> <map>
                     <memory> <optional> <string> <string_view> <thread> <vector>)
set(QUORVANE_PCH_GTEST <gmock/gmock.h> <gtest/gtest.h>)
set(QUORVANE_PCH_JUCE <juce_gui_basics/juce_gui_basics.h>)

function(quorvane_pch_donor name pie)
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  if(pie)
    # Compiled as programs are (position-independent executables).
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE -fPIE)
  endif()
  set(headers "")
  foreach(header ${ARGN})
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

# Whether <target> links <wanted>, directly or through the libraries it links.
function(quorvane_links target wanted result)
  get_property(known GLOBAL PROPERTY QUORVANE_LINKS_${wanted}_${target} SET)
  if(known)
    get_property(r GLOBAL PROPERTY QUORVANE_LINKS_${wanted}_${target})
    set(${result} ${r} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY QUORVANE_LINKS_${wanted}_${target} FALSE)
  set(r FALSE)
  if(target STREQUAL wanted)
    set(r TRUE)
  else()
    get_target_property(type ${target} TYPE)
    set(libs "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(l ${target} LINK_LIBRARIES)
      if(l)
        list(APPEND libs ${l})
      endif()
    endif()
    get_target_property(l ${target} INTERFACE_LINK_LIBRARIES)
    if(l)
      list(APPEND libs ${l})
    endif()
    foreach(lib ${libs})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(lib STREQUAL wanted)
        set(r TRUE)
        break()
      endif()
      if(TARGET ${lib})
        get_target_property(aliased ${lib} ALIASED_TARGET)
        if(aliased)
          set(lib ${aliased})
        endif()
        get_target_property(imported ${lib} IMPORTED)
        if(NOT imported)
          quorvane_links(${lib} ${wanted} sub)
          if(sub)
            set(r TRUE)
            break()
          endif()
        endif()
      endif()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY QUORVANE_LINKS_${wanted}_${target} ${r})
  set(${result} ${r} PARENT_SCOPE)
endfunction()

function(quorvane_targets_in dir result)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    quorvane_targets_in(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${result} ${targets} PARENT_SCOPE)
endfunction()

# Gives every target of the tree the precompiled header that fits it.
function(quorvane_precompile_headers)
  if(NOT QUORVANE_PCH)
    return()
  endif()
  if(QUORVANE_BUILD_TESTS)
    quorvane_pch_donor(quorvane_pch_test ON ${QUORVANE_PCH_GTEST} ${QUORVANE_PCH_STD})
    target_link_libraries(quorvane_pch_test PRIVATE GTest::gtest GTest::gmock)
  endif()
  if(TARGET quorvane_juce)
    quorvane_pch_donor(quorvane_pch_juce OFF ${QUORVANE_PCH_JUCE} ${QUORVANE_PCH_STD})
    target_link_libraries(quorvane_pch_juce PRIVATE quorvane_juce)
    if(QUORVANE_BUILD_TESTS)
      quorvane_pch_donor(quorvane_pch_juce_test ON ${QUORVANE_PCH_GTEST} ${QUORVANE_PCH_JUCE}
                         ${QUORVANE_PCH_STD})
      target_link_libraries(quorvane_pch_juce_test PRIVATE quorvane_juce GTest::gtest GTest::gmock)
    endif()
  endif()
  quorvane_targets_in(${PROJECT_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR t MATCHES "^(quorvane_pch_.*|quorvane_juce|quorvane_juce_audio)$")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    # The headers are C++ only; a target with C sources keeps reading them.
    if(NOT sources MATCHES "\\.cpp" OR sources MATCHES "\\.c(;|$)")
      continue()
    endif()
    quorvane_links(${t} quorvane_juce juce)
    quorvane_links(${t} GTest::gtest gtest)
    set(donor "")
    get_target_property(pie ${t} QUORVANE_PIE_OBJECTS)
    if(type STREQUAL "EXECUTABLE" OR pie)
      # Other programs (the standalone, the tools) compile with options of
      # their own (QUORVANE_TEST_OPTIMIZATION): they read the headers.
      if(gtest AND juce AND TARGET quorvane_pch_juce_test)
        set(donor quorvane_pch_juce_test)
      elseif(gtest)
        set(donor quorvane_pch_test)
      endif()
    elseif(juce)
      set(donor quorvane_pch_juce)
    endif()
    if(donor)
      target_precompile_headers(${t} REUSE_FROM ${donor})
      # A source that sets JUCE's options before including JUCE (its X11
      # headers, say) needs JUCE read after them: it goes without the header.
      get_target_property(source_dir ${t} SOURCE_DIR)
      foreach(source ${sources})
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
        if(path MATCHES "\\.cpp$" AND EXISTS ${path})
          file(STRINGS ${path} juce_options REGEX "^#define JUCE_")
          if(juce_options)
            set_source_files_properties(${path} TARGET_DIRECTORY ${t}
                                        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
          endif()
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

# The sources in a test folder's support/ folder (quorvane_glob_tests) serve
# every program of the folder. They are compiled once, into an object library
# that every program of the folder links, with what all the programs share: the
# compile definitions, options, include folders and libraries common to them
# all (a program's own additions, such as a path one test reads, stay its own).
option(QUORVANE_SHARE_TEST_SUPPORT "Compile a test folder's support sources once" ON)

# Called at the end of the CMakeLists.txt that made the folder's programs, once
# it has added what it adds to them (and where its imported targets are seen).
function(quorvane_share_test_support dir)
  get_property(sources GLOBAL PROPERTY QUORVANE_TEST_SUPPORT_SOURCES_${dir})
  get_property(programs GLOBAL PROPERTY QUORVANE_TEST_SUPPORT_PROGRAMS_${dir})
  if(NOT QUORVANE_SHARE_TEST_SUPPORT)
    foreach(program ${programs})
      target_sources(${program} PRIVATE ${sources})
    endforeach()
    return()
  endif()
  file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${dir})
  string(MAKE_C_IDENTIFIER "quorvane_test_support_${name}" library)
  add_library(${library} OBJECT ${sources})
  # Compiled as the programs are (position-independent executables).
  set_target_properties(${library} PROPERTIES POSITION_INDEPENDENT_CODE OFF QUORVANE_PIE_OBJECTS ON)
  target_compile_options(${library} PRIVATE -fPIE)
  list(GET programs 0 first)
  foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES LINK_LIBRARIES)
    get_property(common TARGET ${first} PROPERTY ${property})
    foreach(program ${programs})
      get_property(theirs TARGET ${program} PROPERTY ${property})
      set(kept "")
      foreach(item IN LISTS common)
        if(item IN_LIST theirs)
          list(APPEND kept "${item}")
        endif()
      endforeach()
      set(common "${kept}")
    endforeach()
    if(property STREQUAL "LINK_LIBRARIES")
      target_link_libraries(${library} PRIVATE ${common})
    elseif(common)
      set_property(TARGET ${library} APPEND PROPERTY ${property} "${common}")
    endif()
  endforeach()
  foreach(program ${programs})
    target_link_libraries(${program} PRIVATE ${library})
  endforeach()
endfunction()

# Unity builds: a library's sources are compiled a batch at a time, one
# translation unit per batch, so the headers they share are read once per
# batch. A source that cannot share a unit with its neighbours (its own X11 or
# JUCE options, or names that clash in an anonymous namespace) is listed in
# QUORVANE_UNITY_SKIP. The test programs and the third-party libraries build
# as they are.
option(QUORVANE_UNITY "Compile the static libraries in batches (unity builds)" OFF)
set(QUORVANE_UNITY_EXCLUDED_TARGETS quorvane_juce quorvane_juce_audio quorvane_vst3_sdk)

function(quorvane_unity_builds)
  if(NOT QUORVANE_UNITY)
    return()
  endif()
  quorvane_targets_in(${PROJECT_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY" OR t IN_LIST QUORVANE_UNITY_EXCLUDED_TARGETS)
      continue()
    endif()
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    get_target_property(source_dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    foreach(source ${sources})
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
      if(relative IN_LIST QUORVANE_UNITY_SKIP)
        set_source_files_properties(${path} TARGET_DIRECTORY ${t}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# Sources that keep a translation unit of their own.
set(QUORVANE_UNITY_SKIP
    plugin/gui_root/x_error_filter.cpp
    script/toolkit/modal_windows.cpp
    plugin/script/zyq_multi_parameter_controller.cpp
    modules/sources/onscreen_keyboard.cpp
    modules/sources/oscillators.cpp
    modules/sources/pulse.cpp
    modules/processors/vca.cpp
    modules/processors/svf.cpp
    modules/processors/slew.cpp
    gui/controls/momentary_button.cpp
    gui/controls/mini_level.cpp
    gui/controls/image_factory.cpp)

# The test programs' own code can be compiled with other optimisation than the
# libraries they test (QUORVANE_TEST_OPTIMIZATION, e.g. -O0; empty keeps the
# build type's): the default test stage compiles it without optimisation,
# which costs a third less, while the libraries stay optimised. Every target
# linking GoogleTest gets it, and so do their precompiled headers.
set(QUORVANE_TEST_OPTIMIZATION "" CACHE STRING "Optimisation of the test programs' own code")
# In a sanitizer build the test programs' own code may go without the
# undefined-behaviour sanitizer (QUORVANE_TEST_UNDEFINED_SANITIZER=OFF): it
# hunts faults in the code under test, whose libraries keep it, while in the
# tests' own sources (the test framework's macros above all) it doubles the
# compile time. The address sanitizer stays everywhere.
option(QUORVANE_TEST_UNDEFINED_SANITIZER "The undefined-behaviour sanitizer in the test programs' own code" ON)
# The test programs compiled from these folders keep it all the same: the code
# they test is headers only (modules/dsp), so it is compiled in the tests' own
# code, and the plain SIMD lanes (the *_scalar_lanes programs) nowhere else.
set(QUORVANE_TEST_UNDEFINED_SANITIZER_DIRS modules/dsp/tests)

# Whether one of <target>'s sources lies in a folder of
# QUORVANE_TEST_UNDEFINED_SANITIZER_DIRS.
function(quorvane_keeps_undefined_sanitizer target result)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    foreach(dir ${QUORVANE_TEST_UNDEFINED_SANITIZER_DIRS})
      string(FIND "${path}" "${PROJECT_SOURCE_DIR}/${dir}/" at)
      if(at EQUAL 0)
        set(${result} TRUE PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${result} FALSE PARENT_SCOPE)
endfunction()

function(quorvane_test_compile_options)
  set(no_undefined "")
  if(QUORVANE_SANITIZE AND NOT QUORVANE_TEST_UNDEFINED_SANITIZER)
    set(no_undefined -fno-sanitize=undefined)
  endif()
  if(NOT QUORVANE_TEST_OPTIMIZATION AND NOT no_undefined)
    return()
  endif()
  quorvane_targets_in(${PROJECT_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|OBJECT_LIBRARY)$")
      continue()
    endif()
    quorvane_links(${t} GTest::gtest gtest)
    if(NOT gtest AND NOT t MATCHES "^quorvane_pch_(juce_)?test$")
      continue()
    endif()
    set(options ${QUORVANE_TEST_OPTIMIZATION})
    quorvane_keeps_undefined_sanitizer(${t} keeps)
    if(NOT keeps)
      list(APPEND options ${no_undefined})
    endif()
    if(options)
      target_compile_options(${t} PRIVATE ${options})
    endif()
  endforeach()
endfunction()
