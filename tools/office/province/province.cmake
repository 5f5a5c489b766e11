# The generated province behind the stand-in office: model, examinee generator, packages,
# images and the season control.
target_include_directories(zelmar_office PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_sources(zelmar_office PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/random_source.h
  ${CMAKE_CURRENT_LIST_DIR}/province_model.h ${CMAKE_CURRENT_LIST_DIR}/province_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/examinee_generator.h ${CMAKE_CURRENT_LIST_DIR}/examinee_generator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/examinee_image.h ${CMAKE_CURRENT_LIST_DIR}/examinee_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/office_packages.h ${CMAKE_CURRENT_LIST_DIR}/office_packages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/province_season.h ${CMAKE_CURRENT_LIST_DIR}/province_season.cpp
  ${CMAKE_CURRENT_LIST_DIR}/province_results.h ${CMAKE_CURRENT_LIST_DIR}/province_results.cpp
  ${CMAKE_CURRENT_LIST_DIR}/province_mail.h ${CMAKE_CURRENT_LIST_DIR}/province_mail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/generated_province.h ${CMAKE_CURRENT_LIST_DIR}/generated_province.cpp
)
# The requests universities send outside the examinee-file cycle: plan changes and special
# deliveries.
target_sources(zelmar_office PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/province_requests.h ${CMAKE_CURRENT_LIST_DIR}/province_requests.cpp
)
