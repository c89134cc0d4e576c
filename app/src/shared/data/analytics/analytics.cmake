# The analytics back end that reports to the collection service, and its tests against the lab's
# collector (lab/labctl analytics up).
target_sources(orvane_app_data PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/measurement_protocol_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/measurement_protocol_settings.cpp)

app_test(analytics_service_test
  SOURCES ${PROJECT_SOURCE_DIR}/app/src/core/analytics/analytics_service_test.cpp
  DEPS orvane_app_core LABELS app unit)

if(BUILD_TESTING)
  set(analytics_collector_test_deps orvane_app_data orvane_app_testing)
  set(analytics_call_sites_test_deps orvane_app_ui orvane_app_testing)
  # The holders' test runs over a scripted account.
  set(analytics_call_sites_test_sources
      ${PROJECT_SOURCE_DIR}/app/testing/scripted_session_repository.h)
  foreach(suite analytics_collector_test analytics_call_sites_test)
    app_lab_test(${suite}
      SOURCES ${PROJECT_SOURCE_DIR}/app/tests/integration/${suite}.cpp
              ${PROJECT_SOURCE_DIR}/app/tests/integration/analytics_lab.h
              ${${suite}_sources}
      DEPS ${${suite}_deps}
      LABELS app lab
      TIMEOUT 180)
  endforeach()
endif()
