# kx_test_environment(TARGET)
#   Gives every test that gtest_discover_tests found in TARGET (discovered with
#   TEST_LIST TARGET_list) the environment KX_SOURCE_DIR and KX_BUILD_DIR. The
#   two-entry list does not survive the discovery's PROPERTIES, so it is set by
#   a file that CTest runs after the discovered tests are added.
function(kx_test_environment target)
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
  file(WRITE ${env_file}
       "if(${target}_list)\n"
       "  set_tests_properties(\${${target}_list} PROPERTIES ENVIRONMENT\n"
       "    \"KX_SOURCE_DIR=${CMAKE_SOURCE_DIR};KX_BUILD_DIR=${CMAKE_BINARY_DIR}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()

# kx_library(NAME DEPS...)
#   Builds the static library kx_NAME from every *.cc of the calling folder that
#   is not a test (*_test.cc), a fuzz target (*_fuzz.cc) or a program main
#   (*_main.cc), and the test executable NAME_tests from the *_test.cc files,
#   registered with CTest. DEPS are other kx_ libraries (or system libraries).
function(kx_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cc)
  file(GLOB mains CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_main.cc)
  set(lib_srcs ${srcs})
  foreach(f ${tests} ${fuzzers} ${mains})
    list(REMOVE_ITEM lib_srcs ${f})
  endforeach()
  if(lib_srcs)
    add_library(kx_${name} STATIC ${lib_srcs})
    target_link_libraries(kx_${name} PUBLIC ${ARGN})
  else()
    add_library(kx_${name} INTERFACE)
    target_link_libraries(kx_${name} INTERFACE ${ARGN})
  endif()
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE kx_${name} kx_testsupport
                          GTest::gmock GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_tests_list)
    kx_test_environment(${name}_tests)
  endif()
  if(KX_FUZZ)
    foreach(f ${fuzzers})
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname} ${f})
      target_compile_options(${fname} PRIVATE -fsanitize=fuzzer,address)
      target_link_options(${fname} PRIVATE -fsanitize=fuzzer,address)
      target_link_libraries(${fname} PRIVATE kx_${name})
    endforeach()
  endif()
endfunction()
