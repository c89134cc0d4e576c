# The app's diagnostics: the state holders' observer, the route, popup and lifecycle logs set
# up at start, and the export of the logs. Included at the end of app/CMakeLists.txt, after the
# targets it adds to.

set(diagnostics_repositories ${CMAKE_CURRENT_LIST_DIR}/../../shared/data/repositories)
target_sources(orvane_app_data PRIVATE
  ${diagnostics_repositories}/diagnostics_repository_impl.cpp
  ${diagnostics_repositories}/export_folder.cpp)

# The state holders' base belongs to the QML module, whose types derive from it.
set(diagnostics_app ${CMAKE_CURRENT_LIST_DIR}/../../app)
target_sources(orvane_app_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app_bloc_observer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../state/state_holder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../state/state_holder.h
  ${diagnostics_app}/diagnostics/lifecycle_log.cpp
  ${diagnostics_app}/diagnostics/route_log.cpp
  ${diagnostics_app}/diagnostics/start_diagnostics.cpp
  ${diagnostics_app}/router/popup_route_log_observer.cpp
  ${diagnostics_app}/router/popup_route_log_observer.h)
# The generated type registration includes each QML type's header by its bare name.
target_include_directories(orvane_app_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../state)

app_test(diagnostics_test
  SOURCES ${diagnostics_app}/diagnostics/diagnostics_test.cpp
          ${PROJECT_SOURCE_DIR}/app/testing/scripted_session_repository.h
  DEPS orvane_app_ui orvane_app_uiplugin orvane_app_testing LABELS app unit)

# The export against the real tunnel service, in a lab of its own.
app_lab_test(share_logs_test SERVICE
  SOURCES ${PROJECT_SOURCE_DIR}/app/tests/integration/share_logs_test.cpp
  DEPS orvane_app_data
  LABELS app system lab
  TIMEOUT 300)
