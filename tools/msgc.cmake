# msgc runs at build time to make the message files, so it takes only the
# compiler's own sources and does not wait for (or depend on) the DOS layer.
target_sources(msgc PRIVATE ${CMAKE_SOURCE_DIR}/msgfile/msgsource.cc
                            ${CMAKE_SOURCE_DIR}/msgfile/format.cc
                            ${CMAKE_SOURCE_DIR}/dos/cp437.cc)
