# Whole runs of the built kelvadex against a tessarad of the same build.
target_link_libraries(concurrent_runs_bench PRIVATE kx_testsupport)
add_dependencies(concurrent_runs_bench kelvadex tessarad datafiles messages)
