# Group work: member accounts, member packages and the audit of members' opinions.
target_sources(zelmar_core PRIVATE
  group_error.h
  group_internal.h group_internal.cpp
  table_recordset.h table_recordset.cpp
  member_packages.h member_packages.cpp member_opinions.cpp
  member_accounts.h member_accounts.cpp
)
