# kv_module(NAME [DEPS mod...] [LIBS lib...])
# Builds every .cpp/.c of the calling directory into a static library NAME.
# Headers are included as "NAME/Header.h" (the project root is on the path).
# Tests for the module live in tests/NAME/*.cpp and become the executable
# test_NAME (see kv_module_tests).
set_property(GLOBAL PROPERTY KV_MODULES "")

function(kv_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS} ${M_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS} ${M_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KV_MODULES ${name})
endfunction()

function(kv_module_tests)
  get_property(mods GLOBAL PROPERTY KV_MODULES)
  foreach(name IN LISTS mods)
    file(GLOB tsrcs CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
    if(tsrcs)
      add_executable(test_${name} ${tsrcs})
      target_link_libraries(test_${name} PRIVATE ${name} kvtestsupport GTest::gtest_main)
      target_compile_definitions(test_${name} PRIVATE
        KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KV_BINARY_DIR="${PROJECT_BINARY_DIR}")
      # A test counts as skipped only when it says so with "kv-skip:"
      # (KV_SKIP in tests/support/testsupport.h).  GoogleTest also prints
      # "[  SKIPPED ]" for every test of a suite whose SetUpTestSuite failed,
      # and that must stay a failure.  No property value may hold a list:
      # the discovery script splits it into separate words (and the words
      # after it are read as other properties), so each variable of the
      # environment comes with a property of its own.
      set(props SKIP_REGULAR_EXPRESSION "kv-skip:"
                ENVIRONMENT "KV_BINARY_DIR=${PROJECT_BINARY_DIR}"
                ENVIRONMENT_MODIFICATION "KV_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}")
      # Tests that keep several processors busy (kv_tests_heavy) are
      # discovered apart and counted so against ctest -j.
      get_property(heavy GLOBAL PROPERTY KV_HEAVY_${name})
      set(filter "*")
      if(heavy)
        list(GET heavy 0 pattern)
        list(GET heavy 1 processors)
        gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 120 TEST_FILTER "${pattern}"
                             PROPERTIES ${props} PROCESSORS ${processors})
        set(filter "-${pattern}")
      endif()
      gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 120 TEST_FILTER "${filter}" PROPERTIES ${props})
    endif()
  endforeach()
endfunction()

# kv_tests_heavy(MODULE PATTERN PROCESSORS): the tests of MODULE whose
# names match the GoogleTest filter PATTERN each keep PROCESSORS processors
# busy (a browser with its renderers): CTest counts them so against its -j,
# so that on a small machine they do not crowd each other out.  Call before
# kv_module_tests.
function(kv_tests_heavy module pattern processors)
  set_property(GLOBAL PROPERTY KV_HEAVY_${module} "${pattern}" ${processors})
endfunction()

# kv_tests_run_program(MODULE PROGRAM MACRO): the tests of MODULE run the
# executable target PROGRAM as a real process; it is built before them and
# its path is handed to them as the macro MACRO.  (Deferred: the tests are
# defined after the modules.)
function(kv_tests_run_program module program macro)
  if(KV_TESTS)
    # A deferred call reads variables when it runs: pass the values.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\"
                   CALL kv_tests_run_program_now ${module} ${program} ${macro})")
  endif()
endfunction()

function(kv_tests_run_program_now module program macro)
  if(TARGET test_${module})
    add_dependencies(test_${module} ${program})
    target_compile_definitions(test_${module} PRIVATE ${macro}="$<TARGET_FILE:${program}>")
  endif()
endfunction()
