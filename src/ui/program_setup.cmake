# What both programs do before their first window (screen class, Qt's Chinese texts) and the
# Chinese texts of standard buttons.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/program_setup.h ${CMAKE_CURRENT_LIST_DIR}/program_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standard_buttons.h ${CMAKE_CURRENT_LIST_DIR}/standard_buttons.cpp
)
