target_sources(zelmar_core PRIVATE
  database.h database.cpp
  query_dialect_functions.cpp
  change_context.h change_context.cpp
  column_types.h column_types.cpp
  table_builder.h table_builder.cpp
  shared_database.h shared_database.cpp shared_database_statistics.h
  code_column_reader.h
)
