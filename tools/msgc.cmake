target_link_libraries(msgc PRIVATE kx_msgfile)
