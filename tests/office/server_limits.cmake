# The stand-in office's server under idle, slow and killed peers.
zelmar_gtest(office_server_limits_test ${CMAKE_CURRENT_LIST_DIR}/server_limits_test.cpp NEEDS relvox office_server)
