# The background task thread: task runner, office tasks, shared downloads, progress arithmetic.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/task/network_flags.h ${CMAKE_CURRENT_LIST_DIR}/task/network_flags.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task/ui_hooks.h
  ${CMAKE_CURRENT_LIST_DIR}/task/main_thread_dispatcher.h ${CMAKE_CURRENT_LIST_DIR}/task/main_thread_dispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task/background_worker.h ${CMAKE_CURRENT_LIST_DIR}/task/background_worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task/office_tasks.h ${CMAKE_CURRENT_LIST_DIR}/task/office_tasks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task/examinee_downloads.h ${CMAKE_CURRENT_LIST_DIR}/task/examinee_downloads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task/network_messages.h ${CMAKE_CURRENT_LIST_DIR}/task/network_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task/progress_model.h ${CMAKE_CURRENT_LIST_DIR}/task/progress_model.cpp
)
# The code and plan library: first load and later updates.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/library_update.h ${CMAKE_CURRENT_LIST_DIR}/library_update.cpp
)
