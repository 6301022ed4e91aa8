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
      string(REGEX REPLACE "^[^\"]*\"([a-z0-9_]+)/.*$" "\\1" folder "${line}")
      if(folder STREQUAL layer OR folder IN_LIST allowed OR NOT folder IN_LIST QBX_LAYERS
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
