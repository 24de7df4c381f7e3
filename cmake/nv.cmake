# How every folder of the program becomes a library and a test program.
#
# A folder's *.cpp files (not its sub-folders) form the static library nv_<folder>; its *_test.cpp
# files form the test program <folder>_tests. A file whose name ends in _win.cpp (or _win_test.cpp)
# may include Windows headers and is built only for Windows; every other file is pure and is built
# natively as well, where its tests run under AddressSanitizer and UBSan.

set(NV_WINDOWS_SYSTEM_LIBS
    winhttp bcrypt ncrypt crypt32 ole32 oleaut32 uuid shell32 shlwapi advapi32 user32 gdi32
    comctl32 comdlg32 userenv version secur32 ws2_32 wintrust)

# Windows looks for a program's linked libraries in the program's own folder before the system
# folder, unless they are among its known DLLs, and it does so before the program's first line runs.
# The kept copy and the downloads lie in folders the user can write, so the program links these
# libraries for loading at run time (delay-loaded): by then the entry has restricted every load to
# the system folder. The known DLLs (kernel32, user32, gdi32, advapi32, shell32, ole32, msvcrt, ...)
# always come from the system folder and stay linked as usual.
set(NV_DELAY_LOADED_LIBS winhttp bcrypt ncrypt crypt32 comctl32 userenv version secur32 wintrust)

# An import library of `name` whose functions are bound on first call, made once per build tree
# from the toolchain's own import library.
function(nv_delay_import_library name out)
  set(lib ${CMAKE_BINARY_DIR}/delayimp/libnv_delay_${name}.a)
  if(NOT EXISTS ${lib})
    find_library(nv_implib_${name} NAMES ${name} REQUIRED NO_CACHE)
    execute_process(COMMAND ${CMAKE_NM} -g ${nv_implib_${name}} OUTPUT_VARIABLE symbols
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL " I __imp_[A-Za-z0-9_@]+" imports "${symbols}")
    list(TRANSFORM imports REPLACE " I __imp_" "")
    list(REMOVE_DUPLICATES imports)
    list(JOIN imports "\n" exports)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/delayimp)
    file(WRITE ${CMAKE_BINARY_DIR}/delayimp/${name}.def "LIBRARY ${name}.dll\nEXPORTS\n${exports}\n")
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${CMAKE_BINARY_DIR}/delayimp/${name}.def
                            --output-delaylib ${lib} --dllname ${name}.dll
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(${out} ${lib} PARENT_SCOPE)
endfunction()

