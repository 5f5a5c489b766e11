# Login and start-up without windows: province list, login checks, season archive, first start.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/login/province_list.h ${CMAKE_CURRENT_LIST_DIR}/login/province_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login/login_session.h ${CMAKE_CURRENT_LIST_DIR}/login/login_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login/first_start.h ${CMAKE_CURRENT_LIST_DIR}/login/first_start.cpp
)
