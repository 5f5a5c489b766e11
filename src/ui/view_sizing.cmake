# Sizing of lists and dialogs to their content within the screen.
target_sources(zelmar_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/view_sizing.h ${CMAKE_CURRENT_LIST_DIR}/view_sizing.cpp)
