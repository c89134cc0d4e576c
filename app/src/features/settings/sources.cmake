# The settings screen's holders (settings, protocol chooser, rating sheet), their tests, the
# screen's Qt Quick test and its pictures. Included at the end of app/CMakeLists.txt, after the
# targets it adds to.

target_sources(orvane_app_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/protocol_cubit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/protocol_state.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/rate_app_cubit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/rate_app_state.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_cubit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_holders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_state.h)
# The generated type registration includes each QML type's header by its bare name; the
# account's holder is the screen's too.
target_include_directories(orvane_app_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation
  ${PROJECT_SOURCE_DIR}/app/src/features/account/presentation)

app_test(settings_cubits_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_cubits_test.cpp
          ${PROJECT_SOURCE_DIR}/app/testing/scripted_diagnostics_repository.h
          ${PROJECT_SOURCE_DIR}/app/testing/scripted_repositories.h
  DEPS orvane_app_ui orvane_app_testing)

if(BUILD_TESTING)
  # The settings screen in Qt Quick Test, offscreen, in the app's window over a scripted
  # account, log export and tunnel service.
  set(settings_quick_dir ${PROJECT_SOURCE_DIR}/app/tests/quick_settings)
  set(settings_app_sources ${settings_quick_dir}/settings_app.h
      ${PROJECT_SOURCE_DIR}/app/testing/scripted_diagnostics_repository.h
      ${PROJECT_SOURCE_DIR}/app/testing/scripted_session_repository.h)
  add_executable(app_settings_screens_test ${settings_quick_dir}/settings_quick_test_main.cpp
                 ${settings_app_sources})
  set_target_properties(app_settings_screens_test PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(app_settings_screens_test PRIVATE ${APP_WARNINGS})
  target_include_directories(app_settings_screens_test PRIVATE ${settings_quick_dir})
  target_link_libraries(app_settings_screens_test PRIVATE orvane_app_ui orvane_app_uiplugin
                        orvane_app_testing Qt6::QuickTest)
  add_test(NAME app_settings_screens_test
           COMMAND app_settings_screens_test -input ${settings_quick_dir})
  set_tests_properties(app_settings_screens_test PROPERTIES LABELS app TIMEOUT 120
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

  # The settings screens' pictures at 600, 800 and 1200 pixels wide under Xvfb, saved in
  # <build>/screenshots.
  add_executable(settings_screenshots
                 ${PROJECT_SOURCE_DIR}/app/tests/screenshots/settings_screenshots.cpp
                 ${settings_app_sources})
  set_target_properties(settings_screenshots PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(settings_screenshots PRIVATE ${APP_WARNINGS})
  target_include_directories(settings_screenshots PRIVATE ${settings_quick_dir})
  target_link_libraries(settings_screenshots PRIVATE orvane_app_ui orvane_app_uiplugin
                        orvane_app_testing Qt6::Test)
  add_test(NAME app_settings_screenshots
           COMMAND xvfb-run -a -s "-screen 0 1600x1200x24"
                   $<TARGET_FILE:settings_screenshots> ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(app_settings_screenshots PROPERTIES LABELS app TIMEOUT 180
                       ENVIRONMENT "QT_QPA_PLATFORM=xcb")
endif()
