# SPDX-License-Identifier: BSD-2-Clause
# The frozen reference codec (namespace orba_ref) for the A/B tests and the
# codec benchmark; included from both, defined once.
if(NOT TARGET orba_ref_codec)
  add_library(orba_ref_codec STATIC ${CMAKE_CURRENT_LIST_DIR}/ref_lz_pack.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/ref_lz_unpack.cpp)
  target_include_directories(orba_ref_codec PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(orba_ref_codec PUBLIC orbawrite)
endif()
