# The app's log: masking, the console, the rotating files and the uncaught-error hooks.
target_sources(orvane_app_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/console_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/diagnostic_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_file_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_masker.cpp)

app_test(log_masker_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_masker_test.cpp
         DEPS orvane_app_core LABELS app unit)
app_test(diagnostic_log_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/diagnostic_log_test.cpp
         DEPS orvane_app_core LABELS app unit)
