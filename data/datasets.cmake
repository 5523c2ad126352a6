# The stored data sets of the data set category, named by the [Data Sets]
# sections of the server definition files: made at build time by mkdatasets
# (tools/mkdatasets.cc) from its known trees, into bin/DATASETS/. The program
# opens them in its current directory, where the operator copies them.
set(KX_DATASETS_DIR ${CMAKE_BINARY_DIR}/bin/DATASETS)
set(datasets_out "")
# The names are those of mkdatasets::ShippedSets().
foreach(set DS1 DS2)
  list(APPEND datasets_out ${KX_DATASETS_DIR}/${set}.dat ${KX_DATASETS_DIR}/${set}.idx)
endforeach()
add_custom_command(
  OUTPUT ${datasets_out}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KX_DATASETS_DIR}
  COMMAND mkdatasets ${KX_DATASETS_DIR}
  DEPENDS mkdatasets
  COMMENT "Making the stored data sets"
  VERBATIM)
set_property(GLOBAL APPEND PROPERTY KX_DATA_FILES ${datasets_out})
