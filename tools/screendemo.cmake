# A small program on the screen services, for the script harness and the
# terminal smoke test.
target_link_libraries(screendemo PRIVATE kx_screen)
