# The network data module: query chain, timers and track repair; the result upload. Real
# packages of the stand-in office in-process, over a scripted office link.
zelmar_gtest(sync_network_test
  ${CMAKE_CURRENT_LIST_DIR}/network_chain_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_repair_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_fixture.h
  ${CMAKE_CURRENT_LIST_DIR}/scripted_prompter.h
  ${CMAKE_CURRENT_LIST_DIR}/fake_relvox.h
  NEEDS databases office
)

zelmar_gtest(sync_upload_test
  ${CMAKE_CURRENT_LIST_DIR}/upload_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scripted_prompter.h
  ${CMAKE_CURRENT_LIST_DIR}/fake_relvox.h
  NEEDS databases
)

# Sync and upload against the stand-in office on loopback over the real office link.
zelmar_gtest(sync_network_loopback_test
  ${CMAKE_CURRENT_LIST_DIR}/network_loopback_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relvox_test_support.h
  NEEDS databases relvox office_server office
)
