target_sources(zelmar_core PRIVATE
  database.h database.cpp
  jet_functions.cpp
  column_types.h column_types.cpp
  table_builder.h table_builder.cpp
  univ_share.h univ_share.cpp
)
