# Fails when a file of a layer folder includes a header of a layer that is
# not beneath it (cmake/layers.cmake), headers included: header-only
# folders have no library whose build would notice.
#   cmake -DQBXPLAY_SOURCE_DIR=... -P cmake/check_layers.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
set(faults "")
foreach(layer ${QBX_LAYERS})
  qbx_layer_closure(${layer} allowed)
  string(REPLACE ";" ", " allowed_text "${allowed}")
  file(GLOB files ${QBXPLAY_SOURCE_DIR}/${layer}/*.h ${QBXPLAY_SOURCE_DIR}/${layer}/*.cpp)
  foreach(file ${files})
    file(RELATIVE_PATH name ${QBXPLAY_SOURCE_DIR} ${file})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z0-9_]+/")
    foreach(line ${includes})
      # The layer of the included header: the longest layer folder its path
      # starts with (a layer may be a folder within another's, qbxtool/svf).
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" path "${line}")
      set(folder "")
      foreach(candidate ${QBX_LAYERS})
        string(LENGTH "${candidate}" n)
        string(LENGTH "${folder}" longest)
        string(FIND "${path}" "${candidate}/" at)
        if(at EQUAL 0 AND n GREATER longest)
          set(folder ${candidate})
        endif()
      endforeach()
      if(NOT folder OR folder STREQUAL layer OR folder IN_LIST allowed
         OR "${name}=${folder}" IN_LIST QBX_LAYER_ALLOWANCES)
        continue()
      endif()
      string(STRIP "${line}" line)
      string(APPEND faults "  ${name}: ${line} (${layer}/ builds on: ${allowed_text})\n")
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "includes that reach above their layer:\n${faults}")
endif()