function(nv_common_options target)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(NOT NV_FUZZ)
    # The g++ trees are kept free of warnings; clang's fuzz tree only reports them.
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(NV_WINDOWS)
    target_compile_definitions(${target} PUBLIC UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX NV_WINDOWS=1)
  elseif(NV_FUZZ)
    target_compile_options(${target} PRIVATE -g -O1 -fsanitize=fuzzer-no-link,address,undefined)
  elseif(NV_BENCH)
    target_compile_options(${target} PRIVATE -O2 -g)
  elseif(NV_TSAN)
    target_compile_options(${target} PUBLIC -g -O1 -fno-omit-frame-pointer -fsanitize=thread)
    target_link_options(${target} PUBLIC -fsanitize=thread)
  elseif(NV_SANITIZE)
    target_compile_options(${target} PUBLIC -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
  if(NV_WINDOWS)
    target_link_options(${target} PUBLIC -static -static-libgcc -static-libstdc++)
  endif()
endfunction()

# The sources of the current folder that belong to this kind of tree.
function(nv_folder_sources out_lib out_tests)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib "")
  set(tests "")
  foreach(f ${all})
    get_filename_component(name ${f} NAME)
    if(NOT NV_WINDOWS AND name MATCHES "_win(_test)?\\.cpp$")
      continue()
    endif()
    if(name MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    else()
      list(APPEND lib ${f})
    endif()
  endforeach()
  set(${out_lib} ${lib} PARENT_SCOPE)
  set(${out_tests} ${tests} PARENT_SCOPE)
endfunction()

# Declares the current folder's library and remembers its tests; the test programs are made at the
# end (nv_make_tests) so that each can link every library of the program in one group.
function(nv_subsystem)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" id ${rel})
  nv_folder_sources(lib tests)
  if(lib)
    add_library(nv_${id} STATIC ${lib})
    nv_common_options(nv_${id})
    if(NV_TSAN OR NV_FUZZ OR (NV_BENCH AND NOT NV_WINDOWS))
      # These trees build only the sources their programs need (nv_source_closure).
      set_target_properties(nv_${id} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
    if(id STREQUAL "testing")
      # Test utilities never reach the program itself.
      set_property(GLOBAL APPEND PROPERTY NV_TEST_LIBRARIES nv_${id})
    else()
      set_property(GLOBAL APPEND PROPERTY NV_LIBRARIES nv_${id})
    endif()
  endif()
  if(tests AND NOT NV_FUZZ AND NOT NV_BENCH)
    set_property(GLOBAL APPEND PROPERTY NV_TEST_FOLDERS ${id})
    set_property(GLOBAL PROPERTY NV_TESTS_${id} ${tests})
  endif()
endfunction()

function(nv_config_library)
  file(GLOB cfg CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/${NV_PROFILE}/*.cpp)
  if(NOT NV_WINDOWS)
    list(FILTER cfg EXCLUDE REGEX "_win\\.cpp$")
  endif()
  if(cfg)
    add_library(nv_config STATIC ${cfg})
    nv_common_options(nv_config)
    set_property(GLOBAL APPEND PROPERTY NV_LIBRARIES nv_config)
  endif()
endfunction()

# Every library of the program (and the test utilities when asked) as one link group, so that
# libraries may call each other in any direction.
# With DELAY_LOAD (the program itself), the libraries of NV_DELAY_LOADED_LIBS are bound at run time.
function(nv_link_all target)
  cmake_parse_arguments(PARSE_ARGV 1 nv "DELAY_LOAD" "" "")
  get_property(libs GLOBAL PROPERTY NV_LIBRARIES)
  if(NV_FUZZ OR (NV_BENCH AND NOT NV_WINDOWS))
    # The native fuzz and bench programs link one library of the sources they need, made once
    # every program has been declared.
    get_target_property(sources ${target} SOURCES)
    list(TRANSFORM sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
    set_property(GLOBAL APPEND PROPERTY NV_NEEDED_BY ${sources})
    get_property(deferred GLOBAL PROPERTY NV_NEEDED_DEFERRED)
    if(NOT deferred)
      set_property(GLOBAL PROPERTY NV_NEEDED_DEFERRED TRUE)
      cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL nv_needed_library)
    endif()
    set(libs nv_needed)
    if(TARGET nv_config)
      list(APPEND libs nv_config)
    endif()
  endif()
  set(items ${libs} ${nv_UNPARSED_ARGUMENTS})
  if(NV_WINDOWS)
    foreach(system ${NV_WINDOWS_SYSTEM_LIBS})
      if(nv_DELAY_LOAD AND system IN_LIST NV_DELAY_LOADED_LIBS)
        nv_delay_import_library(${system} delayed)
        list(APPEND items ${delayed})
      else()
        list(APPEND items ${system})
      endif()
    endforeach()
  endif()
  if(items)
    string(REPLACE ";" "," joined "${items}")
    target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${joined}>")
  endif()
endfunction()

# Where the tests find the source tree's fixtures, in the form the test program's system reads.
# Given only to the files that use it: a command line holding the checkout's folder differs in every
# clone, and ccache then preprocesses the file again instead of taking its object at once.
function(nv_source_dir_definition target)
  if(NV_WINDOWS)
    string(REPLACE "/" "\\\\" winpath "${CMAKE_SOURCE_DIR}")
    set(definition "NV_SOURCE_DIR=\"Z:${winpath}\"")
  else()
    set(definition "NV_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\"")
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(f ${sources})
    if(f MATCHES "\\.cpp$")
      file(STRINGS ${f} uses REGEX "NV_SOURCE_DIR" LIMIT_COUNT 1)
      if(uses)
        set_property(SOURCE ${f} APPEND PROPERTY COMPILE_DEFINITIONS "${definition}")
      endif()
    endif()
  endforeach()
endfunction()

# The pure sources a set of files needs: each file included with quotes ("folder/name.h") brings its
# own name.cpp and the sources that share its name's start (name_*.cpp), and so on for theirs.
function(nv_source_closure out)
  set(todo ${ARGN})
  set(seen "")
  set(sources "")
  while(todo)
    list(POP_FRONT todo f)
    if(f IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${f})
    get_filename_component(dir ${f} DIRECTORY)
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" name "${line}")
      foreach(base ${CMAKE_SOURCE_DIR} ${dir})
        if(EXISTS ${base}/${name})
          get_filename_component(header ${base}/${name} ABSOLUTE)
          list(APPEND todo ${header})
          get_filename_component(hdir ${header} DIRECTORY)
          get_filename_component(stem ${header} NAME_WE)
          file(GLOB near ${hdir}/${stem}.cpp ${hdir}/${stem}_*.cpp)
          list(FILTER near EXCLUDE REGEX "(_test|_win)\\.cpp$")
          list(APPEND todo ${near})
          list(APPEND sources ${near})
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES sources)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

function(nv_needed_library)
  get_property(programs GLOBAL PROPERTY NV_NEEDED_BY)
  nv_source_closure(sources ${programs})
  if(sources)
    add_library(nv_needed STATIC ${sources})
    nv_common_options(nv_needed)
  else()
    add_library(nv_needed INTERFACE)
  endif()
endfunction()

# Under ThreadSanitizer only the threaded tests run ("Threaded" in their names): a folder's test
# program holds only the test files that have such tests, built with the sources they need, so that
# the stage builds what it runs and not every library.
function(nv_threaded_test_program id tests)
  set(threaded "")
  foreach(f ${tests})
    file(STRINGS ${f} hits REGEX "Threaded")
    if(hits)
      list(APPEND threaded ${f})
    endif()
  endforeach()
  if(NOT threaded)
    return()
  endif()
  nv_source_closure(sources ${threaded})
  add_executable(${id}_tests ${threaded} ${sources})
  nv_common_options(${id}_tests)
  nv_source_dir_definition(${id}_tests)
  target_compile_options(${id}_tests PRIVATE -Wno-missing-field-initializers)
  if(TARGET nv_config)
    target_link_libraries(${id}_tests PRIVATE nv_config)
  endif()
  target_link_libraries(${id}_tests PRIVATE gmock gtest_main)
  gtest_discover_tests(${id}_tests
    TEST_PREFIX "tsan.${id}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300)
endfunction()

function(nv_make_tests)
  get_property(folders GLOBAL PROPERTY NV_TEST_FOLDERS)
  if(NV_WINDOWS)
    set(prefix "")
  elseif(NV_TSAN)
    set(prefix "tsan.")
  else()
    set(prefix "host.")
  endif()
  foreach(id ${folders})
    get_property(tests GLOBAL PROPERTY NV_TESTS_${id})
    if(NV_TSAN)
      nv_threaded_test_program(${id} "${tests}")
      continue()
    endif()
    add_executable(${id}_tests ${tests})
    if(NV_WINDOWS)
      # The server scripts, as the program carries them (resources 301 and 302), and its icon.
      target_sources(${id}_tests PRIVATE ${CMAKE_SOURCE_DIR}/linux/scripts.rc ${CMAKE_SOURCE_DIR}/app/program_icon.rc)
    endif()
    nv_common_options(${id}_tests)
    nv_source_dir_definition(${id}_tests)
    target_compile_options(${id}_tests PRIVATE -Wno-missing-field-initializers)
    get_property(testlibs GLOBAL PROPERTY NV_TEST_LIBRARIES)
    nv_link_all(${id}_tests ${testlibs} gmock)
    target_link_libraries(${id}_tests PRIVATE gtest_main)
    if(NV_WINDOWS)
      nv_wine_suite_tests(${id}_tests "${prefix}${id}.")
    else()
      gtest_discover_tests(${id}_tests
        TEST_PREFIX "${prefix}${id}."
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        PROPERTIES TIMEOUT 300)
    endif()
  endforeach()
  if(NV_WINDOWS)
    nv_wine_listings()
  endif()
endfunction()

# The Windows test programs' cases as CTest tests, run one suite per Wine process
# (scripts/suite-run.py). The cases are listed when CTest reads the tests and a program is newer
# than its list; a listing is tried three times before it counts as failed. The programs due for a
# listing are listed side by side (nv_wine_listings), since each listing waits for a Wine start.
function(nv_wine_suite_tests target prefix)
  find_program(NV_PYTHON3 python3 REQUIRED)
  set(script ${CMAKE_SOURCE_DIR}/scripts/suite-run.py)
  set(cases ${CMAKE_BINARY_DIR}/${target}_cases.cmake)
  set(results ${CMAKE_BINARY_DIR}/suite-results/${target})
  set(emulator "")
  foreach(word ${CMAKE_CROSSCOMPILING_EMULATOR})
    string(APPEND emulator " [==[${word}]==]")
  endforeach()
  set_property(GLOBAL APPEND_STRING PROPERTY NV_WINE_LISTINGS "\
set(exe [==[$<TARGET_FILE:${target}>]==])
if(EXISTS \"\${exe}\" AND (NOT EXISTS [==[${cases}]==] OR \"\${exe}\" IS_NEWER_THAN [==[${cases}]==]
   OR [==[${script}]==] IS_NEWER_THAN [==[${cases}]==]))
  list(APPEND listings COMMAND [==[${NV_PYTHON3}]==] [==[${script}]==] discover [==[${cases}]==]
    [==[${results}]==] [==[${prefix}]==] 120 ${emulator} -- \"\${exe}\")
endif()
")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/${target}_include.cmake CONTENT "\
if(EXISTS [==[$<TARGET_FILE:${target}>]==])
  include([==[${cases}]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/${target}_include.cmake)
endfunction()

# Lists every Windows test program due for it before CTest reads their cases. execute_process runs
# its commands as one pipeline, that is all at once; a listing writes nothing to its output.
function(nv_wine_listings)
  get_property(listings GLOBAL PROPERTY NV_WINE_LISTINGS)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/listings_include.cmake CONTENT "\
set(listings \"\")
${listings}if(listings)
  execute_process(\${listings})
endif()
")
  get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  set_property(DIRECTORY PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/listings_include.cmake ${includes})
endfunction()
