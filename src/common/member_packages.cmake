# Names of the member packages and their locks, shared by the leader client and server.
target_sources(zelmar_core PRIVATE
  member_package_names.h member_package_names.cpp
)
