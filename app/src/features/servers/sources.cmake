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

if(BUILD_TESTING)
  # The servers screen's pictures under Xvfb, saved in <build>/screenshots.
  add_executable(servers_screenshots ${PROJECT_SOURCE_DIR}/app/tests/screenshots/servers_screenshots.cpp
                                     ${PROJECT_SOURCE_DIR}/app/tests/quick/scripted_service.h)
  set_target_properties(servers_screenshots PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(servers_screenshots PRIVATE ${APP_WARNINGS})
  target_include_directories(servers_screenshots PRIVATE ${PROJECT_SOURCE_DIR}/app/tests/quick)
  target_link_libraries(servers_screenshots PRIVATE orvane_app_ui orvane_app_uiplugin
                        orvane_app_testing Qt6::Test)
  add_test(NAME app_servers_screenshots
           COMMAND xvfb-run -a -s "-screen 0 1600x1200x24"
                   $<TARGET_FILE:servers_screenshots> ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(app_servers_screenshots PROPERTIES LABELS app TIMEOUT 180
                       ENVIRONMENT "QT_QPA_PLATFORM=xcb")
endif()
