# The mail centre: recipients and sender codes, the mailbox and its model, the fetch and send.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mail_recipients.h ${CMAKE_CURRENT_LIST_DIR}/mail_recipients.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mail_box.h ${CMAKE_CURRENT_LIST_DIR}/mail_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mail_exchange.h ${CMAKE_CURRENT_LIST_DIR}/mail_exchange.cpp
)
