# Examinee-file package import and the table maintenance helpers.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/table_maintenance.h ${CMAKE_CURRENT_LIST_DIR}/table_maintenance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/examinee_import.h ${CMAKE_CURRENT_LIST_DIR}/examinee_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_members.h ${CMAKE_CURRENT_LIST_DIR}/package_members.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_import.h ${CMAKE_CURRENT_LIST_DIR}/package_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/photo_list_lock.h
  ${CMAKE_CURRENT_LIST_DIR}/refused_packages.h ${CMAKE_CURRENT_LIST_DIR}/refused_packages.cpp
)
