# The soak drives a tessarad of the same build in its own process.
target_link_libraries(server_soak_bench PRIVATE kx_server kx_testsupport)
add_dependencies(server_soak_bench tessarad)
