# The office link: the client against the stand-in office's server, and against scripted
# servers that lie.
zelmar_gtest(sync_relvox_client_test relvox_client_test.cpp relvox_protocol_test.cpp relvox_test_support.h NEEDS relvox office_server)
zelmar_gtest(sync_relvox_hostile_test relvox_hostile_server_test.cpp relvox_test_support.h NEEDS relvox office_server)
zelmar_gtest(sync_relvox_digest_test relvox_digest_test.cpp NEEDS relvox)
