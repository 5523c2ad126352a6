# The stored data sets' maker (run by data/datasets.cmake at build time) and
# its tests, which capture the same trees through the requester and a KVRQ.
target_sources(mkdatasets PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/mkdatasets.cc)
target_link_libraries(mkdatasets PRIVATE kx_server kx_dataset)

add_executable(mkdatasets_tests ${CMAKE_CURRENT_SOURCE_DIR}/mkdatasets_test.cc
                                ${CMAKE_CURRENT_SOURCE_DIR}/mkdatasets.cc)
target_link_libraries(mkdatasets_tests PRIVATE kx_server kx_dataset kx_compare kx_testsupport
                      GTest::gmock GTest::gtest_main Threads::Threads)
gtest_discover_tests(mkdatasets_tests DISCOVERY_TIMEOUT 60 TEST_LIST mkdatasets_tests_list)
kx_test_environment(mkdatasets_tests)
