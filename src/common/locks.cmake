target_sources(zelmar_core PRIVATE
  named_lock.h named_lock.cpp
)
