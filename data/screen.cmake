# Files of the screen services: the display driver file beside the programs
# (found in the load directory), the help files and the error index with the
# message files.
kx_data_file(screen/IBM_PC_RUN.OVL IBM_PC_RUN.OVL)
kx_data_file(screen/VORTELIX.HEP NLS/ENGLISH/VORTELIX.HEP)
kx_data_file(screen/KELVADEX.HEP NLS/ENGLISH/KELVADEX.HEP)
kx_data_file(screen/VORTELIX.IDX NLS/ENGLISH/VORTELIX.IDX)
