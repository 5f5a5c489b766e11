# What the condition and expression dialogs of the template editors show and check.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/template_dialogs.h ${CMAKE_CURRENT_LIST_DIR}/template_dialogs.cpp
)
# The code and name of a new template.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/template_names.h ${CMAKE_CURRENT_LIST_DIR}/template_names.cpp
)
