# The returned-examinee window of the open track.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/returned_examinees_form.h ${CMAKE_CURRENT_LIST_DIR}/returned_examinees_form.cpp
)
# The dockable audit window of the open track.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audit_results_form.h ${CMAKE_CURRENT_LIST_DIR}/audit_results_form.cpp
)
# The list both review windows show.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/review_list_view.h ${CMAKE_CURRENT_LIST_DIR}/review_list_view.cpp
)
