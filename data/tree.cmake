# The test definition files that ship beside the program.
kx_data_file(defs/KXLOCAL.DEF KXLOCAL.DEF)
kx_data_file(defs/KXSERVER.DEF KXSERVER.DEF)
kx_data_file(defs/KXSERV4.DEF KXSERV4.DEF)

# The test tree's tests read the compiled message files and the help files.
if(TARGET testtree_tests)
  add_dependencies(testtree_tests messages datafiles)
endif()
