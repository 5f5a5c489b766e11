# The automatic major assignment.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/major_assignment.h ${CMAKE_CURRENT_LIST_DIR}/major_assignment_internal.h
  ${CMAKE_CURRENT_LIST_DIR}/major_assignment.cpp ${CMAKE_CURRENT_LIST_DIR}/assignment_list_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assignment_queue.cpp ${CMAKE_CURRENT_LIST_DIR}/assignment_conditions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assignment_write_back.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assignment_reasons.h ${CMAKE_CURRENT_LIST_DIR}/assignment_reasons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assignment_dry_run.h ${CMAKE_CURRENT_LIST_DIR}/assignment_dry_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/examinee_history.h ${CMAKE_CURRENT_LIST_DIR}/examinee_history.cpp
)
