# The test definition files that ship beside the program.
kx_data_file(defs/KXLOCAL.DEF KXLOCAL.DEF)

# The test tree's tests read the compiled program message file.
if(TARGET testtree_tests)
  add_dependencies(testtree_tests messages)
endif()
