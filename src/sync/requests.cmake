# The plan-change and special-delivery requests: pending pages, editors' checks, imports,
# packages and the sending with its completion.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/request_common.h ${CMAKE_CURRENT_LIST_DIR}/request_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plan_change_request.h ${CMAKE_CURRENT_LIST_DIR}/plan_change_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/special_delivery_request.h ${CMAKE_CURRENT_LIST_DIR}/special_delivery_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_import.h ${CMAKE_CURRENT_LIST_DIR}/request_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_sending.h ${CMAKE_CURRENT_LIST_DIR}/request_sending.cpp
)
