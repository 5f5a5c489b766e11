# The plan change and special delivery windows over the session fixtures' track.
zelmar_qtest(ui_request_forms_test ${CMAKE_CURRENT_LIST_DIR}/request_forms_test.cpp NEEDS databases session_fixtures)
