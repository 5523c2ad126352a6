# cmake --install: the programs and the data files they find from their own
# directory (message, help and index files in NLS/ENGLISH, the display driver
# file and the test definition files beside them, the stored data sets in
# DATASETS), all in <prefix>/lib/kelvadex as the build lays them out in bin/;
# <prefix>/bin holds links to the programs (a program finds its directory
# through the link), <prefix>/share/man the manual pages.
set(KX_INSTALL_DIR lib/kelvadex)
set(KX_INSTALLED_PROGRAMS kelvadex tessarad msgc sidfdump sidfdiff mkdatasets txmount)

foreach(program ${KX_INSTALLED_PROGRAMS})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${KX_INSTALL_DIR})
    install(CODE "
      set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\")
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
      file(REMOVE \"\${link}\")
      file(CREATE_LINK \"../${KX_INSTALL_DIR}/${program}\" \"\${link}\" SYMBOLIC)
      message(STATUS \"Installing: \${link} -> ../${KX_INSTALL_DIR}/${program}\")")
  endif()
endforeach()

# Every file the build copies or makes beside the programs, at the same place
# below the installed program directory.
get_property(kx_data_outputs GLOBAL PROPERTY KX_DATA_FILES)
list(APPEND kx_data_outputs ${CMAKE_BINARY_DIR}/bin/NLS/ENGLISH/KELVADEX.MSG
     ${CMAKE_BINARY_DIR}/bin/NLS/ENGLISH/VORTELIX.MSG)
foreach(file ${kx_data_outputs})
  file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR}/bin ${file})
  get_filename_component(relative_dir ${relative} DIRECTORY)
  install(FILES ${file} DESTINATION ${KX_INSTALL_DIR}/${relative_dir})
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/man/kelvadex.1 ${CMAKE_SOURCE_DIR}/man/sidfdump.1
              ${CMAKE_SOURCE_DIR}/man/sidfdiff.1 ${CMAKE_SOURCE_DIR}/man/msgc.1
        DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/man/tessarad.8 DESTINATION share/man/man8)
