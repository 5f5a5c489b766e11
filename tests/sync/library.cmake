# The code and plan library against the stand-in office's packages.
zelmar_gtest(sync_library_test ${CMAKE_CURRENT_LIST_DIR}/library_test.cpp)
target_link_libraries(sync_library_test PRIVATE zelmar_office)
if(TARGET zelmar_databases)
  add_dependencies(sync_library_test zelmar_databases)
endif()
