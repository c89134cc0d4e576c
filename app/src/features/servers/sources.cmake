# The servers screen's holders: the shared list, its rows and the picking of a location.
# Included at the end of app/CMakeLists.txt, after the targets it adds to.

target_sources(orvane_app_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/server_picker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/server_picker.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/servers_cubit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/servers_cubit.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/servers_holders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/servers_holders.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/servers_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/servers_model.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/servers_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/servers_state.h)
# The generated type registration includes each QML type's header by its bare name.
target_include_directories(orvane_app_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/presentation)

app_test(servers_cubit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/presentation/servers_cubit_test.cpp
          ${PROJECT_SOURCE_DIR}/app/testing/scripted_repositories.h
  DEPS orvane_app_ui orvane_app_testing)

# The servers screen's pictures at 600, 800 and 1200 pixels wide.
app_screenshots(servers_screenshots TEST app_servers_screenshots
  SOURCES ${PROJECT_SOURCE_DIR}/app/tests/screenshots/servers_screenshots.cpp
          ${PROJECT_SOURCE_DIR}/app/tests/quick/scripted_service.h
  INCLUDES ${PROJECT_SOURCE_DIR}/app/tests/quick)
