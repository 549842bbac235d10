# The link of a Windows program, as CMake has it, followed by one step:
# GNU ld (2.40) links the program's load configuration but leaves the PE
# header's entry for it empty, so platform/win32/set_load_configuration.py
# fills it in from the linker's map. Included by the MinGW toolchain files
# as the C++ rules' override, after CMake's own rules for the platform.
find_program(TARNWICK_PYTHON3 python3 REQUIRED)
string(APPEND CMAKE_CXX_LINK_EXECUTABLE
  " -Wl,-Map,<TARGET>.map"
  " && \"${TARNWICK_PYTHON3}\" \"${CMAKE_CURRENT_LIST_DIR}/../platform/win32/set_load_configuration.py\""
  " <TARGET> <TARGET>.map")
