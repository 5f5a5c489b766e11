# The returned-examinee window over the session fixtures' track.
zelmar_qtest(ui_returned_examinees_form_test ${CMAKE_CURRENT_LIST_DIR}/returned_examinees_form_test.cpp NEEDS databases session_fixtures)
# The audit window over the session fixtures' track.
zelmar_qtest(ui_audit_results_form_test ${CMAKE_CURRENT_LIST_DIR}/audit_results_form_test.cpp NEEDS databases session_fixtures)
